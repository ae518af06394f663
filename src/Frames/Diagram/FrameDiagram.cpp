// The diagram frame: binding, the script state's life, the refresh step, rendering and
// the composition of the cheap layer, scrolling and the mouse's hover feedback.

#include "Frames/Diagram/FrameDiagram.h"

#include "Base/ElidedLabel.h"

#include "Core/Assert.h"
#include "Core/Error.h"
#include "Core/Generator.h"
#include "Core/Services.h"
#include "Core/Usul.h"
#include "Frames/Diagram/DiagramPainter.h"
#include "Frames/Diagram/DiagramScript.h"
#include "Lua/LuaError.h"
#include "Lua/LuaLibs/LuaLibDraw.h"
#include "Lua/LuaLibs/LuaLibDrawBands.h"
#include "Wires/WireCanvas.h"
#include "Wires/WirePool.h"

#include "Frames/Diagram/DiagramModes.h"

#include <QContextMenuEvent>
#include <QElapsedTimer>
#include <QKeyEvent>
#include <QMenu>
#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QScrollBar>
#include <QTimer>
#include <QVBoxLayout>
#include <QWheelEvent>

#include <cstdlib>
#include <cstring>
#include <optional>
#include <utility>
#include <vector>

namespace {

// Keeps a diagram picture in step with a Lua state that draws it. SetModel creates the state,
// attaches each avatar with the source text the TSarvo returns and starts a timer; each timer step
// then reads block infos, rebuilds stale wires, renders into FBack and schedules a paint event,
// where PaintComposition adds handles and wires. A null FScript is the sign that no state is
// usable, so methods test it before they touch the state. FBackKept, FWiresStale and FFailed carry
// results from one step to the next, and Discard drops what depended on a broken state.
constexpr const char* SourceName = "DiagramFrm";

}  // namespace

// The surface the diagram is painted on; it hands its events to the frame.
class TFrameDiagram::TPaintBox : public QWidget {
public:
  explicit TPaintBox(TFrameDiagram* frame) : QWidget(frame), FFrame(frame) {
    // Without tracking, Qt reports moves only while a button is down, and hover feedback needs the
    // others too.
    setMouseTracking(true);
    setFocusPolicy(Qt::StrongFocus);
    // Qt no longer clears the widget before a paint event, so PaintComposition has to cover the
    // whole surface, with FBack or with a freshly painted background.
    setAttribute(Qt::WA_OpaquePaintEvent);
    setMinimumSize(50, 50);
  }

protected:
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    FFrame->PaintComposition(painter);
  }
  void mouseMoveEvent(QMouseEvent* event) override {
    FFrame->PaintBoxMouseMove(event->position().toPoint(), event->buttons(), event->modifiers());
  }
  void mousePressEvent(QMouseEvent* event) override {
    setFocus(Qt::MouseFocusReason);
    FFrame->PaintBoxMouseDown(event->position().toPoint(), event->button(), event->modifiers());
  }
  void mouseReleaseEvent(QMouseEvent* event) override {
    FFrame->PaintBoxMouseUp(event->position().toPoint(), event->button(), event->modifiers());
  }
  void mouseDoubleClickEvent(QMouseEvent* event) override {
    FFrame->PaintBoxDblClick(event->position().toPoint(), event->button(), event->modifiers());
  }
  void leaveEvent(QEvent*) override { FFrame->PaintBoxMouseLeave(); }
  void contextMenuEvent(QContextMenuEvent* event) override {
    FFrame->PopupMenu()->popup(event->globalPos());
    event->accept();
  }
  // The diagram's own keys act only here, while the diagram has the focus, and are
  // consumed: a window shortcut on the same key does not see them.
  bool event(QEvent* event) override {
    // Qt sends ShortcutOverride before it looks for a matching shortcut. Accepting it makes the
    // key arrive as an ordinary key press in keyPressEvent. Other keys take the normal way and can
    // still trigger a window shortcut.
    if (event->type() == QEvent::ShortcutOverride) {
      auto* key = static_cast<QKeyEvent*>(event);
      if (IsDiagramKey(key->key(), key->modifiers())) {
        event->accept();
        return true;
      }
    }
    return QWidget::event(event);
  }
  void keyPressEvent(QKeyEvent* event) override {
    // A key that KeyAction did not use goes to the base class, which ignores the event so that it
    // can travel on to the parent widget.
    if (FFrame->KeyAction(event->key(), event->modifiers()))
      event->accept();
    else
      QWidget::keyPressEvent(event);
  }
  static bool IsDiagramKey(int key, Qt::KeyboardModifiers modifiers) {
    // Shift is not in this list, so Shift+B still counts as B, while Ctrl+Z is refused and stays
    // free for a window shortcut.
    if (modifiers & (Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier)) return false;
    switch (key) {
    case Qt::Key_Escape:
    case Qt::Key_Delete:
    case Qt::Key_B:
    case Qt::Key_R:
    case Qt::Key_Z:
    case Qt::Key_T:
    case Qt::Key_I:
    case Qt::Key_W:
      return true;
    default:
      return key >= Qt::Key_1 && key <= Qt::Key_9;
    }
  }
  // Render compares the paint box's size with FBack, so calling it here gives the following paint
  // event an image of the new size.
  void resizeEvent(QResizeEvent*) override { FFrame->Render(); }

