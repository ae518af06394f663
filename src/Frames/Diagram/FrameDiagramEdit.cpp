// The diagram frame's editing side: mode setters, event routing to the modes, hit tests,
// the free-place search, deleting, the look keys, the rubber band, the wire being drawn
// and the pop-up menu.

#include "Frames/Diagram/FrameDiagram.h"

#include "Frames/Diagram/DialogClassDifferent.h"
#include "Frames/Diagram/DialogTypeRestrainsWarning.h"
#include "Frames/Diagram/DialolgGrid.h"

#include "Core/Coordinates.h"
#include "Core/Error.h"
#include "Core/Generator.h"
#include "Core/NamePool.h"
#include "Core/Services.h"
#include "Base/ElidedLabel.h"
#include "Base/ModalAnswerer.h"
#include "Frames/Diagram/DiagramModes.h"
#include "Frames/Diagram/DiagramPainter.h"
#include "Frames/Diagram/DiagramScript.h"
#include "Frames/ValueBrowser.h"
#include "Lua/Lua.h"
#include "Wires/WireAttribute.h"
#include "Wires/WireAttributePool.h"
#include "Wires/WirePool.h"

#include <QAction>
#include <QDialog>
#include <QDialogButtonBox>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPlainTextEdit>
#include <QStringList>
#include <QVBoxLayout>
#include <QCursor>
#include <QLabel>
#include <QMenu>
#include <QRubberBand>

#include <algorithm>


// ----------------------------------------------------------------------------
// Modes

void TFrameDiagram::SetMode(std::unique_ptr<TMode> mode) {
  // The old mode gets its Cancel while FMode still holds it; the assignment below then destroys
  // it. A null FMode means plain selecting, which CurrentMode supplies. With no mode set, Cancel
  // is skipped here, so a running selection drag is not ended by SetMode(nullptr) alone.
  if (FMode) FMode->Cancel(*this);
  FMode = std::move(mode);
  // A wire half drawn belongs to the mode that has just ended, so its start pin and end point must
  // not carry over into the next one.
  SetDrawnWire(TUUID(TUUID::Nil), {});
  SetPanelText(PanelHint, FMode ? FMode->GetHint() : QString());
  // The default cursor returns only with plain selecting. On a change from one mode straight to
  // another this method leaves the shape alone.
  if (!FMode) PaintBox()->unsetCursor();
}

// The tool bar's "Edit" also ends a pending cut. Copy and Cut end a mode through
// SetMode alone, so that a second cut keeps the flags of the first.
void TFrameDiagram::SetEditMode() {
  if (FLocked) return;
  SetMode(nullptr);
  ClearCutMarks();
}
void TFrameDiagram::SetBlockDeleteMode() {
  // On a locked frame the request is dropped and whatever mode is active stays. The other mode
  // setters test the lock in the same way.
  if (!FLocked) SetMode(std::make_unique<TModeBlockDelete>());
}
void TFrameDiagram::SetWireAddMode() {
  if (!FLocked) SetMode(std::make_unique<TModeWireAdd>());
}
void TFrameDiagram::SetWireDeleteMode() {
  if (!FLocked) SetMode(std::make_unique<TModeWireDelete>());
}
void TFrameDiagram::SetWireEditMode() {
  if (FLocked) return;
  // A wire that is already selected is edited at once and the current mode stays as it is. The
  // mode is only set when there is no wire to work on yet.
  if (!FSelected.IsEmpty()) {
    EditWire(FSelected.Signal);
    return;
  }
  SetMode(std::make_unique<TModeWireEdit>());
}

// FMode is null while plainly selecting, and dynamic_cast of a null pointer gives null, so all
// four queries answer false then.
bool TFrameDiagram::IsBlockDeleteMode() const { return dynamic_cast<TModeBlockDelete*>(FMode.get()) != nullptr; }
bool TFrameDiagram::IsWireAddMode() const { return dynamic_cast<TModeWireAdd*>(FMode.get()) != nullptr; }
bool TFrameDiagram::IsWireEditMode() const { return dynamic_cast<TModeWireEdit*>(FMode.get()) != nullptr; }
bool TFrameDiagram::IsWireDeleteMode() const { return dynamic_cast<TModeWireDelete*>(FMode.get()) != nullptr; }

bool TFrameDiagram::CanCopy() const {
  if (!FAvatars) return false;
  for (int i = 0; i < FAvatars->Count(); ++i)
    if (FAvatars->Get(i)->IsSelected()) return true;
  return false;
}

