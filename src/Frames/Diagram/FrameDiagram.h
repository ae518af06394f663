#pragma once
// TFrameDiagram: the frame that shows one model level as a diagram: block pictures
// (avatars) drawn by their own Lua code, joined by wires, with the grid, the drag
// handles of the avatar under the mouse and the highlight of the pin under it.
//
// The frame owns no model data. Its owner binds it once (SetModel) to the level's
// avatar pool, its wire-attribute pool and a TSarvo, the owner's script gateway through
// which every change of the model leaves the frame as a short Lua text. Inside, the
// frame keeps a private, restricted script state (TDiagramScript) with one avatar object
// per block; a timer refreshes block infos, wires and the picture from it.
//
// Painting runs in two layers: Render draws background, grids and avatars (the scripts
// run here, and only here) into a back image; the paint event puts the back image on
// the screen and draws the cheap layer over it: handles and wires. Mouse moves only
// repaint the cheap layer. Render keeps what each avatar drew (TDiagramScript::DrawKept,
// DiagramPictures.h): an avatar's script runs again only when something it draws from
// changed (its source, its rectangle or flags or any other it read, the run state, the
// canvas); otherwise its recorded picture is replayed, moved by the scroll. Refresh
// forgets the kept pictures, so every avatar draws anew. When every picture would be
// replayed, the back image is kept: a refresh with nothing changed paints nothing into
// it, and a vertical scroll moves its rows and paints only the rows it uncovers. The
// block infos keep each block's pins the same way, and the wires are built again only
// when the infos changed. Hit tests go to the model: TAvatarPool::AvatarAt and
// TBlockInfos::PinAt, in diagram coordinates (widget point minus view offset).
//
// Editing: every mouse and key event goes to the current mode (DiagramModes.h), or to
// the select-and-move mode when none is set; the frame itself only routes events, keeps
// the feedback (hover, highlight, rubber band, the wire being drawn) and offers the
// commands the modes and the pop-up menu use. The diagram's keys (Esc, Del, the look
// keys B R Z T I and 1 to 9, W) act only while the paint box has the focus, and are
// consumed there.
//
// The hovered avatar and the highlighted pin are held by UUID: a refresh may take
// avatars out of the pool, so no pointer to one outlives a call.
//
// Failures follow one rule: a failing script call is shown once; a failure of the whole
// state (its chunk, onDraw, the block-infos entry point) discards the state, after which
// the frame draws background and grid only. One avatar whose pins fail loses only its
// pins, with one console line naming its block. One avatar that cannot be drawn (it
// runs into a limit, exhausts the memory, or even its fallback drawing fails) is drawn
// as a marked placeholder, a red-framed box with its name over its rectangle, whose
// error is the paint box's tool tip while the mouse is over it; the others draw as usual.

#include "Avatar/Avatar.h"
#include "Core/UUID.h"
#include "Frames/Diagram/BlockInfos.h"

#include <QFrame>
#include <QImage>
#include <QPoint>
#include <QRect>
#include <QString>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

class QAction;
class QCursor;
class QLabel;
class QMenu;
class QRubberBand;
class QScrollBar;
class QTimer;
class TElidedLabel;
class TDiagramScript;
class TDraw;
class TDrawBands;
class TWireAttributePool;
class TWirePool;

class TFrameDiagram : public QFrame {
  Q_OBJECT

public:
  // The owner's script gateway.
  class TSarvo {
  public:
    virtual ~TSarvo() = default;
    // Runs the text in the owner's script state; result is its result as text.
    virtual void Execute(const std::string& script, std::string& result) = 0;
  };

  // A mouse event on the diagram: the point in diagram coordinates (paint-box point
  // minus the view offset) and in paint-box coordinates.
  struct TMouse {
    QPoint Point;
    QPoint Widget;
    Qt::MouseButton Button = Qt::NoButton;
    Qt::KeyboardModifiers Modifiers;
    bool Held = false;  // a button is down (moves)
  };