private:
  TFrameDiagram* FFrame;
};

TFrameDiagram::TFrameDiagram(QWidget* parent)
    : QFrame(parent), FDraw(std::make_unique<TDraw>()), FWires(std::make_unique<TWirePool>()) {
  QFont font(QStringLiteral("Tahoma"));
  font.setPixelSize(11);
  setFont(font);

  auto* outer = new QVBoxLayout(this);
  outer->setContentsMargins(3, 3, 3, 3);
  outer->setSpacing(0);
  auto* grid = new QHBoxLayout;
  grid->setSpacing(0);
  FPaintBox = new TPaintBox(this);
  FScrollBarY = new QScrollBar(Qt::Vertical, this);
  FScrollBarX = new QScrollBar(Qt::Horizontal, this);
  for (QScrollBar* bar : {FScrollBarX, FScrollBarY}) {
    // One unit is 10 pixels in ScrollBarXYChange, so the range 0 to 100 gives view offsets from 0
    // down to -1000. The page step of 1 is also what wheelEvent moves by.
    bar->setRange(0, 100);
    bar->setPageStep(1);
    connect(bar, &QScrollBar::valueChanged, this, [this] { ScrollBarXYChange(); });
  }
  grid->addWidget(FPaintBox, 1);
  grid->addWidget(FScrollBarY);
  outer->addLayout(grid, 1);
  auto* xRow = new QHBoxLayout;
  xRow->setContentsMargins(0, 0, 17, 0);
  xRow->addWidget(FScrollBarX);
  outer->addLayout(xRow);

  auto* status = new QHBoxLayout;
  status->setSpacing(2);
  // Indexed by TPanel. The pin and hint panels take the branch above and are sized by the layout
  // instead.
  static constexpr int Widths[6] = {60, 400, 400, 90, 90, 50};
  for (int i = 0; i < 6; ++i) {
    FPanels[i] = new TElidedLabel(this);
    FPanels[i]->setFrameShape(i == PanelEmpty ? QFrame::NoFrame : QFrame::Panel);
    FPanels[i]->setFrameShadow(QFrame::Sunken);
    // One line high also while empty, so that a short window does not squeeze the bar.
    FPanels[i]->setFixedHeight(fontMetrics().height() + 6);
    if (i == PanelPin || i == PanelHint) {
      // Pin and hint texts share the room left; a long one is cut, the window keeps its size.
      // The hint of what to do next comes first: it asks for the width its text needs and
      // gives way only when the room is smaller; the pin panel takes what is left.
      FPanels[i]->setTextFormat(Qt::RichText);
      if (i == PanelHint) FPanels[i]->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Preferred);
      status->addWidget(FPanels[i], i == PanelPin ? 1 : 0);
    } else {
      FPanels[i]->setFixedWidth(Widths[i]);
      FPanels[i]->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
      status->addWidget(FPanels[i]);
    }
  }
  outer->addLayout(status);

  FTimer = new QTimer(this);
  // The timer is only prepared here; SetModel starts it once the script state exists.
  FTimer->setInterval(500);
  connect(FTimer, &QTimer::timeout, this, [this] { TimerTimer(); });
  WatchClipboard();
}

TFrameDiagram::~TFrameDiagram() {
  // The order matters: the timer stops first so that no refresh step meets a half-destroyed frame,
  // and FScript goes before FDraw because it was built with a plain pointer to it.
  FTimer->stop();
  FMode.reset();
  FSelectMode.reset();
  FWires.reset();
  FScript.reset();
  FDraw.reset();
  FSarvo.reset();
}

