#pragma once
// TFrameGUI: the frame that Lua scripts fill with controls while the program runs. A
// host window embeds one and lends it to a Lua state through the gui library; the
// script adds controls one after another and the frame places each below the previous
// one (or inside the last container), names it, keeps it in its component list and
// connects its events to the script's handler tables.
//
// Every control the frame builds is a child of the scroll box's content; a paint box
// under the controls carries the background, the grid and the layout overlay.
//
// Lifetime rules that keep scripts from crashing the program:
// - removing a component (Clear, Remove) takes it out of the list and out of every
//   name look-up at once, hides it and frees it later from the event loop, so that a
//   handler may remove its own control;
// - a handler binding remembers whether its Lua state is still open (a token that the
//   state's closing clears); no event is dispatched into a closed state;
// - caption labels are only pointed to through QPointer.

#include "Frames/GUI/GUIControls.h"

#include <QPointer>
#include <QWidget>

#include <functional>
#include <memory>
#include <string>
#include <vector>

class QScrollArea;
class QPainter;
struct lua_State;
class TFrameGUI;
class TChart2;
class TXYSlider;
class TSurface;
class TAdvTreeComboBox;
class TGUICodeEditor;

// Alignments of controls inside the scroll box, as the class library numbers them.
enum TGUIAlign { alNone = 0, alTop = 1, alBottom = 2, alLeft = 3, alRight = 4, alClient = 5, alCustom = 6 };

// The events a control raises to Lua (bits of the control's event set).
enum TGUIEvent : unsigned {
  evEnter = 1u << 0, evExit = 1u << 1, evClick = 1u << 2, evChange = 1u << 3, evKey = 1u << 4,
  evKeyIP = 1u << 5, evTimer = 1u << 6
};

// Where the pin editors of a generic block come from: the block windows register a
// maker; without one (headless, or before the block windows exist) the pin-editor
// adders fail with "Pin editors are not available here".
class TGUIPinEditorMaker {
 public:
  virtual ~TGUIPinEditorMaker() = default;
  // A new pin edit frame for the block's input (input true) or output pins, with the
  // new-pin types and option bits.
  virtual QWidget* MakePinEditor(QWidget* parent, void* block, bool input, std::uint32_t newPinTypes,
                                 std::uint8_t options) = 0;
};

// A window that holds a GUI frame and keeps extra width beside it (the generic block
// window's pin panel).
class TGUIHostForm {
 public:
  virtual ~TGUIHostForm() = default;
  virtual int PinPanelWidth() const = 0;
};

// The alignment of a control inside the scroll box (alNone unless an adder set one).
int GUIAlignOf(const QObject* control);
void GUISetAlign(QObject* control, int align);
// The class library's file-name mask ("*", "?", "[a-z]", "[!x]"), case ignored;
// malformed is set for a mask with an open bracket (which then matches nothing).
bool GUIMaskMatches(const QString& mask, const QString& name, bool& malformed);

// True for controls that are windows of their own in the class library (they can take
// the focus and hold a value); false for labels, pictures, shapes, lines, containers,
// surfaces and the paint box.
bool GUIIsWindowed(const QObject* control);

namespace GUIServices {
TGUIPinEditorMaker* PinEditorMaker();
// Registers a maker (null: none); the caller keeps ownership.
void SetPinEditorMaker(TGUIPinEditorMaker* maker);
}  // namespace GUIServices

class TFrameGUI : public QWidget {
  Q_OBJECT
 public:
  class THandler;

  // The pixel height of the frame's font; a zoom scales it.
  static constexpr int FontPixelSize = 11;
  explicit TFrameGUI(QWidget* owner = nullptr);
  ~TFrameGUI() override;

  QScrollArea* ScrollBox() const { return FScrollBox; }
  // The widget inside the scroll box that holds the controls (the parent of every
  // control the frame builds).
  QWidget* Content() const { return FContent; }
  QWidget* PaintBox() const { return FPaintBox; }

