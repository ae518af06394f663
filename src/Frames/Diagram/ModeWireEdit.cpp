// Editing wires: a click on a connected pin opens the wire dialog for its signal.

#include "Frames/Diagram/DiagramModes.h"

QString TFrameDiagram::TModeWireEdit::GetHint() const {
  return QStringLiteral("Edit wire: Select <b>input</b> or <b>output</b> pin");
}

void TFrameDiagram::TModeWireEdit::MouseDown(TFrameDiagram& frame, const TMouse& mouse) {
  const TPositionToPinResult r = frame.PinAt(mouse.Point.x(), mouse.Point.y());
  if (r.Kind != 0 && !r.Signal.empty()) frame.EditWire(r.Signal);
}

void TFrameDiagram::TModeWireEdit::MouseMove(TFrameDiagram& frame, const TMouse& mouse) {
  frame.SetPanelText(PanelHint, GetHint());
  DiagramModes::TrackPin(frame, mouse, false);
}