// ----------------------------------------------------------------------------
// Binding

void TFrameDiagram::SetModel(bool editable, TAvatarPool* avatars, TSarvo* sarvo, TWireAttributePool* wireAttributes) {
  // Binding needs a frame without a state. Unbind resets FScript, so it has to come before another
  // SetModel.
  VELA_ASSERT_AT(!FScript, "Frames\\Diagram\\FrameDiagram", __LINE__);
  FEditable = editable;
  FAvatars = avatars;
  FSarvo.reset(sarvo);
  FWireAttributes = wireAttributes;
  if (FPackagePath.empty()) FPackagePath = (GetResourcesPath() + QStringLiteral("/Lua/?.lua")).toStdString();
  try {
    FScript = std::make_unique<TDiagramScript>(FAvatars, FDraw.get(), FPackagePath);
    // Reached only when the constructor did not throw. After a failure the timer stays off and the
    // frame shows background and grid.
    FTimer->start();
  } catch (const std::exception& e) {
    FScript.reset();
    ShowFailure(e, {});
  }
  if (!FScript || !FAvatars) return;
  // The index advances only past avatars that stay. With A, B, C in the pool and no source for B,
  // B is removed at index 1, C moves into its place, and index 1 is looked at again.
  for (int i = 0; i < FAvatars->Count();) {
    const TUUID uuid = FAvatars->Get(i)->GetUUID();
    const std::string source = SourceOf(uuid);
    if (source.empty()) {
      delete FAvatars->Delete(i);  // the block is gone
      continue;
    }
    AttachAvatar(uuid, source);
    if (!FScript) return;
    ++i;
  }
}

void TFrameDiagram::Unbind() {
  FTimer->stop();
  // Modes end first, while the pool, the TSarvo and the script state still exist, because a mode's
  // Cancel may work on them. With no mode set, CurrentMode is the select-and-move mode, which is
  // cancelled separately.
  SetMode(nullptr);
  CurrentMode().Cancel(*this);
  ClearSelected();
  FAvatars = nullptr;
  FSarvo.reset();
  // The state's avatar library points at the pool: it goes with it.
  FScript.reset();
  FHovered = TUUID(TUUID::Nil);
  FBackKept = false;
  FWiresStale = true;
  FBlockInfos.Clear();
  // Emptied directly, since UpdateWires returns early without a script state and would leave the
  // old wires in place.
  FWires->Clear();
}

std::string TFrameDiagram::SourceOf(const TUUID& uuid) {
  // The result is empty without a TSarvo and also when the call fails, after the failure has been
  // shown. SetModel and ReloadAvatar read an empty text as a block that no longer exists.
  if (!FSarvo) return {};
  TGenerator g;
  g.Call("source", "U", uuid);
  std::string result;
  try {
    FSarvo->Execute(g.Text(), result);
  } catch (const std::exception& e) {
    ShowFailure(e, {});
    return {};
  }
  return result;
}

void TFrameDiagram::AttachAvatar(const TUUID& uuid, const std::string& source) {
  if (!FScript) return;
  try {
    std::string message;
    // Attach reports a refusal through its return value and message. Turning that into a TError
    // sends it down the same path as a thrown exception, so both are shown once with the avatar's
    // UUID.
    if (!FScript->Attach(uuid, source, message)) throw TError(SourceName, __LINE__, message);
  } catch (const std::exception& e) {
    ShowFailure(e, "Fail to attach avatar " + UUIDToString(uuid));
  }
}

void TFrameDiagram::DetachAvatar(const TUUID& uuid) {
  if (!FScript) return;
  try {
    FScript->Detach(uuid);
  } catch (const std::exception& e) {
    ShowFailure(e, "Fail to detach avatar " + UUIDToString(uuid));
  }
}

void TFrameDiagram::ReloadAvatar(const TUUID& uuid) {
  if (!FScript) return;
  // The source is fetched before the old script object is detached. The detach then happens in
  // either case: a text is attached anew, while an empty one takes the avatar out of the pool.
  const std::string source = SourceOf(uuid);
  DetachAvatar(uuid);
  if (!source.empty()) {
    AttachAvatar(uuid, source);
  } else if (FAvatars) {
    FAvatars->RemoveByUUID(uuid);
  }
}