// Gives the mode that receives the mouse events, so the handlers need no null test. The select
// mode is made on first use and then kept apart from FMode: its state outlives the other modes,
// and a null FMode can go on meaning that no special mode is active.
TFrameDiagram::TMode& TFrameDiagram::CurrentMode() {
  if (FMode) return *FMode;
  if (!FSelectMode) FSelectMode = std::make_unique<TModeSelect>();
  return *FSelectMode;
}

void TFrameDiagram::CancelAll() {
  // This has to come first: it cancels the special mode and empties FMode, so that CurrentMode on
  // the next line yields the select mode and its drag is cancelled too.
  SetMode(nullptr);
  CurrentMode().Cancel(*this);
  if (FAvatars) FAvatars->SelectNone();
  ClearSelected();
  Render();
  Blit();
}

// ----------------------------------------------------------------------------
// Events

TFrameDiagram::TMouse TFrameDiagram::MakeMouse(QPoint widget, Qt::MouseButton button,
                                               Qt::KeyboardModifiers modifiers) const {
  // Widget is the position in the paint box, Point the same spot in diagram coordinates. With
  // FOffset (30, 10), a press at widget (100, 50) has Point (70, 40). Held copies FButtonDown as
  // it is now, so it matters whether a handler changes that flag before or after calling this.
  TMouse mouse;
  mouse.Widget = widget;
  mouse.Point = widget - FOffset;
  mouse.Button = button;
  mouse.Modifiers = modifiers;
  mouse.Held = FButtonDown;
  return mouse;
}

void TFrameDiagram::PaintBoxMouseDown(QPoint widget, Qt::MouseButton button, Qt::KeyboardModifiers modifiers) {
  // Set ahead of the button test, so a press of another button also counts as held until a
  // release, a double click or a move without the left button clears it.
  FButtonDown = true;
  if (button != Qt::LeftButton) return;
  // The count is taken before the mode runs. A different count afterwards shows that a dialog ran
  // during the press, even though it is closed again by then.
  const unsigned long long dialogs = ModalAnswerer::RunCount();
  // Qt does not support exceptions that leave an event handler, so each mouse handler catches what
  // its mode throws and shows it instead.
  try {
    CurrentMode().MouseDown(*this, MakeMouse(widget, button, modifiers));
  } catch (const std::exception& e) {
    ShowFailure(e, {});
  }
  // A dialog the press opened (the wire dialog, a question) took the release: the
  // button is up, and the refresh step must not wait for a release that never comes.
  if (ModalAnswerer::RunCount() != dialogs) FButtonDown = false;
}

void TFrameDiagram::PaintBoxMouseMove(QPoint widget, Qt::MouseButtons buttons, Qt::KeyboardModifiers modifiers) {
  if (!(buttons & Qt::LeftButton)) FButtonDown = false;  // a release outside the window
  const TMouse mouse = MakeMouse(widget, Qt::NoButton, modifiers);
  FMouse = mouse.Point;
  FPanels[PanelMouse]->SetText(QStringLiteral("%1, %2").arg(FMouse.x()).arg(FMouse.y()));
  // The pin is looked up before the mode sees the move, so FHoverOverPin is current for the mode.
  // The result holds copies of the names, so the panel text below can still use it if the mode
  // changes the diagram meanwhile.
  const TPositionToPinResult r = PinAt(FMouse.x(), FMouse.y());
  FHoverOverPin = {r.Kind, widget, r.Name, r.Signal};
  try {
    CurrentMode().MouseMove(*this, mouse);
  } catch (const std::exception& e) {
    ShowFailure(e, {});
  }
  // The pin under the mouse: block and pin name, signal, accepted types, limit, class.
  QString text;
  if (r.Kind != 0) {
    // Names are escaped because the label takes rich text. Input "In1" of block "Gain" on signal
    // "speed" reads "Gain.In1 = speed", the signal in bold; parts that are empty or unlimited are
    // left out.
    text = QString::fromStdString(r.BlockName + "." + r.Name).toHtmlEscaped();
    if (!r.Signal.empty()) text += QStringLiteral(" = <b>%1</b>").arg(QString::fromStdString(r.Signal).toHtmlEscaped());
    if (r.TypeMask) text += QStringLiteral(" ") + DiagramModes::TypeRestrainsHTML(r.TypeMask).trimmed();
    if (r.Limit != NoLimit) text += QStringLiteral(" <b>%1</b>").arg(r.Limit);
    if (!r.Class.empty())
      text += QStringLiteral(" <i>&lt;%1&gt;</i>").arg(QString::fromStdString(r.Class).toHtmlEscaped());
  }
  // Runs for an empty text too, which wipes the panel once the mouse has left a pin.
  SetPanelText(PanelPin, text);
}

