// The adders of TFrameGUI: one per class a script can add. Each checks the name, takes
// its place from the free rectangle, builds the control (after its caption label, when
// it has one), hands it to AddControl and connects the events its class raises.

#include "Frames/GUI/GUIFrm.h"

#include "Core/COMPortService.h"
#include "Core/Error.h"
#include "Core/IPPoolService.h"
#include "Core/LuaText.h"
#include "Frames/GUI/GUIChart.h"
#include "Frames/GUI/GUIControlsMore.h"
#include "Frames/GUI/LuaLibGUI.h"

#include <QAbstractItemView>
#include <QFontInfo>
#include <QScrollArea>
#include <QVBoxLayout>

namespace {
constexpr const char* Source = "Frames\\GUIFrm";

// The HTML adders receive their text as a std::string with Lua escapes still in it, so it passes
// through here before SetHtml; the other adders are handed a ready QString.
QString Decoded(const std::string& text) { return UnescapeLuaStringToUnicode(text); }
}  // namespace

// Builds the label but leaves it out of the component list: the caller must pass a non-null result
// to AddControl. Own runs here already, so the name with "_Label" appended is taken from this
// point on. An empty caption gives nullptr and claims no name.
QLabel* TFrameGUI::MakeCaptionLabel(const std::string& name, const QString& caption, int left, int top) {
  if (caption.isEmpty()) return nullptr;
  auto* label = new TLabel(FContent);
  Own(label, name + "_Label");
  label->SetRightJustify(true);
  // The label is 117 pixels wide and the control it belongs to starts 120 to the right of the same
  // left edge, which leaves a gap of 3 pixels. Changing one number means changing the other in
  // every adder that uses this label.
  label->setGeometry(left, top, 117, label->height());
  label->SetCaption(GUIText(caption));
  return label;
}

// Own comes before AddControl, so the control already has its name and its place in the index when
// it joins the component list. The size should be set before this call, while items and texts may
// follow it.
void TFrameGUI::Place(QWidget* control, const std::string& name, int left, int top) {
  Own(control, name);
  control->move(left, top);
  AddControl(control);
}

namespace {
// The caption label of a control needs a free name too: checked before anything is
// built, so that a failed add leaves the frame as it was.
void CheckLabelName(const TFrameGUI& frame, const std::string& name, const QString& caption) {
  if (caption.isEmpty()) return;
  const std::string label = name + "_Label";
  // FindComponent ignores case, so adding "speed" with a caption is refused while a "Speed_Label"
  // exists. Without a caption no label is built, and the check is skipped.
  if (frame.FindComponent(label))
    throw TError(Source, __LINE__, "A component named " + label + " already exists");
}
}  // namespace

// Shows the order the adders share: CheckName first, since it raises before anything is allocated;
// then the free rectangle; then the control, Place and ConnectEvents. With a free rectangle at
// left 0 and top 40, the button lands at (0, 46).
QWidget* TFrameGUI::AddButton(const std::string& name, const QString& caption) {
  CheckName(name);
  const TGUIRect r = GetFreeRect();
  auto* button = new TButton(FContent);
  button->resize(75, 19);
  button->setText(caption);
  Place(button, name, r.Left, r.Top + 6);
  ConnectEvents(button, evClick);
  return button;
}

// The chart keeps the size its constructor gives it, and no events are connected, so nothing from
// it is dispatched to Lua.
QWidget* TFrameGUI::AddChart(const std::string& name) {
  CheckName(name);
  const TGUIRect r = GetFreeRect();
  auto* chart = new TChart2(FContent);
  Place(chart, name, r.Left, r.Top + 6);
  return chart;
}