// ----------------------------------------------------------------------------
// Failures

void TFrameDiagram::ShowFailure(const std::exception& error, const std::string& line) {
  // The error arrives as const, so the context line is added to a copy. A Lua error is tested for
  // first because it has its own display, ShowLuaError; an exception that is neither kind is
  // wrapped in a TError made from its text.
  if (const auto* luaError = dynamic_cast<const TLuaError*>(&error)) {
    TLuaError copy(*luaError);
    if (!line.empty()) copy.AddTextObject(0, QString::fromStdString(line));
    ShowLuaError(copy);
  } else if (const auto* programError = dynamic_cast<const TError*>(&error)) {
    TError copy(*programError);
    if (!line.empty()) copy.AddLine(line);
    TError::Show(copy);
  } else {
    TError copy(SourceName, __LINE__, error.what());
    if (!line.empty()) copy.AddLine(line);
    TError::Show(copy);
  }
}

void TFrameDiagram::Discard() {
  // The timer needs no stop here: TimerTimer stops it at the start of a step and starts it again
  // only while a state exists.
  FScript.reset();
  FBackKept = false;
  FWiresStale = true;
  FBlockInfos.Clear();
  FHovered = TUUID(TUUID::Nil);
  FHighlightedPin = TUUID(TUUID::Nil);
}

// ----------------------------------------------------------------------------
// The refresh step

void TFrameDiagram::TimerTimer() {
  // Returning before the stop leaves the timer running, so the step is tried again at the next
  // interval, until the button is released.
  if (FButtonDown) return;
  // Stopped for the length of the step, so that a message shown inside it cannot let a second step
  // start. The next interval counts from the end of this one, however long it took.
  FTimer->stop();
  UpdateBlockInfos();
  UpdateWires();
  Render();
  Blit();
  if (FScript) FTimer->start();
}

void TFrameDiagram::Refresh() {
  // Asked for by the user: every avatar draws anew.
  if (FScript) FScript->ForgetPictures();
  // Block infos are not read again here. Wires may be built after the render because they are not
  // part of the back image; the paint event draws them later.
  Render();
  UpdateWires();
  Blit();
}

void TFrameDiagram::UpdateBlockInfos() {
  if (!FScript) return;
  std::vector<TDiagramScript::TFailure> failures;
  try {
    // A true result means the infos changed, and just that makes UpdateWires rebuild. Without a
    // change the existing wires stay.
    if (FScript->ReadBlockInfos(FBlockInfos, failures)) FWiresStale = true;
  } catch (const std::exception& e) {
    FWiresStale = true;
    // The state is dropped before the failure is shown, so a repaint that arrives while the
    // message is open no longer reaches it.
    Discard();
    ShowFailure(e, {});
    return;
  }
  for (const TDiagramScript::TFailure& failure : failures) {
    const std::string who = failure.Name.empty() ? failure.Key : failure.Name;
    Services::Console().AddLine(
        3, QString::fromStdString("Pins of block '" + who + "' left out: " + failure.Message));
  }
}

void TFrameDiagram::UpdateWires() {
  if (!FScript || !FWiresStale) return;
  FBlockInfos.BuildWires(*FWires);
  FWiresStale = false;
}

namespace {

// Moves the rows of the image by dy (down when positive); the rows uncovered keep what
// they held.
void MoveRows(QImage& image, int dy) {
  const qsizetype line = image.bytesPerLine();
  // For 100 rows and dy 10, rows is 90: rows 0 to 89 move to 10 to 99 and rows 0 to 9 keep their
  // old content. For dy -10, rows 10 to 99 move to 0 to 89. Source and target overlap, hence
  // memmove. A shift of the full height or more moves nothing.
  const int rows = image.height() - std::abs(dy);
  if (rows <= 0 || dy == 0) return;
  uchar* bits = image.bits();
  if (dy > 0)
    std::memmove(bits + dy * line, bits, std::size_t(rows) * line);
  else
    std::memmove(bits, bits - dy * line, std::size_t(rows) * line);
}

}  // namespace