void TFrameDiagram::PaintBoxMouseUp(QPoint widget, Qt::MouseButton button, Qt::KeyboardModifiers modifiers) {
  // Built before FButtonDown is cleared, so the mode still sees Held as true on a normal release.
  // After a press that opened a dialog the flag is already down and Held is false.
  const TMouse mouse = MakeMouse(widget, button, modifiers);
  FButtonDown = false;
  if (button != Qt::LeftButton) return;
  try {
    CurrentMode().MouseUp(*this, mouse);
  } catch (const std::exception& e) {
    ShowFailure(e, {});
  }
}

void TFrameDiagram::PaintBoxDblClick(QPoint widget, Qt::MouseButton button, Qt::KeyboardModifiers modifiers) {
  // Qt reports the second press of a double click as a double click and not as a press. With the
  // flag cleared here the mode sees Held as false, and so it does on the release that follows.
  FButtonDown = false;
  if (button != Qt::LeftButton) return;
  try {
    CurrentMode().DblClick(*this, MakeMouse(widget, button, modifiers));
  } catch (const std::exception& e) {
    ShowFailure(e, {});
  }
}

void TFrameDiagram::PaintBoxMouseLeave() {
  for (int panel : {PanelMouse, PanelPin, PanelHint}) FPanels[panel]->SetText({});
  // The loop has emptied the hint panel as well; the hint of an active mode holds as long as the
  // mode does, wherever the mouse is, so it is put back.
  if (FMode) SetPanelText(PanelHint, FMode->GetHint());
  FHovered = TUUID(TUUID::Nil);
  // Set directly instead of through SetHighlightedPin, so that the single update below serves both
  // the hover and the highlight.
  FHighlightedPin = TUUID(TUUID::Nil);
  PaintBox()->update();
}

bool TFrameDiagram::KeyAction(int key, Qt::KeyboardModifiers modifiers) {
  // An active mode has the first claim on every key, Ctrl and Alt combinations included. The
  // return value tells the caller whether the key was used up.
  if (FMode && FMode->Key(*this, key, modifiers)) return true;
  // Ctrl and Alt combinations (Ctrl+C, Ctrl+V, ...) belong to the owner windows.
  if (modifiers & (Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier)) return false;
  switch (key) {
  case Qt::Key_Escape:
    CancelAll();
    return true;
  case Qt::Key_Delete:
    // The key counts as handled even on a locked frame. The look keys below likewise return true
    // whether or not a wire was there to change.
    if (!FLocked) DeleteSelected();
    return true;
  case Qt::Key_B:
    SetSelectedWireType(0);
    return true;
  case Qt::Key_R:
    SetSelectedWireType(1);
    return true;
  case Qt::Key_Z:
    SetSelectedWireType(2);
    return true;
  case Qt::Key_T:
    SetSelectedWireType(3);
    return true;
  case Qt::Key_I:
    SetSelectedWireType(255);
    return true;
  case Qt::Key_W:
    if (CanSetWireEditMode()) SetWireEditMode();
    return true;
  default:
    // Qt's digit keys have consecutive codes, so Key_3 minus Key_0 is 3 and becomes the width.
    // Key_0 is outside the range and falls through as not handled.
    if (key >= Qt::Key_1 && key <= Qt::Key_9) {
      SetSelectedWireWidth(key - Qt::Key_0);
      return true;
    }
    return false;
  }
}

// ----------------------------------------------------------------------------
// Hit tests and places

TAvatar* TFrameDiagram::AvatarAt(int x, int y) const { return FAvatars ? FAvatars->AvatarAt(x, y) : nullptr; }