  // An editing mode: the frame hands every mouse and key event to the current mode and
  // shows its hint in status panel 2; without a mode the select-and-move mode takes the
  // events. A mode holds the model by UUID only (a refresh can take avatars away).
  class TMode {
  public:
    virtual ~TMode() = default;
    // The HTML hint.
    virtual QString GetHint() const { return {}; }
    virtual void MouseDown(TFrameDiagram&, const TMouse&) {}
    virtual void MouseMove(TFrameDiagram&, const TMouse&) {}
    virtual void MouseUp(TFrameDiagram&, const TMouse&) {}
    virtual void DblClick(TFrameDiagram&, const TMouse&) {}
    // True when the key was used.
    virtual bool Key(TFrameDiagram&, int /*key*/, Qt::KeyboardModifiers) { return false; }
    // Ends what the mode holds (Esc, locking, another mode).
    virtual void Cancel(TFrameDiagram&) {}
  };
  class TModeSelect;
  class TModeBlockDelete;
  class TModeWireAdd;
  class TModeWireEdit;
  class TModeWireDelete;

  // The pin hit test's result: kind 0 none, 1 input pin, 2 output pin.
  struct TPositionToPinResult {
    int Kind = 0;
    TUUID Pin{TUUID::Nil};
    std::string Name;
    std::string Signal;
    int Index = 0;  // 1-based in its list
    std::uint32_t TypeMask = 0;
    std::int32_t Limit = NoLimit;
    std::string Class;
    TUUID Block{TUUID::Nil};
    std::string BlockName;
  };
  static constexpr std::int32_t NoLimit = std::int32_t(0x80000001);

  // A question before an input is connected to a source of another class or of types
  // the input does not accept.
  struct TConnectQuestion {
    bool ClassDifferent = false;  // else the types
    std::string InputName, InputClass, SourceName, SourceClass;
    std::uint32_t InputMask = 0, SourceMask = 0;
  };
  using TConnectAsker = std::function<bool(const TConnectQuestion&)>;

  // The pin last clicked: its wire is the one the look keys and the wire entries act on.
  struct TSelected {
    TUUID Pin{TUUID::Nil};
    TUUID Block{TUUID::Nil};
    std::string Signal;
    bool IsEmpty() const { return Pin.IsNil(); }
  };

  // The pin under the mouse (probing of signals).
  struct THoverOverPin {
    int Kind = 0;
    QPoint Point;
    std::string Name;
    std::string Signal;
  };

  // The status panels.
  enum TPanel { PanelMouse = 0, PanelPin = 1, PanelHint = 2, PanelCount = 3, PanelTime = 4, PanelEmpty = 5 };

  explicit TFrameDiagram(QWidget* parent = nullptr);
  ~TFrameDiagram() override;

  // Binds the level once and attaches every avatar with the source the TSarvo gives
  // (an empty source removes the avatar from the pool). The frame owns the TSarvo from
  // here on.
  void SetModel(bool editable, TAvatarPool* avatars, TSarvo* sarvo, TWireAttributePool* wireAttributes);
  // Stops the timer and drops the pool and the TSarvo (the owner is closing).
  void Unbind();
  void ReloadAvatar(const TUUID& uuid);
  void AttachAvatar(const TUUID& uuid, const std::string& source);
  void DetachAvatar(const TUUID& uuid);

  // The refresh step: block infos, wires, render, blit (nothing while a mouse button
  // is held on the diagram).
  void TimerTimer();
  void Refresh();
  // The Debug items "_G..." and "BlockInfos...": the value browser over the script
  // state's globals, and over the block infos as a table (block UUID text -> name,
  // inputs, outputs). Nothing without a script state (or without block infos).
  void ShowGlobals();
  void ShowBlockInfos();
  void UpdateBlockInfos();
  void UpdateWires();
  void Render();
  void Blit();
  // Draws avatars and wires unscrolled onto the painter, every avatar script running
  // (nothing kept is used); bounds gets the extent of what was drawn. Nothing without a
  // script state.
  void PaintToCanvas(QPainter& painter, TRect& bounds);