QWidget* TFrameGUI::AddCheckBox(const std::string& name, const QString& caption) {
  CheckName(name);
  const TGUIRect r = GetFreeRect();
  auto* box = new TCheckBox(FContent);
  box->setText(caption);
  // Fits the box to its text before Place, so it joins the list at its final size. The caption is
  // the box's own text, which is why there is no label and no label name to check, though the box
  // still stands in the column at 120.
  box->adjustSize();
  Place(box, name, r.Left + 120, r.Top + 6);
  ConnectEvents(box, evClick | evEnter | evExit);
  return box;
}

QWidget* TFrameGUI::AddCheckListBox(const std::string& name, const QString& caption, const QString& items) {
  CheckName(name);
  CheckLabelName(*this, name, caption);
  // Read once, before the label is added, and used for both label and box. Adding the label
  // changes the free rectangle, so a second call after it would no longer give the label's row and
  // the box would not stand beside its caption.
  const TGUIRect r = GetFreeRect();
  if (QLabel* label = MakeCaptionLabel(name, caption, r.Left, r.Top + 6)) AddControl(label);
  auto* box = new TCheckListBox2(FContent);
  box->resize(240, 100);
  Place(box, name, r.Left + 120, r.Top + 6);
  // Filled before ConnectEvents, so putting in the items reaches no dispatcher.
  box->AddItems(GUIItemsFromText(items));
  ConnectEvents(box, evClick | evEnter | evExit);
  return box;
}

QWidget* TFrameGUI::AddColorBox(const std::string& name, const QString& caption) {
  CheckName(name);
  CheckLabelName(*this, name, caption);
  const TGUIRect r = GetFreeRect();
  // The label sits 4 pixels lower than the box (10 against 6) to line its text up with the
  // single-line field; the tall list boxes use 6 for both.
  if (QLabel* label = MakeCaptionLabel(name, caption, r.Left, r.Top + 10)) AddControl(label);
  auto* box = new TColorBox2(FContent);
  box->resize(240, box->height());
  Place(box, name, r.Left + 120, r.Top + 6);
  ConnectEvents(box, evChange | evEnter | evExit);
  return box;
}

QWidget* TFrameGUI::AddComboBox(const std::string& name, const QString& caption, const QString& items) {
  CheckName(name);
  CheckLabelName(*this, name, caption);
  const TGUIRect r = GetFreeRect();
  if (QLabel* label = MakeCaptionLabel(name, caption, r.Left, r.Top + 10)) AddControl(label);
  auto* box = new TComboBox2(FContent);
  box->SetDropDownList(true);
  box->resize(240, box->height());
  Place(box, name, r.Left + 120, r.Top + 6);
  box->addItems(GUIItemsFromText(items));
  // Qt selects the first item when items are inserted into an empty combo box. Going back to -1
  // leaves nothing chosen, and doing so before ConnectEvents keeps the change from the script.
  box->setCurrentIndex(-1);
  ConnectEvents(box, evClick | evEnter | evExit);
  return box;
}

// Takes its position from the caller instead of the free rectangle, and has no name, so look-ups
// by name cannot reach it.
void TFrameGUI::AddContainer(int x, int y, int width, int height) {
  auto* container = new TContainer(FContent);
  // Own would set the mark together with a name; an unnamed control has to be marked by hand.
  container->setProperty("velaGuiOwned", true);
  // SetRect takes edges, not a size: x 10, y 20, width 300, height 100 becomes {10, 20, 310, 120}.
  container->SetRect({x, y, x + width, y + height});
  AddControl(container);
  // The order of the two lower calls matters. The container goes to the bottom of the stack, then
  // the paint box goes beneath it, so the result is paint box, container, controls. Swapped, the
  // paint box would cover the container. A later container also ends up under an earlier one.
  container->lower();
  FPaintBox->lower();
}