void TFrameDiagram::Render() {
  QElapsedTimer clock;
  clock.start();
  // At least one pixel each way, since a QPainter cannot work on an empty image.
  const QSize size = FPaintBox->size().expandedTo(QSize(1, 1));
  // Only grid steps 0 and 1 are compared, because the size steps 2 and 3 do not appear in the
  // background.
  const bool kept = FBackKept && FBack.size() == size && FBackGrid[0] == FGrid[0] && FBackGrid[1] == FGrid[1];
  // Cleared before any work, so a failure or early end cannot leave a half-painted image marked as
  // good. Two places set it again: the shortcut below when nothing changed, and the end of a
  // complete paint.
  FBackKept = false;
  if (FBack.size() != size) FBack = QImage(size, QImage::Format_RGB32);  // opaque: blits as a plain copy
  const int width = FBack.width(), height = FBack.height();
  const int offsetX = FOffset.x(), offsetY = FOffset.y(), stepX = FGrid[0], stepY = FGrid[1];
  // Captures plain numbers by value, so the bands can call it from their own threads without
  // reading the frame's fields.
  const auto background = [=](QPainter& painter) {
    DiagramPaint::PaintBackground(painter, width, height, offsetX, offsetY, stepX, stepY);
  };
  // The rows to paint: all, or all but those a vertical scroll of a kept back image moves
  // within the plain middle of the background (the shades at the edges stay in place).
  std::vector<std::pair<int, int>> rows{{0, height}};
  if (FScript && kept) {
    // Set before PaintHolds is asked, so that the question is answered for the offset this render
    // would paint with.
    FDraw->SetOffset(offsetX, offsetY);
    FDraw->ResetOrigin();
    if (FScript->PaintHolds()) {
      const int dy = offsetY - FBackOffset.y();
      if (offsetX == FBackOffset.x() && dy == 0) {
        // Every avatar would replay what the back image already shows.
        FScript->SkipPaint();
        FBackKept = true;
        FPanels[PanelTime]->SetText(QString::number(clock.elapsed()) + QStringLiteral(" ms"));
        return;
      }
      int plainTop = 0, plainBottom = 0;
      DiagramPaint::PlainBackgroundRows(height, plainTop, plainBottom);
      // Rows are half-open ranges. With plain rows 50 to 350, height 400 and dy -10 (one step
      // down), keptTop is max(50, 40) = 50 and keptBottom is min(350, 340) = 340. Each kept row
      // then comes from a plain row, and rows 0 to 50 and 340 to 400 are painted.
      const int keptTop = std::max(plainTop, plainTop + dy), keptBottom = std::min(plainBottom, plainBottom + dy);
      // Restricted to banded rendering, since only the bands take a list of rows; the single
      // painter repaints the full image. A horizontal scroll, or a vertical one so large that no
      // plain rows overlap, also paints in full.
      if (FBanded && offsetX == FBackOffset.x() && keptTop < keptBottom) {
        MoveRows(FBack, dy);
        rows = {{0, keptTop}, {keptBottom, height}};
      }
    }
  }
  if (!FScript) {
    QPainter painter(&FBack);
    background(painter);
  } else {
    // The scripts run once on this thread; the bands rasterise what they draw as it
    // comes, each on its own thread and rows of the back image.
    std::optional<QPainter> painter;
    if (FBanded) {
      if (!FBands) FBands = std::make_unique<TDrawBands>();
      FBands->Begin(FBack, background, rows);
      FDraw->SetCanvas(FBands->Canvas());
    } else {
      painter.emplace(&FBack);
      background(*painter);
      // FDraw holds the painter's address from here, which is why the optional is declared outside
      // this block and lives until SetCanvas(nullptr) below.
      FDraw->SetCanvas(&*painter);
    }
    FDraw->SetOffset(offsetX, offsetY);
    FDraw->ResetOrigin();
    std::vector<TDiagramScript::TFailure> failed;
    // Replays whose figures lie wholly in rows that keep their pixels leave them out.
    FScript->SetPaintedRows(rows.size() > 1 ? rows : std::vector<std::pair<int, int>>());
    try {
      FDrawCount = FScript->DrawKept(failed);
      FPanels[PanelCount]->SetText(QString::asprintf("%u object(s)", static_cast<unsigned>(FDrawCount)));
    } catch (const std::exception& e) {
      // Canvas and bands are released before the failure is shown, so that no drawing is still
      // under way while the message is open.
      FDraw->SetCanvas(nullptr);
      if (FBands) FBands->End();
      Discard();
      ShowFailure(e, {});
    }
    FDraw->SetCanvas(nullptr);
    // Also reached after the catch above, which has already ended the bands, and after banded
    // rendering was switched off with FBands still allocated. End therefore has to accept a call
    // without a new Begin.
    if (FBands) FBands->End();
    FFailed.clear();
    for (const TDiagramScript::TFailure& failure : failed) {
      TFailedAvatar entry;
      try {
        ParseUUIDString(entry.Uuid, failure.Key);
      } catch (const TError&) {
        continue;  // not a block of the pool: nothing to mark
      }
      entry.Name = QString::fromStdString(failure.Name.empty() ? failure.Key : failure.Name);
      entry.Message = QString::fromStdString(failure.Message);
      FFailed.push_back(std::move(entry));
    }
    if (!FFailed.empty()) {
      // An image can have only one active painter, so the first must end before the marks are
      // drawn. The bands have ended already.
      painter.reset();
      QPainter marks(&FBack);
      PaintFailedAvatars(marks, FOffset);
    }
    UpdateFailedHint();
    // FScript is tested again because the catch above may have discarded it. An image with
    // placeholders is not marked as kept, so the next render goes through DrawKept again instead
    // of taking the shortcut.
    if (FScript && FFailed.empty() && FScript->LastPaintKept()) {
      FBackKept = true;
      FBackOffset = FOffset;
      FBackGrid[0] = FGrid[0];
      FBackGrid[1] = FGrid[1];
    }
  }
  FPanels[PanelTime]->SetText(QString::number(clock.elapsed()) + QStringLiteral(" ms"));
}