  bool IsModified() const { return FModified; }
  void SetModified(bool modified) { FModified = modified; }
  bool IsLocked() const { return FLocked; }
  void SetLocked(bool locked);
  void ToggleLocked() { SetLocked(!FLocked); }
  // Bits 31..24 position step x, 23..16 position step y, 15..8 size step x, 7..0 size
  // step y.
  std::uint32_t GetGrid() const;
  void SetGrid(std::uint32_t grid);
  // The current mode (owned), or none: the old mode is cancelled and deleted.
  void SetMode(std::unique_ptr<TMode> mode);
  // Opens the wire dialog on the signal's look (a new one with the defaults when the
  // signal has none); EditWireRequested tells the owner first. After "&Ok" the look is
  // kept, the frame is modified and a changed name goes to the owner as
  // signalEdit(old, new); the attribute takes the new name when the owner answers
  // "true". True after "&Ok"; false for an empty signal.
  bool EditWire(const std::string& signal);
  TMode* EditMode() const { return FMode.get(); }
  // The owners' tool-bar commands; nothing while locked.
  void SetEditMode();
  void SetBlockDeleteMode();
  void SetWireAddMode();
  void SetWireEditMode();
  void SetWireDeleteMode();
  bool CanSetEditMode() const { return !FLocked; }
  bool CanSetBlockDeleteMode() const { return !FLocked; }
  bool CanSetWireAddMode() const { return !FLocked; }
  bool CanSetWireEditMode() const { return !FLocked; }
  bool CanSetWireDeleteMode() const { return !FLocked; }
  bool IsEditMode() const { return !FMode; }
  bool IsBlockDeleteMode() const;
  bool IsWireAddMode() const;
  bool IsWireEditMode() const;
  bool IsWireDeleteMode() const;
  // The undo list stays empty: never.
  bool CanUndo() const { return false; }
  bool CanCopy() const;
  bool CanCut() const { return !FLocked && CanCopy(); }
  bool CanDelete() const { return !FLocked && CanCopy(); }

  // Hit tests in diagram coordinates.
  TAvatar* AvatarAt(int x, int y) const;
  TPositionToPinResult PinAt(int x, int y) const;
  // The first free place of width x height for a new block, searched on diagonals from
  // the origin in the steps given; avatars of 5 times the area or more (frames,
  // backgrounds) never block a place. Steps below 1 count as 1.
  TRect FindFreePlace(int stepX, int stepY, int originX, int originY, int marginX, int marginY, int width,
                      int height) const;
  static int Snap(int step, int value);
  // Grid step i: 0 position x, 1 position y, 2 size x, 3 size y.
  int GridStep(int i) const { return FGrid[i]; }

  // What the modes act through.
  // Runs a text through the TSarvo; a failure is shown and gives false.
  bool Execute(const std::string& script, std::string* result = nullptr);
  // Block infos, render, wires, blit.
  void UpdateAll();
  const TSelected& Selected() const { return FSelected; }
  void SetSelected(const TSelected& selected) { FSelected = selected; FSelectedPin = selected.Pin; }
  void ClearSelected() { SetSelected({}); }
  const THoverOverPin& HoverOverPin() const { return FHoverOverPin; }
  void SetHighlightedPin(const TUUID& pin);
  void SetHoveredAvatar(const TUUID& avatar);
  void SetPanelText(int panel, const QString& text);
  // The number of inputs the signal feeds in the wire pool (0 without a wire).
  int DestinationCount(const std::string& signal) const;
  // A signal name not yet in use on this level, made from the wish.
  std::string MakeUniqueSignal(const std::string& wish) const;
  // "&Delete" and the Del key: the selected blocks, after the owner's question, and
  // the wire of the selected pin.
  void DeleteSelected();
  // The look keys: route type (0 Bezier, 1 Rubberband, 2 Zee, 3 Taged, 255 Invisible)
  // or width of the selected pin's signal. False without such a signal or when locked.
  bool SetSelectedWireType(int type);
  bool SetSelectedWireWidth(int width);
  // True when the connection goes ahead: the asker set by the owner, or the class or
  // type warning ("&Accept" goes ahead, "&Cancel" refuses).
  bool AskConnect(const TConnectQuestion& question);
  void SetConnectAsker(TConnectAsker asker) { FConnectAsker = std::move(asker); }
  // The rubber band in diagram coordinates (empty: hidden).
  void ShowRubberBand(const QRect& rect);
  QRect RubberBand() const { return FRubberBandRect; }
  // The wire being drawn: from the source pin to the mouse (diagram coordinates);
  // a nil pin hides it.
  void SetDrawnWire(const TUUID& sourcePin, QPoint to);
  const TUUID& DrawnWireSource() const { return FDrawnWireFrom; }
  // The handle mask of an avatar (0x1FF, then onGetDragInfo; 0 while locked).
  unsigned DragInfo(const TUUID& avatar, bool quiet = false);
  void SetHandleMask(unsigned mask) { FHandleMask = mask; }
  void SetCursorShape(const QCursor& cursor);
  // The pop-up menu as it would show now (the owner may add entries); enabled states set.
  QMenu* PopupMenu();
  void UpdatePopupMenu();
  // The pools as text: "--AvatarPool", the avatars, "--WirePool", the wires (Debug).
  QString SummaryText() const;
  // Esc: no mode, nothing selected.
  void CancelAll();
  // A key on the diagram (it has the focus); true when used.
  bool KeyAction(int key, Qt::KeyboardModifiers modifiers);