QWidget* TFrameGUI::AddEdit(const std::string& name, const QString& caption) {
  CheckName(name);
  const TGUIRect r = GetFreeRect();
  auto* edit = new TLabeledEdit2(FContent);
  edit->setText(QString());
  edit->SetCaption(GUIText(caption));
  // Mode 0 is the plain edit; ClassTemplates shows the others: 1 for numbers, 2 for integers, 3
  // for expressions.
  edit->SetMode(0);
  Place(edit, name, r.Left + 120, r.Top + 6);
  // The caption label belongs to the edit itself and may be absent, hence the test. That is also
  // why this adder neither calls MakeCaptionLabel nor checks a label name.
  if (edit->EditLabel()) edit->EditLabel()->show();
  ConnectEvents(edit, evChange | evClick | evEnter | evExit | evKey);
  return edit;
}

QWidget* TFrameGUI::AddEditIP(const std::string& name, const QString& caption, const QString& mask) {
  CheckName(name);
  CheckLabelName(*this, name, caption);
  const TGUIRect r = GetFreeRect();
  if (QLabel* label = MakeCaptionLabel(name, caption, r.Left, r.Top + 9)) AddControl(label);
  auto* box = new TAdvTreeComboBox(FContent);
  box->setEditText(QStringLiteral("127.0.0.1"));
  box->view()->setMinimumSize(400, 300);
  box->setProperty("velaGuiMask", mask);
  // Moved here already, although Place repeats it, because the button's geometry is computed from
  // the box. With a free rectangle at (0, 40) the box is at (120, 46) and the button starts at 120
  // plus the box's width.
  box->move(r.Left + 120, r.Top + 6);
  // The pool button: unnamed, handed over before the box.
  auto* button = new QPushButton(QStringLiteral("..."), FContent);
  button->setProperty("velaGuiOwned", true);
  button->setGeometry(box->x() + box->width(), box->y(), 30, 21);
  // The button and the box are separate components, so a script can remove the box and leave the
  // button. The guard turns such a click into nothing instead of a use of a freed box.
  QPointer<TAdvTreeComboBox> guarded(box);
  connect(button, &QPushButton::clicked, this, [this, guarded] {
    if (!guarded) return;
    try {
      QString address = guarded->currentText().trimmed();
      // The guard is tested again after SelectAddress, since the box may have been freed while
      // that call ran. The box's text stays as it was unless an address was selected.
      if (Services::IPPool().SelectAddress(this, address) && guarded) guarded->setEditText(address);
    } catch (const TError& e) {
      // The error is shown here because an exception must not leave a slot and travel through Qt's
      // event loop.
      TError::Show(e);
    }
  });
  try {
    Services::IPPool().FillComboBox(*box, mask);
  } catch (const TError&) {
    // Without the pool the box offers no addresses.
  }
  // Set again because filling the list can change the edit text; the box starts at this address
  // whatever the pool offered, or if it failed.
  box->setEditText(QStringLiteral("127.0.0.1"));
  AddControl(button);
  Place(box, name, r.Left + 120, r.Top + 6);
  ConnectEvents(box, evChange | evClick | evEnter | evExit | evKeyIP);
  return box;
}

QWidget* TFrameGUI::AddEditCOM(const std::string& name, const QString& caption, const QString& mask) {
  CheckName(name);
  CheckLabelName(*this, name, caption);
  const TGUIRect r = GetFreeRect();
  if (QLabel* label = MakeCaptionLabel(name, caption, r.Left, r.Top + 9)) AddControl(label);
  auto* box = new TComboBox2(FContent);
  box->resize(76, box->height());
  box->setEditText(QString());
  if (!mask.isEmpty()) box->setToolTip(QStringLiteral("Filter is ") + mask);
  Place(box, name, r.Left + 120, r.Top + 6);
  Services::COMPorts().FillComboBox(*box, mask);
  // Ports come and go (USB adapters): the list is rebuilt from the pool each time it opens.
  QPointer<TComboBox2> guarded(box);
  // The callback outlives this call, so it holds its own copy of the mask and only a guarded
  // pointer to the box.
  box->SetBeforePopup([guarded, mask] {
    if (guarded) Services::COMPorts().FillComboBox(*guarded, mask);
  });
  ConnectEvents(box, evChange | evClick | evEnter | evExit | evKey);
  return box;
}