  // Building.
  // Raises TError when the name is no Lua name (the empty name passes) or is taken.
  void CheckName(const std::string& name) const;
  QWidget* AddControl(QWidget* control);
  // Names a component the frame made, marks it as the frame's own and enters it in the
  // name index (the adders; every name look-up finds only such components).
  void Own(QObject* component, const std::string& name);
  QObject* AddComponent(QObject* component);
  TGUIRect GetFreeRect() const;
  TGUIRect GetUsedRect() const;
  // The components in the order they were added (removed ones are gone).
  std::vector<QObject*> Components() const;
  // How many components the list holds (at once, nothing else done).
  std::size_t ComponentCount() const { return FComponents.size(); }

  // Bulk operations.
  void Clear();
  int Remove(const std::string& mask);
  int Update(const std::string& mask, bool async);
  void UpdateBegin();
  void UpdateEnd();

  // Host window and appearance.
  void SetSize(int width, int height);
  void SetResizeParent(bool on) { FResizeParent = on; }
  bool ResizeParent() const { return FResizeParent; }
  void SetBackground(TColor color);
  TColor Background() const { return FBackground; }
  void SetGridHidden(bool hidden);
  bool GridHidden() const { return FGridHidden; }
  void SetGridSize(int pixels);
  int GridSize() const { return FGridSize; }
  void SetShowFreeRect(bool on);
  bool ShowFreeRect() const { return FShowFreeRect; }
  QWidget* FirstFocusableControl() const;

  // Look-up.
  void AddPinEditor(const std::string& name, QWidget* pinEditor);
  QWidget* FindPinEditor(const std::string& name) const;
  // A component the frame made, by name (compared without regard to case); none for
  // removed components and for controls loaded from form text.
  QObject* FindComponent(const std::string& name) const;
  // The pin editor of that name, else the component of that name (what scripts reach).
  // A control found here may be changed by the caller: the layout looks at it again.
  QObject* FindControl(const std::string& name) const;
  // Notes that the caller changed the component (the layout looks at it again).
  void Touch(QObject* component) const;
  static std::string GetValuePropertyName(const QObject* component, const std::string& name, int luaType);

  // Text width of an Info box's label (its widest line), -1 for other controls.
  int InfoTextWidth(const QWidget* control) const;

  // Adders (one per class a script can add). Each returns the control it built (none
  // for Container and Line) and raises TError for a refused name.
  QWidget* AddButton(const std::string& name, const QString& caption);
  QWidget* AddChart(const std::string& name);
  QWidget* AddCheckBox(const std::string& name, const QString& caption);
  QWidget* AddCheckListBox(const std::string& name, const QString& caption, const QString& items);
  QWidget* AddColorBox(const std::string& name, const QString& caption);
  QWidget* AddComboBox(const std::string& name, const QString& caption, const QString& items);
  void AddContainer(int x, int y, int width, int height);
  QWidget* AddEdit(const std::string& name, const QString& caption);
  QWidget* AddEditIP(const std::string& name, const QString& caption, const QString& mask);
  QWidget* AddEditCOM(const std::string& name, const QString& caption, const QString& mask);
  QWidget* AddGrid(const std::string& name, const QString& caption);
  QWidget* AddHTMLButton(const std::string& name, const std::string& caption);
  QWidget* AddHTMLCheckBox(const std::string& name, const std::string& caption);
  QWidget* AddHTMLInfo(const std::string& name, const QString& caption, const std::string& text);
  QWidget* AddHTMLLabel(const std::string& name, const std::string& text);
  QWidget* AddHTMLRadioButton(const std::string& name, const std::string& caption);
  QWidget* AddImage(const std::string& name);
  QWidget* AddInfo(const std::string& name, const QString& caption, const QString& text);
  QWidget* AddInputPinEditor(const std::string& name, void* block, std::uint8_t options, std::uint32_t types);
  QWidget* AddOutputPinEditor(const std::string& name, void* block, std::uint8_t options, std::uint32_t types);
  QWidget* AddLabel(const std::string& name, const QString& caption);
  void AddLine();
  QWidget* AddListBox(const std::string& name, const QString& caption, const QString& items);
  QWidget* AddLuaEditor(const std::string& name);
  QWidget* AddJavaScriptEditor(const std::string& name);
  QWidget* AddMemo(const std::string& name, const QString& caption);
  QWidget* AddRadioButton(const std::string& name, const QString& caption);
  QWidget* AddRadioGroup(const std::string& name, const QString& caption, const QString& items);
  QWidget* AddScrollBar(const std::string& name);
  QWidget* AddShape(const std::string& name, const QString& caption);
  QWidget* AddSurface(const std::string& name);
  QObject* AddTimer(const std::string& name);
  QWidget* AddTrackBar(const std::string& name);
  QWidget* AddXYSlider(const std::string& name, const QString& caption);