void TFrameDiagram::PaintFailedAvatars(QPainter& painter, QPoint offset) {
  if (!FAvatars) return;
  for (const TFailedAvatar& failed : FFailed)
    if (const TAvatar* avatar = FAvatars->FindByUUID(failed.Uuid))
      DiagramPaint::DrawFailedAvatar(painter, avatar->GetRect(), offset.x(), offset.y(), failed.Name);
}

// The error of the placeholder under the mouse is the paint box's tool tip.
void TFrameDiagram::UpdateFailedHint() {
  QString hint;
  if (!FHovered.IsNil())
    for (const TFailedAvatar& failed : FFailed)
      if (failed.Uuid == FHovered) hint = failed.Name + QStringLiteral(": ") + failed.Message;
  // Render comes here with each repaint, so the tool tip is set only when its text differs. An
  // empty hint clears the one left by an avatar that now draws, or that the mouse has left.
  if (FPaintBox->toolTip() != hint) FPaintBox->setToolTip(hint);
}

void TFrameDiagram::Blit() {
  if (!FScript) return;
  // Only schedules a paint event; Qt merges several requests into one, so calling Blit repeatedly
  // is cheap.
  FPaintBox->update();
}

void TFrameDiagram::PaintComposition(QPainter& painter) {
  if (FScript && !FBack.isNull()) {
    painter.drawImage(0, 0, FBack);
  } else {
    DiagramPaint::PaintBackground(painter, FPaintBox->width(), FPaintBox->height(), FOffset.x(), FOffset.y(),
                                  FGrid[0], FGrid[1]);
  }
  TPainterWireCanvas canvas(painter);
  if (FScript && FAvatars && !FHovered.IsNil() && !FMode) {  // handles belong to select-and-move
    if (const TAvatar* avatar = FAvatars->FindByUUID(FHovered)) {
      const TRect& r = avatar->GetRect();
      DiagramPaint::DrawDragHandles(canvas, FHandleMask,
                                    {r.Left + FOffset.x(), r.Top + FOffset.y(), r.Right + FOffset.x(),
                                     r.Bottom + FOffset.y()});
    }
  }
  FWires->Paint(canvas, FAvatars, FWireAttributes, FHighlightedPin, FSelectedPin, FOffset.x(), FOffset.y());
  // The wire being drawn in the wire-add mode: from its source pin to the mouse.
  if (!FDrawnWireFrom.IsNil())
    if (const TPinInfo* pin = FBlockInfos.FindPin(FDrawnWireFrom)) {
      // A pin that is missing from the block infos skips this block, and the line simply is not
      // drawn. Save and restore keep the dashed pen from leaking into later drawing. Both end
      // points are in diagram coordinates and get the view offset here.
      painter.save();
      painter.setRenderHint(QPainter::Antialiasing, false);
      painter.setPen(QPen(DiagramPaint::ColorOf(DiagramPaint::HandleColor), 1, Qt::DashLine));
      painter.drawLine(QPoint(pin->X, pin->Y) + FOffset, FDrawnWireTo + FOffset);
      painter.restore();
    }
}