QWidget* TFrameGUI::AddGrid(const std::string& name, const QString& caption) {
  CheckName(name);
  CheckLabelName(*this, name, caption);
  const TGUIRect r = GetFreeRect();
  if (QLabel* label = MakeCaptionLabel(name, caption, r.Left, r.Top + 9)) AddControl(label);
  auto* grid = new TStringGrid2(FContent);
  grid->resize(300, 200);
  grid->SetColCount(2);
  grid->SetRowCount(2);
  grid->SetDefaultRowHeight(19);
  grid->SetEditing(true);
  Place(grid, name, r.Left + 120, r.Top + 6);
  ConnectEvents(grid, evClick | evEnter | evExit | evKey);
  return grid;
}

QWidget* TFrameGUI::AddHTMLButton(const std::string& name, const std::string& caption) {
  CheckName(name);
  const TGUIRect r = GetFreeRect();
  auto* button = new THTMLButton(FContent);
  button->resize(75, 19);
  button->SetHtml(Decoded(caption));
  Place(button, name, r.Left, r.Top + 6);
  ConnectEvents(button, evClick);
  return button;
}

QWidget* TFrameGUI::AddHTMLCheckBox(const std::string& name, const std::string& caption) {
  CheckName(name);
  const TGUIRect r = GetFreeRect();
  auto* box = new THTMLCheckBox(FContent);
  Place(box, name, r.Left + 120, r.Top + 6);
  box->SetHtml(Decoded(caption));
  ConnectEvents(box, evClick);
  return box;
}

namespace {
// Info and HTMLInfo: a group box aligned to the top, with the text in a label that
// fills it.
TGroupBox* MakeInfoBox(QWidget* parent, const QString& caption, const QString& text) {
  // The height counts the line breaks in the text: three lines in an 11 pixel font give 11 * 3 +
  // 35 = 68, and an empty text still counts as one line, 46.
  auto* box = new TGroupBox(parent);
  box->setTitle(caption);
  const int lines = 1 + int(text.count(QLatin1Char('\n')));
  // pixelSize is -1 for a font set in points; the metrics then supply the height, as a negative
  // one would shrink the box.
  const int fontHeight = box->font().pixelSize() > 0 ? box->font().pixelSize() : QFontMetrics(box->font()).height();
  box->resize(box->width(), fontHeight * lines + 35);
  // The alignment decides where the box goes, so its callers never ask for the free rectangle. It
  // has to be set before AddControl, which receives the box already marked as top-aligned.
  GUISetAlign(box, alTop);
  return box;
}

void FillInfoBox(TGroupBox* box, QWidget* label) {
  auto* layout = new QVBoxLayout(box);
  layout->setContentsMargins(9, 0, 0, 0);
  layout->addWidget(label);
}
}  // namespace

QWidget* TFrameGUI::AddHTMLInfo(const std::string& name, const QString& caption, const std::string& text) {
  CheckName(name);
  // The label depends on the text here, not on the caption, which becomes the box's title.
  // CheckLabelName tests the caption and so would not fit.
  if (!text.empty() && FindComponent(name + "_Label"))
    throw TError(Source, __LINE__, "A component named " + name + "_Label already exists");
  const QString decoded = Decoded(text);
  TGroupBox* box = MakeInfoBox(FContent, caption, decoded);
  Own(box, name);
  if (!text.empty()) {
    // The label is a child of the box and is never passed to AddControl: it takes no place of its
    // own in the layout, yet Own lets scripts find it by name.
    auto* label = new THTMLabel(box);
    Own(label, name + "_Label");
    label->SetHtml(decoded);
    FillInfoBox(box, label);
  }
  AddControl(box);
  return box;
}