TFrameDiagram::TPositionToPinResult TFrameDiagram::PinAt(int x, int y) const {
  TPositionToPinResult result;
  if (!FScript) return result;
  const TBlockInfo* owner = nullptr;
  const TPinInfo* pin = FBlockInfos.PinAt(x, y, &owner);
  if (!pin || !owner) return result;
  // Kind is 1 for an input and 2 for an output; PaintBoxMouseMove takes 0 as no pin.
  result.Kind = pin->Output ? 2 : 1;
  result.Pin = pin->Uuid;
  result.Name = pin->Name;
  result.Signal = pin->Signal;
  const std::vector<TPinInfo>& list = pin->Output ? owner->Outputs : owner->Inputs;
  // The index counts from 1 within the block's own inputs or outputs: the third output lies at
  // data() + 2 and gets 3. The subtraction is only valid because the pin found is an element of
  // that very vector.
  result.Index = int(pin - list.data()) + 1;
  result.TypeMask = pin->TypeRestrains & 0xFFFF;
  // A negative Fan stands for no limit and is mapped to the one value that callers compare with.
  result.Limit = pin->Fan < 0 ? NoLimit : pin->Fan;
  result.Class = pin->Class;
  result.Block = owner->Uuid;
  result.BlockName = owner->Name;
  return result;
}

int TFrameDiagram::Snap(int step, int value) {
  // A step below 2 means no grid; this also keeps zero away from the division. Otherwise half a
  // step is added before dividing: with step 8, 11 becomes 8, while 12 and 13 become 16. The sum
  // is done in 64 bits so that it cannot overflow.
  if (step < 2) return value;
  return int((static_cast<long long>(value) + step / 2) / step * step);
}

TRect TFrameDiagram::FindFreePlace(int stepX, int stepY, int originX, int originY, int marginX, int marginY, int width,
                                   int height) const {
  // Everything within the coordinate range, as the readers keep rectangles: the sums
  // below stay inside 32 bits however far out the origin lies.
  stepX = std::clamp(stepX, 1, 1000);
  stepY = std::clamp(stepY, 1, 1000);
  originX = ClampCoordinate(originX);
  originY = ClampCoordinate(originY);
  marginX = std::clamp(marginX, 0, 1000);
  marginY = std::clamp(marginY, 0, 1000);
  width = std::clamp(width, 0, 2 * int(CoordinateLimit));
  height = std::clamp(height, 0, 2 * int(CoordinateLimit));
  // Avatars of at least five times the area of the new block with its margins do not block, so a
  // block can be placed on top of a large one. For 40 by 30 with margins of 10 the threshold is 5
  // * 50 * 40 = 10000: an avatar of 99 by 100 blocks, one of 100 by 100 does not.
  const long long threshold = 5LL * (static_cast<long long>(width) + marginX) * (static_cast<long long>(height) + marginY);
  std::vector<TRect> blocking;
  if (FAvatars)
    for (int i = 0; i < FAvatars->Count(); ++i) {
      const TRect& r = FAvatars->Get(i)->GetRect();
      const long long w = static_cast<long long>(r.Right) - r.Left, h = static_cast<long long>(r.Bottom) - r.Top;
      if (w * h < threshold) blocking.push_back(r);
    }
  // Tries the grid places diagonal by diagonal, k steps away from the origin in all: first the
  // origin, then one step down, one step right, then two down, one each way, two right. The first
  // free place wins, so of equally distant ones the lower is preferred. The margins count for the
  // test only and are not part of the returned rectangle. The loop has no other exit than that
  // return.
  for (long long k = 0;; ++k)
    for (long long j = k; j >= 0; --j) {
      const int x = ClampCoordinate(originX + (k - j) * stepX);
      const int y = ClampCoordinate(originY + j * stepY);
      const TRect grown{x - marginX, y - marginY, x + width + marginX, y + height + marginY};
      if (std::none_of(blocking.begin(), blocking.end(), [&](const TRect& r) { return RectsIntersect(grown, r); }))
        return {x, y, x + width, y + height};
    }
}

int TFrameDiagram::DestinationCount(const std::string& signal) const {
  const TWirePool::TRoot* root = FWires->FindRoot(signal);
  // A signal without a root in the wire pool is not an error and counts as zero.
  return root ? root->Count() : 0;
}

std::string TFrameDiagram::MakeUniqueSignal(const std::string& wish) const {
  // The project's name pool knows every name of the project; the signals of this
  // level are added in case the pool is behind.
  TNamePool& pool = GetNamePool();
  std::string name = pool.MakeUnique(wish);
  // Upper and lower case count as the same, so "Speed" clashes with "speed". Pins without a signal
  // are passed over.
  const auto taken = [this](const std::string& n) {
    for (int i = 0; i < FBlockInfos.Count(); ++i)
      for (const auto* side : {&FBlockInfos.Get(i).Inputs, &FBlockInfos.Get(i).Outputs})
        for (const TPinInfo& pin : *side)
          if (!pin.Signal.empty() && QString::fromStdString(pin.Signal).compare(QString::fromStdString(n), Qt::CaseInsensitive) == 0)
            return true;
    return false;
  };
  // The number is added to the wish, not to the last name tried: if "speed" is taken, the pool is
  // asked for "speed1", then "speed2". The pool may alter each of these, so its answer is tested
  // again.
  for (int i = 1; taken(name); ++i) name = pool.MakeUnique(wish + std::to_string(i));
  return name;
}