void TFrameDiagram::PaintToCanvas(QPainter& painter, TRect& bounds) {
  if (!FScript) return;
  // FDraw is shared with the screen rendering, so the view offset is remembered, replaced by 0, 0
  // for this drawing and put back at the end.
  const QPoint offset = FOffset;
  FDraw->SetCanvas(&painter);
  FDraw->ResetOrigin();
  FDraw->ResetExtent();
  FDraw->SetOffset(0, 0);
  try {
    std::vector<TDiagramScript::TFailure> failed;
    FScript->Draw(failed);
    FDraw->SetCanvas(nullptr);
    for (const TDiagramScript::TFailure& failure : failed) {
      TUUID uuid(TUUID::Nil);
      try {
        ParseUUIDString(uuid, failure.Key);
      } catch (const TError&) {
        continue;
      }
      if (const TAvatar* avatar = FAvatars ? FAvatars->FindByUUID(uuid) : nullptr) {
        const TRect& r = avatar->GetRect();
        DiagramPaint::DrawFailedAvatar(painter, r, 0, 0,
                                       QString::fromStdString(failure.Name.empty() ? failure.Key : failure.Name));
        // The placeholder was painted straight onto the painter, past FDraw, so its two corners
        // are added to the extent by hand. Otherwise bounds could miss a failed avatar at the
        // edge.
        FDraw->ResetOrigin();
        FDraw->Extend(r.Left, r.Top);
        FDraw->Extend(r.Right, r.Bottom);
      }
    }
    TPainterWireCanvas canvas(painter);
    // Nil pins mean that no highlight or selection shows in this drawing.
    FWires->Paint(canvas, FAvatars, FWireAttributes, TUUID(TUUID::Nil), TUUID(TUUID::Nil), 0, 0);
    const TDrawExtent extent = FDraw->GetExtent();
    // Last step of the try block: if anything before it throws, bounds keeps the value the caller
    // passed in.
    bounds = {extent.Left, extent.Top, extent.Right, extent.Bottom};
  } catch (const std::exception& e) {
    FDraw->SetCanvas(nullptr);
    Discard();
    ShowFailure(e, {});
  }
  FDraw->SetCanvas(nullptr);
  FDraw->SetOffset(offset.x(), offset.y());
  // Runs after success and failure alike, bringing the back image in line with the restored
  // offset, or with the discarded state.
  Render();
  UpdateWires();
  Blit();
}

// ----------------------------------------------------------------------------
// Settings

void TFrameDiagram::SetLocked(bool locked) {
  FLocked = locked;
  if (!locked) return;
  // Locking first ends the editing mode, then cancels the select-and-move mode that takes over, so
  // nothing begun before the lock carries on. Unlocking only changes the flag.
  SetMode(nullptr);
  CurrentMode().Cancel(*this);
}

namespace {

// The four steps a grid word gives (0 and 1: no grid), packed again.
std::uint32_t GridSteps(std::uint32_t grid, int steps[4]) {
  std::uint32_t packed = 0;
  for (int i = 0; i < 4; ++i) {
    // The highest byte is step 0. The word 0x05000AFF holds 5, 0, 10 and 255, which become 5, 1,
    // 10 and 250 and are packed again as 0x05010AFA.
    const int step = int((grid >> (24 - 8 * i)) & 0xFF);
    steps[i] = step < 1 ? 1 : (step > 250 ? 250 : step);
    packed |= std::uint32_t(steps[i]) << (24 - 8 * i);
  }
  return packed;
}

}  // namespace

std::uint32_t TFrameDiagram::GetGrid() const {
  const std::uint32_t packed = (std::uint32_t(FGrid[0] & 0xFF) << 24) | (std::uint32_t(FGrid[1] & 0xFF) << 16) |
                               (std::uint32_t(FGrid[2] & 0xFF) << 8) | std::uint32_t(FGrid[3] & 0xFF);
  // Steps nobody changed give back the word they came from, so that a stored grid of 0
  // stays 0 rather than becoming the steps of 1 it stands for.
  int steps[4];
  // After SetGrid(0x05000AFF) the steps pack to 0x05010AFA; GridSteps makes the same value from
  // FGridSet, so the caller gets 0x05000AFF back.
  return GridSteps(FGridSet, steps) == packed ? FGridSet : packed;
}