QWidget* TFrameGUI::AddInfo(const std::string& name, const QString& caption, const QString& text) {
  CheckName(name);
  if (!text.isEmpty() && FindComponent(name + "_Label"))
    throw TError(Source, __LINE__, "A component named " + name + "_Label already exists");
  TGroupBox* box = MakeInfoBox(FContent, caption, text);
  Own(box, name);
  // As in AddHTMLInfo, an empty text leaves the box without a label, and the "_Label" name stays
  // free.
  if (!text.isEmpty()) {
    auto* label = new TLabel(box);
    Own(label, name + "_Label");
    label->setText(text);
    label->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    FillInfoBox(box, label);
  }
  AddControl(box);
  return box;
}

QWidget* TFrameGUI::AddHTMLLabel(const std::string& name, const std::string& text) {
  CheckName(name);
  const TGUIRect r = GetFreeRect();
  auto* label = new THTMLabel(FContent);
  label->resize(120, label->height());
  label->SetHtml(Decoded(text));
  // The width is fixed at 120 and the height grows to what the wrapped text needs. If the label is
  // 13 high and needs 39 at that width, it becomes 39; when heightForWidth gives -1, the current
  // height stays.
  label->resize(120, std::max(label->height(), label->heightForWidth(120)));
  Place(label, name, r.Left, r.Top + 6);
  return label;
}

QWidget* TFrameGUI::AddHTMLRadioButton(const std::string& name, const std::string& caption) {
  CheckName(name);
  const TGUIRect r = GetFreeRect();
  auto* button = new THTMLRadioButton(FContent);
  button->SetHtml(Decoded(caption));
  Place(button, name, r.Left + 120, r.Top + 6);
  ConnectEvents(button, evClick);
  return button;
}

QWidget* TFrameGUI::AddImage(const std::string& name) {
  CheckName(name);
  const TGUIRect r = GetFreeRect();
  auto* image = new TImage2(FContent);
  Place(image, name, r.Left, r.Top + 6);
  ConnectEvents(image, evClick);
  return image;
}

namespace {
// A missing name, maker or editor raises before the frame is changed. The block pointer is only
// handed on to the maker, never looked into here.
QWidget* MakePinEditorControl(TFrameGUI& frame, const std::string& name, void* block, bool input, std::uint8_t options,
                      std::uint32_t types) {
  frame.CheckName(name);
  TGUIPinEditorMaker* maker = GUIServices::PinEditorMaker();
  if (!maker) throw TError(Source, __LINE__, "Pin editors are not available here");
  const TGUIRect r = frame.GetFreeRect();
  // The maker takes the types before the options, the reverse of this function's order. Both are
  // plain integers, so a swap would compile and cut the 32-bit types down to 8 bits.
  QWidget* editor = maker->MakePinEditor(frame.Content(), block, input, types, options);
  if (!editor) throw TError(Source, __LINE__, "Pin editors are not available here");
  editor->setProperty("velaGuiPinEditor", true);
  // Spans the frame from its left edge, ignoring the free rectangle's left: a frame 500 wide gives
  // 488, and one narrower than 12 gives 0 rather than a negative width.
  editor->setGeometry(0, r.Top + 6, std::max(0, frame.width() - 12), 200);
  frame.Own(editor, name);
  frame.AddControl(editor);
  return editor;
}
}  // namespace

QWidget* TFrameGUI::AddInputPinEditor(const std::string& name, void* block, std::uint8_t options, std::uint32_t types) {
  return MakePinEditorControl(*this, name, block, true, options, types);
}

QWidget* TFrameGUI::AddOutputPinEditor(const std::string& name, void* block, std::uint8_t options, std::uint32_t types) {
  return MakePinEditorControl(*this, name, block, false, options, types);
}

QWidget* TFrameGUI::AddLabel(const std::string& name, const QString& caption) {
  CheckName(name);
  const TGUIRect r = GetFreeRect();
  auto* label = new TLabel(FContent);
  label->move(r.Left, r.Top + 6);
  label->resize(120, label->height());
  label->SetCaption(GUIText(caption));
  Place(label, name, r.Left, r.Top + 6);
  return label;
}