  // The Lua object of a control (a surface's), or nothing: the number of values pushed.
  static int PushControlObject(QObject* control, lua_State* L);
  // The class templates of the GUI code wizard, each with a sample component owned by
  // the owner (the list's objects).
  static std::vector<std::pair<QString, QObject*>> ClassTemplates(QObject* owner);

  // Events.
  // Binds the control to the handler table at handlersIndex with the self table at
  // selfIndex of L (both stay on the stack); replaces an earlier binding.
  void SetEventHandler(QObject* control, lua_State* L, int selfIndex, int handlersIndex);
  bool HasEventHandler(QObject* control) const;
  // Connects the dispatchers of the events in the set to the control.
  void ConnectEvents(QObject* control, unsigned events);
  const std::string& LastActiveName() const { return FLastActive; }
  QWidget* GetLastActiveControl() const;
  // Raised by the dispatchers (the control is the sender).
  void OnEnter(QObject* control);
  void OnExit(QObject* control);
  void OnClick(QObject* control);
  void OnChange(QObject* control);
  // Returns the key code after the restraint (0 when the character was discarded).
  int OnKeyPress(QObject* control, int key);
  int OnKeyPressIP(QObject* control, int key);
  void OnTimer(QObject* control);

  // Form text and control values.
  void LoadFormText(const std::string& text);
  void LoadFormFile(const QString& fileName);

  // Published handlers.
  void FrameResize();
  void ScrollBoxResize();
  void PaintBoxPaint(QPainter& painter);

 protected:
  void resizeEvent(QResizeEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  friend class TGUIContent;
  struct TLayout;
  // Drops the layout caches: the next request computes from the component list again.
  void InvalidateLayout() const;
  // Checks the controls looked up since the caches were made; a changed one drops them.
  void CheckTouched() const;
  // Folds the components added since, up to the entry upTo, into the cached free and used
  // rectangles.
  void CommitFolds(std::size_t upTo) const;
  void UsedStep(TGUIRect& r, const QWidget* control) const;
  void ScheduleFlush() const;
  void FlushLayout();
  // Places one control by its alignment on the running edges; false for unaligned ones.
  bool AlignStep(QWidget* control);
  void PlaceClients();
  QLabel* MakeCaptionLabel(const std::string& name, const QString& caption, int left, int top);
  // The control placed at (left, top) of the free rectangle, named, added.
  void Place(QWidget* control, const std::string& name, int left, int top);
  void Realign();
  void Dispatch(QObject* control, const char* event, const char* context, int* key, bool remember);
  void Forget(QObject* component);
  void RemoveAt(std::size_t index);
  QObject* ControlOf(QObject* watched) const;

  QScrollArea* FScrollBox;
  QWidget* FContent;
  QWidget* FPaintBox;
  TColor FBackground = clDefault;
  std::vector<QPointer<QObject>> FComponents;
  bool FGridHidden = true;
  int FGridSize = 50;
  bool FResizeParent = true;
  bool FShowFreeRect = false;
  std::string FLastActive;
  std::vector<std::pair<std::string, QPointer<QWidget>>> FPinEditors;
  bool FCursorSaved = false;
  bool FAlignSuspended = false;
  // Name index (case-folded name to the components of that name) and the layout caches
  // that keep adding a control independent of the number of controls there are.
  std::unique_ptr<TLayout> FLayout;
};

// Writes the value of every focusable control of the frame into the ini file (one
// section prefix + "." + name per control, its value property as the key).
void SaveControlValues(TFrameGUI& frame, const QString& prefix, const QString& fileName);
// Reads them back; a missing key sets 0, false or the empty text.
void LoadControlValues(TFrameGUI& frame, const QString& prefix, const QString& fileName);