// ----------------------------------------------------------------------------
// Changes through the owner

bool TFrameDiagram::Execute(const std::string& script, std::string* result) {
  // False means that there is no owner or that the script threw, and in the second case the
  // failure has already been shown, so callers just stop. The result string is written on success
  // only.
  if (!FSarvo) return false;
  std::string answer;
  try {
    FSarvo->Execute(script, answer);
  } catch (const std::exception& e) {
    ShowFailure(e, {});
    return false;
  }
  if (result) *result = answer;
  return true;
}

void TFrameDiagram::UpdateAll() {
  // The full rebuild for when the owner has changed the blocks or wires, as after DeleteSelected.
  // A new look of a single wire gets by with Blit.
  UpdateBlockInfos();
  Render();
  UpdateWires();
  Blit();
}

void TFrameDiagram::DeleteSelected() {
  if (!FAvatars || FLocked) return;
  TGenerator g;
  // All selected avatars go into one call, a script of the form: return delete({first, second},
  // true). The closing part is added where the script is executed.
  g.Line("return delete(");
  g.OpenBrace();
  int count = 0;
  for (int i = 0; i < FAvatars->Count(); ++i)
    if (FAvatars->Get(i)->IsSelected()) {
      g.Item(UUIDToString(FAvatars->Get(i)->GetUUID()));
      ++count;
    }
  g.CloseTable();
  // Nothing is sent without a selected avatar, and the selected wire further down is then not
  // reached either.
  if (count == 0) return;
  std::string result;
  // An answer of "false" from the owner is treated like a failure: the wire and the display stay
  // untouched.
  if (!Execute(g.Text() + ", true)", &result) || result == "false") return;
  if (!FSelected.IsEmpty()) {
    TGenerator wire;
    // If the selected pin is the root of a wire, the whole signal is deleted. Otherwise it is one
    // input among possibly several, and only that pin loses its signal while the other
    // destinations keep theirs.
    if (const TWirePool::TRoot* root = FWires->FindRootByUUID(FSelected.Pin))
      wire.Call("signalDelete", "s", root->Signal);
    else
      wire.Call("setInputPinSignal", "UU", FSelected.Block, FSelected.Pin);
    Execute(wire.Text());
    ClearSelected();
  }
  UpdateAll();
}


namespace {

bool SetLook(TWireAttributePool* pool, const std::string& signal, int type, int width) {
  // With no wire selected the signal is empty. False then keeps the callers from marking the
  // diagram as modified.
  if (!pool || signal.empty()) return false;
  std::unique_ptr<TWireAttribute> owned;
  // The pool hands a newly made attribute over in owned and leaves owned empty for one that it
  // already has. Only a new one is added below, after its values are set. A type or width of -1
  // leaves that value as it is.
  TWireAttribute* attribute = pool->FindOrCreate(signal, owned);
  if (type >= 0) attribute->SetType(std::uint8_t(type));
  if (width >= 0) attribute->SetWidth(width);
  if (owned) pool->Add(std::move(owned));
  return true;
}

// A menu item that carries a sub-menu still runs its own command when it is clicked
// or entered: the sub-menu only opens on hovering.
class TClickableSubMenuItem : public QObject {
public:
  // The menu becomes the parent, so the filter lives exactly as long as the menu and nobody has to
  // keep a pointer to it.
  TClickableSubMenuItem(QMenu* menu, QAction* item) : QObject(menu), FMenu(menu), FItem(item) {
    menu->installEventFilter(this);
  }

protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (watched != FMenu) return false;
    bool chosen = false;
    if (event->type() == QEvent::MouseButtonRelease)
      chosen = FMenu->actionAt(static_cast<QMouseEvent*>(event)->position().toPoint()) == FItem;
    else if (event->type() == QEvent::KeyPress) {
      const int key = static_cast<QKeyEvent*>(event)->key();
      chosen = (key == Qt::Key_Return || key == Qt::Key_Enter) && FMenu->activeAction() == FItem;
    }
    // False passes the event on to the menu, which then handles all other items, and this one
    // while disabled, in its usual way.
    if (!chosen || !FItem->isEnabled()) return false;
    // The menu is closed before the command runs, because the command may open a dialog and an
    // open pop-up would still hold the mouse and keyboard. Returning true keeps the menu from
    // acting on the same event again.
    FMenu->close();
    FItem->trigger();
    return true;
  }

private:
  QMenu* FMenu;
  QAction* FItem;
};

}  // namespace

