// Deleting blocks: a click on an avatar asks the owner to delete its block.

#include "Frames/Diagram/DiagramModes.h"

#include "Core/Generator.h"

#include <QCursor>

QString TFrameDiagram::TModeBlockDelete::GetHint() const {
  return QStringLiteral("<font color=\"clRed\">Delete</font> block: Select block");
}

// A click that hits no avatar sends no script and leaves the selection alone.
void TFrameDiagram::TModeBlockDelete::MouseDown(TFrameDiagram& frame, const TMouse& mouse) {
  const TAvatar* avatar = frame.AvatarAt(mouse.Point.x(), mouse.Point.y());
  if (!avatar) return;
  TGenerator g;
  // The generated text ends after the table with the single UUID, so the second argument and the
  // closing parenthesis are appended when the text goes to Execute.
  g.Line("return delete(");
  g.OpenBrace();
  g.Item(UUIDToString(avatar->GetUUID()));
  g.CloseTable();
  frame.Execute(g.Text() + ", true)");
  frame.ClearSelected();
}

void TFrameDiagram::TModeBlockDelete::MouseMove(TFrameDiagram& frame, const TMouse& mouse) {
  frame.SetPanelText(PanelHint, GetHint());
  // The avatar is tested first, so a pin decides the cursor only where no avatar lies under the
  // pointer.
  frame.SetCursorShape(frame.AvatarAt(mouse.Point.x(), mouse.Point.y()) ? QCursor(Qt::PointingHandCursor)
                       : frame.PinAt(mouse.Point.x(), mouse.Point.y()).Kind
                           ? DiagramModes::WireCursor(DiagramModes::WireCross)
                           : QCursor(Qt::ArrowCursor));
}