// Unnamed like a container, so it is marked by hand and needs no name check. With the free top at
// 100 the line covers 104 to 108, across the scroll box less 8 pixels.
void TFrameGUI::AddLine() {
  const TGUIRect r = GetFreeRect();
  auto* bevel = new TBevel(FContent);
  bevel->setProperty("velaGuiOwned", true);
  bevel->setGeometry(0, r.Top + 4, std::max(0, FScrollBox->width() - 8), 4);
  AddControl(bevel);
}

QWidget* TFrameGUI::AddListBox(const std::string& name, const QString& caption, const QString& items) {
  CheckName(name);
  CheckLabelName(*this, name, caption);
  const TGUIRect r = GetFreeRect();
  if (QLabel* label = MakeCaptionLabel(name, caption, r.Left, r.Top + 6)) AddControl(label);
  auto* box = new TListBox2(FContent);
  box->resize(240, 100);
  Place(box, name, r.Left + 120, r.Top + 6);
  box->addItems(GUIItemsFromText(items));
  ConnectEvents(box, evClick | evEnter | evExit);
  return box;
}

namespace {
// A code editor ends 12 pixels inside the frame's right edge, as FrameResize keeps it.
void FitCodeEditor(const TFrameGUI& frame, QWidget* editor, int left) {
  // A frame 600 wide with left 10 gives 578; a negative left counts as 0. While the frame has no
  // width the editor keeps its own. Call this before Place, so that the editor is added at its
  // fitted width.
  if (frame.width() > 0) editor->resize(std::max(0, frame.width() - 12 - std::max(0, left)), editor->height());
}
}  // namespace

QWidget* TFrameGUI::AddLuaEditor(const std::string& name) {
  CheckName(name);
  const TGUIRect r = GetFreeRect();
  auto* editor = new TGUICodeEditor(FContent, QStringLiteral("Lua"));
  FitCodeEditor(*this, editor, r.Left);
  Place(editor, name, r.Left, r.Top + 6);
  return editor;
}

QWidget* TFrameGUI::AddJavaScriptEditor(const std::string& name) {
  CheckName(name);
  const TGUIRect r = GetFreeRect();
  auto* editor = new TGUICodeEditor(FContent, QStringLiteral("JavaScript"));
  FitCodeEditor(*this, editor, r.Left);
  Place(editor, name, r.Left, r.Top + 6);
  return editor;
}

QWidget* TFrameGUI::AddMemo(const std::string& name, const QString& caption) {
  CheckName(name);
  CheckLabelName(*this, name, caption);
  const TGUIRect r = GetFreeRect();
  // Built before the memo because the memo's constructor takes the label, which is null for an
  // empty caption.
  QLabel* label = MakeCaptionLabel(name, caption, r.Left, r.Top + 9);
  auto* memo = new TMemo2(FContent, label);
  memo->resize(memo->width(), 64);
  if (label) {
    // Puts the label's right edge at r.Left + 117 whatever its width: a label 80 wide starts at
    // r.Left + 37. This happens before AddControl, so the label is added at its final position.
    label->move(r.Left - label->width() + 117, r.Top + 9);
    AddControl(label);
  }
  Place(memo, name, r.Left + 120, r.Top + 6);
  ConnectEvents(memo, evClick | evEnter | evExit | evKey);
  return memo;
}

QWidget* TFrameGUI::AddRadioButton(const std::string& name, const QString& caption) {
  CheckName(name);
  const TGUIRect r = GetFreeRect();
  auto* button = new TRadioButton(FContent);
  button->setText(caption);
  button->adjustSize();
  Place(button, name, r.Left + 120, r.Top + 6);
  ConnectEvents(button, evClick | evEnter | evExit);
  return button;
}