bool TFrameDiagram::SetSelectedWireType(int type) {
  // The lock is tested first, so SetLook cannot touch the attributes of a locked diagram. The -1
  // keeps the width; SetSelectedWireWidth does the reverse.
  if (FLocked || !SetLook(FWireAttributes, FSelected.Signal, type, -1)) return false;
  FModified = true;
  // The selection ends with the change, so a second look key does nothing until a wire is selected
  // again.
  ClearSelected();
  Blit();
  return true;
}

bool TFrameDiagram::SetSelectedWireWidth(int width) {
  if (FLocked || !SetLook(FWireAttributes, FSelected.Signal, -1, width)) return false;
  FModified = true;
  ClearSelected();
  Blit();
  return true;
}

bool TFrameDiagram::AskConnect(const TConnectQuestion& q) {
  // An asker that is set answers both kinds of question and no dialog opens. Otherwise the
  // question is about either the classes or the type masks, never both at once.
  if (FConnectAsker) return FConnectAsker(q);
  if (q.ClassDifferent) return ConfirmClassDifferent(this, q.InputName, q.InputClass, q.SourceName, q.SourceClass);
  return ConfirmTypeRestrains(this, q.InputName, q.InputMask, q.SourceName, q.SourceMask);
}

// ----------------------------------------------------------------------------
// Feedback

void TFrameDiagram::SetHighlightedPin(const TUUID& pin) {
  // Mouse moves over the same pin would otherwise cause a Blit each time.
  if (pin == FHighlightedPin) return;
  FHighlightedPin = pin;
  Blit();
}

void TFrameDiagram::SetHoveredAvatar(const TUUID& avatar) {
  FHovered = avatar;
  PaintBox()->update();
}

void TFrameDiagram::SetPanelText(int panel, const QString& text) {
  // The hints name colours as the class library writes them ("clRed"); the label
  // knows them without the prefix.
  QString shown = text;
  shown.replace(QLatin1String("color=\"cl"), QLatin1String("color=\""));
  // A panel number outside 0 to 5 is ignored instead of reaching past the six panels.
  if (panel >= 0 && panel < 6) FPanels[panel]->SetText(shown);
}

void TFrameDiagram::SetCursorShape(const QCursor& cursor) { PaintBox()->setCursor(cursor); }

void TFrameDiagram::ShowRubberBand(const QRect& rect) {
  // The rectangle comes and is kept in diagram coordinates; only the widget's geometry has FOffset
  // added, the reverse of MakeMouse. An empty rectangle hides the band. The widget is made once
  // and belongs to the paint box.
  FRubberBandRect = rect;
  if (rect.isEmpty()) {
    if (FRubberBand) FRubberBand->hide();
    return;
  }
  if (!FRubberBand) FRubberBand = new QRubberBand(QRubberBand::Rectangle, PaintBox());
  FRubberBand->setGeometry(rect.translated(FOffset));
  FRubberBand->show();
}

void TFrameDiagram::SetDrawnWire(const TUUID& sourcePin, QPoint to) {
  if (sourcePin == FDrawnWireFrom && to == FDrawnWireTo) return;
  FDrawnWireFrom = sourcePin;
  FDrawnWireTo = to;
  PaintBox()->update();
}

unsigned TFrameDiagram::DragInfo(const TUUID& avatar, bool quiet) {
  // Tested ahead of the lock: without a script or an avatar the default mask is returned even on a
  // locked frame. For a real avatar the lock gives 0, no bits at all, without asking the script.
  if (!FScript || avatar.IsNil()) return DiagramPaint::DefaultHandleMask;
  if (FLocked) return 0;
  try {
    // Only the low 11 bits of the script's answer are passed on, so stray higher bits never reach
    // the callers.
    return static_cast<unsigned>(FScript->DragInfo(avatar)) & 0x7FF;
  } catch (const std::exception& e) {
    if (!quiet) ShowFailure(e, "Fail to call onGetDragInfo" + UUIDToString(avatar));
    return DiagramPaint::DefaultHandleMask;
  }
}