void TFrameDiagram::SetGrid(std::uint32_t grid) {
  FGridSet = grid;
  // Nothing is repainted here. The next render finds position steps that differ from FBackGrid and
  // paints in full.
  GridSteps(grid, FGrid);
}

QWidget* TFrameDiagram::PaintBox() const { return FPaintBox; }

QString TFrameDiagram::PanelText(int panel) const {
  return panel >= 0 && panel < 6 ? FPanels[panel]->FullText() : QString();
}

// ----------------------------------------------------------------------------
// Scrolling and the mouse

void TFrameDiagram::ScrollTo(int x, int y) {
  // With signals blocked, the two setValue calls do not each start a render; the explicit call
  // below does it once. Arguments are scroll bar units, which the bars limit to 0 to 100, so a y
  // of 150 ends at an offset of -1000.
  const QSignalBlocker bx(FScrollBarX), by(FScrollBarY);
  FScrollBarX->setValue(x);
  FScrollBarY->setValue(y);
  ScrollBarXYChange();
}

void TFrameDiagram::ScrollBarXYChange() {
  // A bar value of 3 gives an offset of -30, so a diagram point at y 40 appears at y 10 in the
  // paint box.
  FOffset = QPoint(-10 * FScrollBarX->value(), -10 * FScrollBarY->value());
  FDraw->SetOffset(FOffset.x(), FOffset.y());
  Render();
  UpdateWires();
  Blit();
}

void TFrameDiagram::MouseMoveAt(QPoint point) {
  // The reverse of the drawing shift: with an offset of -30, y 20 in the paint box is y 50 in the
  // diagram.
  FMouse = point - FOffset;
  FPanels[PanelMouse]->SetText(QStringLiteral("%1, %2").arg(FMouse.x()).arg(FMouse.y()));
  if (!FScript || !FAvatars) return;
  bool changed = false;
  const TAvatar* avatar = FAvatars->AvatarAt(FMouse.x(), FMouse.y());
  const TUUID hovered = avatar ? avatar->GetUUID() : TUUID(TUUID::Nil);
  if (hovered != FHovered) {
    // Stored before the script is asked, so a failing DragInfo is reported once on entering the
    // avatar and not on each move across it.
    FHovered = hovered;
    // Stands as the mask when the script call fails or when no avatar is under the mouse.
    FHandleMask = DiagramPaint::DefaultHandleMask;
    if (!hovered.IsNil()) {
      try {
        FHandleMask = static_cast<unsigned>(FScript->DragInfo(hovered)) & 0x7FF;
      } catch (const std::exception& e) {
        ShowFailure(e, "Fail to call onGetDragInfo" + UUIDToString(hovered));
      }
    }
    UpdateFailedHint();
    changed = true;
  }
  const TBlockInfo* owner = nullptr;
  // The owner is read below only when a pin was found.
  const TPinInfo* pin = FBlockInfos.PinAt(FMouse.x(), FMouse.y(), &owner);
  const TUUID pinUuid = pin ? pin->Uuid : TUUID(TUUID::Nil);
  if (pinUuid != FHighlightedPin) {
    FHighlightedPin = pinUuid;
    QString text;
    if (pin) {
      // The panel shows rich text, so names and signals are escaped; a name like a<b would
      // otherwise be taken as markup.
      text = QString::fromStdString(owner->Name + "." + pin->Name).toHtmlEscaped();
      if (!pin->Signal.empty()) text += QStringLiteral(" = <b>%1</b>").arg(QString::fromStdString(pin->Signal).toHtmlEscaped());
    }
    FPanels[PanelPin]->SetText(text);
    changed = true;
  }
  // Moves within the same avatar and pin update the mouse panel only and cost no repaint of
  // handles and wires.
  if (changed) Blit();
}

void TFrameDiagram::MouseButton(bool down) { FButtonDown = down; }

void TFrameDiagram::wheelEvent(QWheelEvent* event) {
  const int step = FScrollBarY->pageStep();
  // One event moves one page step, 10 pixels, whatever the size of the delta. The bar limits the
  // value, and its valueChanged signal does the rendering, so turning further at either end does
  // no work.
  FScrollBarY->setValue(FScrollBarY->value() + (event->angleDelta().y() <= 0 ? step : -step));
  event->accept();
}