QWidget* TFrameGUI::AddRadioGroup(const std::string& name, const QString& caption, const QString& items) {
  CheckName(name);
  const TGUIRect r = GetFreeRect();
  auto* group = new TRadioGroup2(FContent);
  group->resize(240, 100);
  // The caption is the group's own title, so the group starts at the left edge, not in the column
  // at 120, and needs no label.
  group->setTitle(caption);
  Place(group, name, r.Left, r.Top + 6);
  group->SetItemList(GUIItemsFromText(items));
  ConnectEvents(group, evClick | evEnter | evExit);
  return group;
}

QWidget* TFrameGUI::AddScrollBar(const std::string& name) {
  CheckName(name);
  const TGUIRect r = GetFreeRect();
  auto* bar = new TScrollBar(FContent);
  bar->resize(300, bar->height());
  Place(bar, name, r.Left, r.Top + 6);
  ConnectEvents(bar, evChange | evEnter | evExit);
  return bar;
}

QWidget* TFrameGUI::AddShape(const std::string& name, const QString& caption) {
  CheckName(name);
  CheckLabelName(*this, name, caption);
  const TGUIRect r = GetFreeRect();
  QLabel* label = MakeCaptionLabel(name, caption, r.Left, r.Top + 6);
  if (label) AddControl(label);
  // The shape gets the same label that was just added to the frame, or null when there is no
  // caption.
  auto* shape = new TShape2(FContent, label);
  shape->resize(240, 100);
  shape->SetColors(clBtnFace, clBtnFace);
  Place(shape, name, r.Left + 120, r.Top + 6);
  return shape;
}

QWidget* TFrameGUI::AddSurface(const std::string& name) {
  CheckName(name);
  const TGUIRect r = GetFreeRect();
  auto* surface = new TSurface(FContent);
  surface->resize(300, 200);
  Place(surface, name, r.Left, r.Top + 6);
  ConnectEvents(surface, evClick);
  return surface;
}

// A timer is no widget: it is a child of the frame instead of the scroll box's content, asks for
// no free rectangle and enters the list through AddComponent. It still shares the name space of
// the controls.
QObject* TFrameGUI::AddTimer(const std::string& name) {
  CheckName(name);
  auto* timer = new TTimer(this);
  Own(timer, name);
  AddComponent(timer);
  ConnectEvents(timer, evTimer);
  return timer;
}

QWidget* TFrameGUI::AddTrackBar(const std::string& name) {
  CheckName(name);
  const TGUIRect r = GetFreeRect();
  auto* bar = new TTrackBar(FContent);
  bar->resize(300, bar->height());
  Place(bar, name, r.Left, r.Top + 6);
  ConnectEvents(bar, evChange | evEnter | evExit);
  return bar;
}

QWidget* TFrameGUI::AddXYSlider(const std::string& name, const QString& caption) {
  CheckName(name);
  const TGUIRect r = GetFreeRect();
  auto* slider = new TXYSlider(FContent);
  slider->resize(300, 300);
  slider->SetCaption(GUIText(caption));
  Place(slider, name, r.Left, r.Top + 6);
  ConnectEvents(slider, evChange | evEnter | evExit);
  return slider;
}

int TFrameGUI::PushControlObject(QObject* control, lua_State* L) {
  auto* surface = qobject_cast<TSurface*>(control);
  // Covers a null control as well, since qobject_cast passes null through; the caller then has
  // nothing on the Lua stack.
  if (!surface) return 0;
  // "PROJECT" in the surface's picture names stands for the open project's folder.
  TGUIProjectService* project = GUIServices::Project();
  // Set on each push, so a surface added before a project was opened or changed gets the current
  // folder; with no project it gets an empty one.
  surface->SetProjectDirectory(project ? project->ProjectDirectory() : QString());
  return surface->PushLuaObject(L);
}