  // The clipboard (FrameDiagramClipboard.cpp). Copy and Cut end any edit mode, put the
  // selected avatars' placements on the clipboard and deselect all; Cut also flags them
  // and keeps the hash of the clipboard text, so that the flags expire as soon as
  // something else is put on the clipboard (CheckCutExpiry: on the clipboard's change
  // signal, and owners may call it on idle). Paste and
  // PasteAsSubSystem hand the work to the owner ("paste()", "pasteAsSubSystem()"),
  // which reads the text with ReadDiagramClipboard and ReadDiagramPasteTable. Cut and
  // the pastes do nothing while the frame is locked.
  void Copy();
  void Cut();
  void Paste();
  void PasteAsSubSystem();
  bool CanPaste() const;
  bool CanPasteAsSubSystem() const;
  bool ClipboardHasDiagram() const;
  void ClearCutMarks();
  void CheckCutExpiry();
  std::uint64_t CutHash() const { return FCutHash; }
  // "Copy remote avatar to clipboard": a stand-alone Lua text of the level's avatars.
  void CopyRemoteAvatar();

  // Where the avatars' shared modules (avatarBase) lie: a package.path text. Set before
  // SetModel; the default is the Lua folder of the program's resources.
  void SetPackagePath(const std::string& path) { FPackagePath = path; }

  // Scrolling: the view offset (-10 x the scroll bar positions).
  QPoint ViewOffset() const { return FOffset; }
  void ScrollTo(int x, int y);

  // What the frame shows, for owners and tests.
  bool HasScript() const { return FScript != nullptr; }
  TDiagramScript* Script() const { return FScript.get(); }
  const TBlockInfos& BlockInfos() const { return FBlockInfos; }
  const TWirePool& Wires() const { return *FWires; }
  TAvatarPool* Avatars() const { return FAvatars; }
  TDraw& Draw() { return *FDraw; }
  QString PanelText(int panel) const;
  QTimer* Timer() const { return FTimer; }
  QWidget* PaintBox() const;
  const QImage& BackImage() const { return FBack; }
  const TUUID& HoveredAvatar() const { return FHovered; }
  const TUUID& HighlightedPin() const { return FHighlightedPin; }
  unsigned HandleMask() const { return FHandleMask; }
  int LastDrawCount() const { return FDrawCount; }
  // The avatars the last render drew as placeholders, in drawing order.
  struct TFailedAvatar {
    TUUID Uuid{TUUID::Nil};
    QString Name;
    QString Message;
  };
  const std::vector<TFailedAvatar>& FailedAvatars() const { return FFailed; }
  // Whether Render rasterises the back image in bands on several threads (the default)
  // or with one painter on this thread; the picture is the same.
  void SetBandedRendering(bool banded) { FBanded = banded; }
  bool IsBandedRendering() const { return FBanded; }