// ----------------------------------------------------------------------------
// The pop-up menu

void TFrameDiagram::BuildPopupMenu() {
  // Runs once, on the first need of the menu. The items are kept in FMenuItems because
  // UpdatePopupMenu sets their state anew each time.
  FMenu = new QMenu(this);
  FMenuItems = std::make_unique<TMenuItems>();
  TMenuItems& m = *FMenuItems;
  m.Undo = FMenu->addAction(QStringLiteral("&Undo"));
  m.Undo->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_Z));
  FMenu->addSeparator();
  m.Copy = FMenu->addAction(QStringLiteral("&Copy"));
  m.Copy->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_C));
  m.Cut = FMenu->addAction(QStringLiteral("Cut"));
  m.Cut->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_X));
  m.Paste = FMenu->addAction(QStringLiteral("&Paste"));
  m.Paste->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_V));
  m.PasteAsSubSystem = FMenu->addAction(QStringLiteral("Paste as &subsystem"));
  m.Delete = FMenu->addAction(QStringLiteral("&Delete"));
  m.Delete->setShortcut(QKeySequence(Qt::Key_Delete));
  connect(m.Delete, &QAction::triggered, this, [this] { DeleteSelected(); });
  // The block's own settings dialog, through the owner ("func"), for the avatar under
  // the mouse when the menu opened.
  m.Settings = FMenu->addAction(QStringLiteral("Settings..."));
  connect(m.Settings, &QAction::triggered, this, [this] {
    // The avatar is read when the item is triggered, not when the menu is built, so one menu
    // serves all blocks.
    if (FHovered.IsNil()) return;
    TGenerator g;
    g.Call("func", "U", FHovered);
    Execute(g.Text());
    SetHoveredAvatar(TUUID(TUUID::Nil));
  });
  // Below it an item of no command of its own.
  auto* settings = new QMenu(FMenu);
  settings->addAction(QStringLiteral("Toggle enable code generation"))
      ->setObjectName(QStringLiteral("MenuItemToggleEnableCodeGeneration1"));
  // With a sub-menu attached, Qt only opens that on a click and does not trigger the item; the
  // filter made on the next line brings the command back.
  m.Settings->setMenu(settings);
  new TClickableSubMenuItem(FMenu, m.Settings);
  FMenu->addSeparator();
  m.WireEdit = FMenu->addAction(QStringLiteral("&Wire propertys"));
  connect(m.WireEdit, &QAction::triggered, this, [this] { SetWireEditMode(); });
  FMenu->addSeparator();
  m.Grid = FMenu->addAction(QStringLiteral("&Grid..."));
  m.Refresh = FMenu->addAction(QStringLiteral("&Refresh"));
  connect(m.Refresh, &QAction::triggered, this, [this] { Refresh(); });
  FMenu->addSeparator();
  m.CopyRemoteAvatar = FMenu->addAction(QStringLiteral("Copy remote avatar to clipboard"));
  QMenu* debug = FMenu->addMenu(QStringLiteral("Debug"));
  connect(debug->addAction(QStringLiteral("Avatar...")), &QAction::triggered, this, [this] {
    if (FHovered.IsNil()) return;
    ShowText(QStringLiteral("Avatar"), QString::fromStdString(SourceOf(FHovered)));
  });
  connect(debug->addAction(QStringLiteral("_G...")), &QAction::triggered, this, [this] { ShowGlobals(); });
  connect(debug->addAction(QStringLiteral("BlockInfos...")), &QAction::triggered, this, [this] { ShowBlockInfos(); });
  connect(debug->addAction(QStringLiteral("Summary...")), &QAction::triggered, this,
          [this] { ShowText(QStringLiteral("Summary"), SummaryText()); });
  connect(m.Copy, &QAction::triggered, this, [this] { Copy(); });
  connect(m.Cut, &QAction::triggered, this, [this] { Cut(); });
  connect(m.Paste, &QAction::triggered, this, [this] { Paste(); });
  connect(m.PasteAsSubSystem, &QAction::triggered, this, [this] { PasteAsSubSystem(); });
  connect(m.Grid, &QAction::triggered, this, [this] { EditGrid(*this); });
  connect(m.CopyRemoteAvatar, &QAction::triggered, this, [this] { CopyRemoteAvatar(); });
  // Shortcuts are shown only: the keys reach the frame or the owner windows directly.
  for (QAction* action : FMenu->actions()) action->setShortcutContext(Qt::WidgetShortcut);
}