// The samples are built bare, without Own, AddControl or ConnectEvents, so they have no place in a
// frame's list or name index. The list is written by hand: a new adder shows up in the wizard only
// when it gets a line here.
std::vector<std::pair<QString, QObject*>> TFrameGUI::ClassTemplates(QObject* owner) {
  QWidget* parent = qobject_cast<QWidget*>(owner);
  std::vector<std::pair<QString, QObject*>> list;
  const auto add = [&](const char* text, QObject* sample) {
    if (!sample->parent()) sample->setParent(owner);
    list.emplace_back(QString::fromLatin1(text), sample);
  };
  // One class serves four templates that differ only in the mode of their sample.
  const auto edit = [&](int mode) {
    auto* e = new TLabeledEdit2(parent);
    e->SetMode(mode);
    return e;
  };
  add("Button('NAME', 'CAPTION')", new TButton(parent));
  add("Chart('NAME')", new TChart2(parent));
  add("CheckBox('NAME', 'CAPTION')", new TCheckBox(parent));
  add("CheckListBox('NAME', 'CAPTION', 'TEXT')", new TCheckListBox(parent));
  add("ColorBox('NAME', 'CAPTION')", new TColorBox2(parent));
  add("ComboBox('NAME', 'CAPTION', 'TEXT')", new TComboBox2(parent));
  add("Container(x, y, width, height)", new TContainer(parent));
  add("Edit('NAME', 'CAPTION')", edit(0));
  add("Edit('NAME', 'CAPTION') ExpressionMode", edit(3));
  add("Edit('NAME', 'CAPTION') IntegerMode", edit(2));
  add("Edit('NAME', 'CAPTION') NumberMode", edit(1));
  add("EditIP('NAME', 'CAPTION', filter)", new TAdvTreeComboBox(parent));
  add("EditCOM('NAME', 'CAPTION', filter)", new TComboBox2(parent));
  add("Grid('NAME', 'CAPTION')", new TStringGrid2(parent));
  add("HTMLButton('NAME', 'CAPTION')", new THTMLButton(parent));
  add("HTMLCheckBox('NAME', 'CAPTION')", new THTMLCheckBox(parent));
  add("HTMLInfo('NAME', 'CAPTION', 'TEXT')", new TGroupBox(parent));
  add("HTMLLabel('NAME', 'CAPTION')", new THTMLabel(parent));
  add("HTMLRadioButton('NAME', 'CAPTION')", new THTMLRadioButton(parent));
  add("Image('NAME')", new TImage2(parent));
  add("Info('NAME', 'CAPTION', 'TEXT')", new TGroupBox(parent));
  add("Label('NAME', 'CAPTION')", new TLabel(parent));
  add("Line()", new TBevel(parent));
  add("ListBox('NAME', 'CAPTION', 'TEXT')", new TListBox(parent));
  add("LuaEditor('NAME')", new TGUICodeEditor(parent, QStringLiteral("Lua")));
  add("Memo('NAME', 'CAPTION')", new TMemo2(parent));
  // A plain widget stands in as the sample, since a real pin editor needs a block and a registered
  // maker.
  add("PinEditor('NAME', 'CAPTION', options, typerestrains)", new QWidget(parent));
  add("RadioButton('NAME', 'CAPTION')", new TRadioButton(parent));
  add("RadioGroup('NAME', 'CAPTION', 'TEXT')", new TRadioGroup2(parent));
  add("ScrollBar('NAME')", new TScrollBar(parent));
  add("Shape('NAME', 'CAPTION')", new TShape2(parent));
  add("Surface('NAME')", new TSurface(parent));
  add("TrackBar('NAME')", new TTrackBar(parent));
  add("XYSlider('NAME', 'CAPTION')", new TXYSlider(parent));
  // Showing a parent also shows its children unless they were hidden explicitly, so without this
  // the samples would appear along with the owner.
  for (auto& entry : list)
    if (auto* w = qobject_cast<QWidget*>(entry.second)) w->hide();
  return list;
}