  // The mouse over the diagram at a paint-box point: hover, pin highlight, the mouse and
  // pin panels, and a repaint of the cheap layer when something changed.
  void MouseMoveAt(QPoint point);
  // A press or release on the diagram (no refresh runs while a button is held).
  void MouseButton(bool down);
  // The mouse events of the paint box, handed to the current mode.
  void PaintBoxMouseDown(QPoint widget, Qt::MouseButton button, Qt::KeyboardModifiers modifiers);
  void PaintBoxMouseMove(QPoint widget, Qt::MouseButtons buttons, Qt::KeyboardModifiers modifiers);
  void PaintBoxMouseUp(QPoint widget, Qt::MouseButton button, Qt::KeyboardModifiers modifiers);
  void PaintBoxDblClick(QPoint widget, Qt::MouseButton button, Qt::KeyboardModifiers modifiers);
  void PaintBoxMouseLeave();
  // The composition of back image, handles and wires onto a painter.
  void PaintComposition(QPainter& painter);

signals:
  // The wire dialog is asked for (the owner opens it).
  void EditWireRequested(const QString& signal);

protected:
  void wheelEvent(QWheelEvent* event) override;

private:
  class TPaintBox;
  friend class TPaintBox;

  void ScrollBarXYChange();
  void PutOnClipboard(bool cut);
  void WatchClipboard();
  void RunPaste(const char* call);
  TMouse MakeMouse(QPoint widget, Qt::MouseButton button, Qt::KeyboardModifiers modifiers) const;
  TMode& CurrentMode();
  void BuildPopupMenu();
  void ShowText(const QString& title, const QString& text);
  void Discard();
  void PaintFailedAvatars(QPainter& painter, QPoint offset);
  void UpdateFailedHint();
  void ShowFailure(const std::exception& error, const std::string& line);
  std::string SourceOf(const TUUID& uuid);

  // Children.
  TPaintBox* FPaintBox = nullptr;
  QScrollBar* FScrollBarX = nullptr;
  QScrollBar* FScrollBarY = nullptr;
  TElidedLabel* FPanels[6] = {};
  QTimer* FTimer = nullptr;

  TAvatarPool* FAvatars = nullptr;
  TWireAttributePool* FWireAttributes = nullptr;
  std::unique_ptr<TSarvo> FSarvo;
  std::unique_ptr<TDraw> FDraw;
  // Renders the back image on several threads while the avatar scripts run.
  std::unique_ptr<TDrawBands> FBands;
  bool FBanded = true;
  std::unique_ptr<TDiagramScript> FScript;
  std::unique_ptr<TWirePool> FWires;
  std::unique_ptr<TMode> FMode;
  std::unique_ptr<TMode> FSelectMode;
  TSelected FSelected;
  THoverOverPin FHoverOverPin;
  QRubberBand* FRubberBand = nullptr;
  QRect FRubberBandRect;
  TUUID FDrawnWireFrom{TUUID::Nil};
  QPoint FDrawnWireTo;
  QMenu* FMenu = nullptr;
  TConnectAsker FConnectAsker;
  struct TMenuItems {
    QAction* Undo = nullptr;
    QAction* Copy = nullptr;
    QAction* Cut = nullptr;
    QAction* Paste = nullptr;
    QAction* PasteAsSubSystem = nullptr;
    QAction* Delete = nullptr;
    QAction* Settings = nullptr;
    QAction* WireEdit = nullptr;
    QAction* Grid = nullptr;
    QAction* Refresh = nullptr;
    QAction* CopyRemoteAvatar = nullptr;
  };
  std::unique_ptr<TMenuItems> FMenuItems;
  TBlockInfos FBlockInfos;
  QImage FBack;
  // What the back image shows while FBackKept: the offset and grid steps it was painted
  // with, after a paint that every avatar replayed or drew and kept.
  bool FBackKept = false;
  QPoint FBackOffset;
  int FBackGrid[2] = {0, 0};
  bool FWiresStale = true;  // the infos changed since the wires were built
  std::string FPackagePath;
  QPoint FOffset;
  bool FEditable = true;
  bool FModified = false;
  bool FLocked = false;
  bool FButtonDown = false;
  int FGrid[4] = {1, 1, 1, 1};
  std::uint32_t FGridSet = 0x01010101;  // the word SetGrid was given
  int FDrawCount = 0;
  std::vector<TFailedAvatar> FFailed;
  std::uint64_t FCutHash = 0;
  unsigned FHandleMask = 0x1FF;
  TUUID FHovered{TUUID::Nil};
  TUUID FHighlightedPin{TUUID::Nil};
  TUUID FSelectedPin{TUUID::Nil};
  QPoint FMouse;
};