QString TFrameDiagram::SummaryText() const {
  QStringList lines{QStringLiteral("--AvatarPool")};
  if (FAvatars)
    for (int i = 0; i < FAvatars->Count(); ++i)
      lines << QStringLiteral("  ") + QString::fromStdString(FAvatars->Get(i)->ToText());
  lines << QStringLiteral("--WirePool");
  for (int i = 0; i < FWires->Count(); ++i) {
    const TWirePool::TRoot* root = FWires->Get(i);
    // Each root is indented by two spaces and its entries by four, so the text shows which wire
    // they belong to.
    lines << QStringLiteral("  ") + QString::fromStdString(root->ToText());
    for (int j = 0; j < root->Count(); ++j) lines << QStringLiteral("    ") + QString::fromStdString(root->Get(j)->ToText());
  }
  return lines.join(QLatin1Char('\n'));
}

void TFrameDiagram::ShowText(const QString& title, const QString& text) {
  QDialog dialog(this);
  dialog.setWindowTitle(title);
  auto* layout = new QVBoxLayout(&dialog);
  auto* editor = new QPlainTextEdit(&dialog);
  editor->setReadOnly(true);
  editor->setPlainText(text);
  editor->setObjectName(QStringLiteral("Text"));
  layout->addWidget(editor);
  auto* buttons = new QDialogButtonBox(QDialogButtonBox::Close, &dialog);
  // Close has the reject role in Qt's button box, so it is rejected and not accepted that has to
  // end the dialog.
  connect(buttons, &QDialogButtonBox::rejected, &dialog, &QDialog::reject);
  layout->addWidget(buttons);
  dialog.resize(600, 400);
  ExecModal(dialog);
}

void TFrameDiagram::ShowGlobals() {
  if (!FScript) return;
  try {
    FramesServices::ShowValueBrowser(this, FScript->Lua(), true, QString(), 100, 5);
  } catch (const TError& e) {
    Services::ErrorDisplay().ShowError(e);
  }
}

void TFrameDiagram::ShowBlockInfos() {
  if (!FScript || FBlockInfos.Count() == 0) return;
  lua_State* L = FScript->State();
  // The stack height is noted so that both ways out can restore it, whatever has been pushed by
  // then.
  const int top = lua_gettop(L);
  try {
    // lua_checkstack reports a lack of room by returning 0 instead of raising a Lua error, so it
    // is turned into an exception that the handler below can show.
    if (!lua_checkstack(L, 8)) throw TError("Frames\\DiagramFrm", __LINE__, "Lua stack overflow");
    // The table stays on the Lua stack while the browser is open and is dropped only after it
    // returns.
    FBlockInfos.PushTable(L);
    FramesServices::ShowValueBrowser(this, FScript->Lua(), false, QString(), 100, 5);
  } catch (const TError& e) {
    // The stack is restored before the error is shown, so a half-built table is gone by the time
    // the display runs.
    lua_settop(L, top);
    Services::ErrorDisplay().ShowError(e);
    return;
  }
  lua_settop(L, top);
}

QMenu* TFrameDiagram::PopupMenu() {
  if (!FMenu) BuildPopupMenu();
  // Selection, lock and clipboard may have changed since the last opening, so the states are
  // renewed on each call. The menu stays the property of the frame.
  UpdatePopupMenu();
  return FMenu;
}

void TFrameDiagram::UpdatePopupMenu() {
  if (!FMenu) BuildPopupMenu();
  TMenuItems& m = *FMenuItems;
  m.Undo->setEnabled(CanUndo());
  m.Delete->setEnabled(CanDelete());
  m.WireEdit->setEnabled(!FSelected.IsEmpty());
  m.Copy->setEnabled(CanCopy());
  m.Cut->setEnabled(CanCut());
  // Both paste items look at the clipboard as it is now, through ClipboardHasDiagram; on a locked
  // frame they are disabled without reading it.
  m.Paste->setEnabled(CanPaste());
  m.PasteAsSubSystem->setEnabled(CanPasteAsSubSystem());
  m.CopyRemoteAvatar->setEnabled(FAvatars != nullptr);
  // Visibility is separate from the enabled state: on a frame that is not editable these three
  // vanish even if CanCopy or CanPaste is true, while the other items stay visible.
  for (QAction* action : {m.Copy, m.Paste, m.PasteAsSubSystem}) action->setVisible(FEditable);
}
