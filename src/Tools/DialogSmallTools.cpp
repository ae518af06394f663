/*
 * Builds three dialogs whose state lives in their own Qt widgets, with text and previews derived
 * from those widgets when something changes. In the avatar wizard the row of a radio button or
 * check box is its bit position, so one mask feeds the code previews and the painted handles
 * alike. The HTML wizard sends what is typed through the mini-HTML converter into a label. The
 * find dialog hands the model an adapter over its tree widget, and the model's search fills the
 * tree through it. Signals are connected after the widgets they use exist, and each constructor
 * ends by putting the first content in place.
 */
#include "Tools/DialogSmallTools.h"

#include "Base/RichTextDelegate.h"
#include "Blocks/SearchTree.h"
#include "Core/IniFile.h"
#include "Core/Usul.h"
#include "Frames/FrameAdvMemo.h"
#include "Frames/Diagram/DiagramPainter.h"
#include "Model/Model.h"
#include "Tools/ToolsButtonRow.h"
#include "Tools/ToolsHtml.h"
#include "Wires/WireCanvas.h"

#include <QApplication>
#include <QButtonGroup>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPainter>
#include <QPushButton>
#include <QRadioButton>
#include <QScrollArea>
#include <QTabWidget>
#include <QTreeWidget>
#include <QVBoxLayout>

#include <Qsci/qsciscintilla.h>

#include <algorithm>
#include <cstdio>

namespace DefaultAvatar {

// The shape takes the low four bits and the flags the four above, so a shape from 0 to 15 never
// collides with a flag. Shape 3 with flags 0 and 2 ticked (mask 5) gives 3 | 16 | 64 = 83, written
// as 0x53.
std::string Code(int shape, unsigned flags) {
  unsigned value = unsigned(shape);
  // Four flags are looked at; higher bits of the mask are ignored, so a fifth entry in the flag
  // list would need this limit raised too.
  for (int i = 0; i < 4; ++i)
    if (flags & (1u << i)) value |= 16u << i;
  // The fixed text plus at most eight hex digits stays well below 64 characters; a longer call
  // text would be cut by snprintf without any error.
  char text[64];
  std::snprintf(text, sizeof text, "block.getDefaultAvatar(0x%X)", value);
  return text;
}

// The mask goes into the text as it is, without the shift that Code applies. With the first nine
// handles ticked (0x1FF) the middle line reads "return 0x1FF, true".
std::string DragCode(unsigned mask) {
  char text[96];
  std::snprintf(text, sizeof text, "onGetDragInfo = function(self)\n  return 0x%X, true\nend", mask);
  return text;
}

}  // namespace DefaultAvatar

namespace {

// The index of a name is the id of its radio button and the shape number in the generated code.
// The wizard's loop reads exactly 16 entries, so the order and the count must stay as they are,
// including the entries that are only numbers.
const char* const Shapes[] = {"Rectangel",
                              "Rect with half circle at left and right (pin symbol). Gives circle if w == h",
                              "Rounded rect, round radius is height / 3",
                              "Triangle like an opamp",
                              "Bus bar, black fill rectangle",
                              "Half circle, typical gate symbol",
                              "Trapeze",
                              "7",
                              "8",
                              "9",
                              "State, a round rectangle",
                              "Inital state, black dot inside",
                              "End state, cross inside",
                              "Final state, open dot inside",
                              "14",
                              "User draw, draw symbol with \"DrawSymbol\" and \"DrawSymbolHighlight\""};

// Makes a list of unticked check boxes in the order given. That order carries meaning, because
// Mask turns the row of an entry into its bit: inserting an entry in the middle would shift the
// bits of those after it.
QListWidget* CheckList(QWidget* parent, const char* name, std::initializer_list<const char*> items) {
  auto* list = new QListWidget(parent);
  list->setObjectName(QString::fromLatin1(name));
  for (const char* item : items) {
    // Passing the list to the constructor appends the entry and gives the list ownership of it.
    auto* entry = new QListWidgetItem(QString::fromLatin1(item), list);
    // Selectable is left out on purpose of the flags set here, so a row can be ticked but not
    // highlighted.
    entry->setFlags(Qt::ItemIsEnabled | Qt::ItemIsUserCheckable);
    // Qt draws a check box only for an item that has a check state, so the state has to be set
    // even though it is "unticked".
    entry->setCheckState(Qt::Unchecked);
  }
  return list;
}

// Reads the ticks afresh at each call, so there is no stored mask that could fall out of step with
// the list. Rows 0 and 2 ticked give 1 | 4 = 5; an empty list gives 0.
unsigned Mask(const QListWidget* list) {
  unsigned mask = 0;
  for (int i = 0; i < list->count(); ++i)
    if (list->item(i)->checkState() == Qt::Checked) mask |= 1u << i;
  return mask;
}

QFont CodeFont(int size) {
  QFont font(QStringLiteral("Hack"));
  // The hint lets Qt choose another fixed-width font where Hack is not installed.
  font.setStyleHint(QFont::Monospace);
  font.setPointSize(size);
  return font;
}

// Draws the drag handles for the ticks of a check list. It keeps only a pointer to the list and
// reads it while painting, so a change of ticks needs no more than a repaint. The list is not
// owned and must live as long as this widget can be painted.
class TDragPreview : public QWidget {
public:
  TDragPreview(QWidget* parent, const QListWidget* flags) : QWidget(parent), FFlags(flags) {
    setObjectName(QStringLiteral("PaintBox"));
    setMinimumSize(200, 150);
  }

protected:
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    painter.fillRect(rect(), Qt::black);
    const int w = width(), h = height();
    TPainterWireCanvas canvas(painter);
    // The handles are drawn around a rectangle set in by a fifth of the size on each side, which
    // leaves room for them within the widget. At 200 x 150 the rectangle is 40, 30, 160, 120.
    DiagramPaint::DrawDragHandles(canvas, Mask(FFlags), TRect{w / 5, h / 5, w - w / 5, h - h / 5});
  }

private:
  const QListWidget* FFlags;
};

// A search tree over a tree widget.
class TWidgetSearchTree final : public TSearchTree {
public:
  // The tree widget is borrowed: it has to outlive this adapter, while the items added through it
  // stay in the widget after the adapter is gone.
  explicit TWidgetSearchTree(QTreeWidget* tree) : FTree(tree) {}
  void SetText(TNode node, const std::string& text) override {
    // A null node stands for the root, which has no item and so no text to set.
    if (node) static_cast<QTreeWidgetItem*>(node)->setText(0, QString::fromStdString(text));
  }
  // The returned node is the item pointer itself, which the other methods cast back. Nodes passed
  // in must therefore come from this tree and must not have been deleted. The two numbers and the
  // flag have no counterpart here and are ignored.
  TNode AddChild(TNode parent, const std::string& text, int, int, bool) override {
    // A null parent makes a top-level item. Either constructor attaches the new item at once, so
    // the tree owns it from here on.
    auto* item = parent ? new QTreeWidgetItem(static_cast<QTreeWidgetItem*>(parent)) : new QTreeWidgetItem(FTree);
    item->setText(0, QString::fromStdString(text));
    return item;
  }
  // Stops repainting while many items are added. The switch is not counted: with nested pairs the
  // first EndUpdate would already turn painting on again.
  void BeginUpdate() override { FTree->setUpdatesEnabled(false); }
  void EndUpdate() override { FTree->setUpdatesEnabled(true); }
  int ChildCount(TNode node) override {
    // For the null root the top-level items are counted, matching where AddChild puts items
    // without a parent.
    return node ? static_cast<QTreeWidgetItem*>(node)->childCount() : FTree->topLevelItemCount();
  }
  // Deleting an item also takes it out of its tree and deletes its children, so node pointers to
  // any of them are invalid afterwards. A null node does nothing.
  void DeleteNode(TNode node) override { delete static_cast<QTreeWidgetItem*>(node); }

private:
  QTreeWidget* FTree;
};

}  // namespace

// ---------------------------------------------------------------------------------------
// Default avatar wizard

TDialogDefaultAvatarWizard::TDialogDefaultAvatarWizard(QWidget* owner) : QDialog(owner) {
  setObjectName(QStringLiteral("DialogDefaultAvatarWizard"));
  setWindowTitle(QStringLiteral("Default Avatar Wizard"));
  resize(845, 417);
  auto* layout = new QVBoxLayout(this);
  auto* pages = new QTabWidget(this);
  layout->addWidget(pages);

  auto* appearance = new QWidget;
  auto* a = new QHBoxLayout(appearance);
  auto* shapeBox = new QGroupBox(QStringLiteral("Shape"), appearance);
  shapeBox->setObjectName(QStringLiteral("RadioGroupShape"));
  auto* shapeLayout = new QGridLayout(shapeBox);
  // The group makes the buttons exclusive and maps each to its shape number, which GetCode reads
  // back as the checked id.
  FShape = new QButtonGroup(this);
  for (int i = 0; i < 16; ++i) {
    auto* r = new QRadioButton(QString::fromLatin1(Shapes[i]), shapeBox);
    // A long name is cut at the column's width (its hint shows it whole), so that the
    // longest names never make the window wider than the screen.
    r->setToolTip(r->text());
    r->setMinimumWidth(std::min(r->sizeHint().width(), 120));
    FShape->addButton(r, i);
    // Fills two columns of eight from top to bottom: shape 10 lands in row 2 of the second column.
    shapeLayout->addWidget(r, i % 8, i / 8);
  }
  // One button must be checked from the start, since checkedId returns -1 for none and that would
  // set every bit of the code.
  FShape->button(0)->setChecked(true);
  a->addWidget(shapeBox, 3);
  auto* side = new QVBoxLayout;
  side->addWidget(new QLabel(QStringLiteral("Flags"), appearance));
  FFlags = CheckList(appearance, "CheckListBoxFlags",
                     {"Hide input pin name", "Hide input wire name", "Hide output pin name", "Hide output wire name"});
  FFlags->setMaximumHeight(90);
  FFlags->setMinimumWidth(240);
  side->addWidget(FFlags);
  side->addWidget(new QLabel(QStringLiteral("Preview"), appearance));
  FPreview = TFrameAdvMemo::CreateWithSyntax(appearance, TFrameAdvMemo::SyntaxLuaNoCheck);
  FPreview->setObjectName(QStringLiteral("MemoPreview"));
  FPreview->SetReadOnly(true);
  FPreview->setMinimumWidth(330);
  side->addWidget(FPreview);
  a->addLayout(side, 2);
  pages->addTab(appearance, QStringLiteral("Appearance"));

  auto* airt = new QWidget;
  auto* b = new QHBoxLayout(airt);
  auto* airtSide = new QVBoxLayout;
  airtSide->addWidget(new QLabel(QStringLiteral("Flags"), airt));
  // The entry order fixes the bits of the handle mask: "NW" is bit 0, "All" bit 4, "Square" bit 9
  // and "Drag" bit 10.
  FAirt = CheckList(airt, "CheckListBoxAirt", {"NW", "N", "NE", "W", "All", "E", "SW", "S", "SE", "Square", "Drag"});
  airtSide->addWidget(FAirt);
  b->addLayout(airtSide, 1);
  // The preview gets the list just made, so the list has to be created first.
  FPaintBox = new TDragPreview(airt, FAirt);
  b->addWidget(FPaintBox, 2);
  auto* dragSide = new QVBoxLayout;
  dragSide->addWidget(new QLabel(QStringLiteral("Preview"), airt));
  FDragPreview = TFrameAdvMemo::CreateWithSyntax(airt, TFrameAdvMemo::SyntaxLuaNoCheck);
  FDragPreview->setObjectName(QStringLiteral("MemoDragPreview"));
  FDragPreview->SetReadOnly(true);
  dragSide->addWidget(FDragPreview);
  b->addLayout(dragSide, 2);
  pages->addTab(airt, QStringLiteral("Airt"));

  // Ticks the nine entries from "NW" to "SE", giving the mask 0x1FF, and leaves "Square" and
  // "Drag" off. Done before itemChanged is connected, so it does not run Update nine times.
  for (int i = 0; i < 9; ++i) FAirt->item(i)->setCheckState(Qt::Checked);

  const TToolsButtonRow buttons =
      ToolsButtonRow(this, QStringLiteral("&Ok"), QStringLiteral("ButtonOk"), QStringLiteral("&Cancel"),
                     QStringLiteral("ButtonCancel"));
  QPushButton* ok = buttons.Default;
  QPushButton* cancel = buttons.Other;
  layout->addLayout(buttons.Layout);
  connect(ok, &QPushButton::clicked, this, &QDialog::accept);
  connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
  // idClicked comes only from a user's click, not from setChecked, which is why SetShape calls
  // Update itself. itemChanged also comes when code changes a tick, so SetFlag and SetAirt need no
  // such call.
  connect(FShape, &QButtonGroup::idClicked, this, [this] { Update(); });
  connect(FFlags, &QListWidget::itemChanged, this, [this] { Update(); });
  connect(FAirt, &QListWidget::itemChanged, this, [this] { Update(); });
  // Fills both previews for the initial choice; it needs all the widgets above to exist.
  Update();
}

// Computed from the widgets on each call and not taken from the preview, so it is right whatever
// the preview shows.
std::string TDialogDefaultAvatarWizard::GetCode() const {
  return DefaultAvatar::Code(FShape->checkedId(), Mask(FFlags));
}
// Unlike GetCode this returns the preview's text, which is as fresh as the last Update.
QString TDialogDefaultAvatarWizard::DragCodeText() const { return FDragPreview->Text(); }
unsigned TDialogDefaultAvatarWizard::AirtMask() const { return Mask(FAirt); }
void TDialogDefaultAvatarWizard::SetShape(int shape) {
  // An id outside 0 to 15 has no button, and the current shape then stays checked.
  if (auto* b = FShape->button(shape)) b->setChecked(true);
  Update();
}
void TDialogDefaultAvatarWizard::SetFlag(int flag, bool on) {
  // A row that does not exist yields null and is ignored. A real change of the tick reaches Update
  // through itemChanged.
  if (auto* item = FFlags->item(flag)) item->setCheckState(on ? Qt::Checked : Qt::Unchecked);
}
void TDialogDefaultAvatarWizard::SetAirt(int flag, bool on) {
  if (auto* item = FAirt->item(flag)) item->setCheckState(on ? Qt::Checked : Qt::Unchecked);
}

// Brings both code previews and the drawing in line with the ticks. Everything is rebuilt from the
// widgets, so calling it more often than needed changes nothing.
void TDialogDefaultAvatarWizard::Update() {
  FPreview->SetText(QString::fromStdString(GetCode()));
  FDragPreview->SetText(QString::fromStdString(DefaultAvatar::DragCode(Mask(FAirt))));
  // Only schedules a repaint; the paint box reads the mask itself when it is painted.
  FPaintBox->update();
}

// ---------------------------------------------------------------------------------------
// Mini HTML wizard

namespace {

// The rows of the tag reference, themselves written in mini-HTML. A tag to be shown as text is
// spelled with &lt; and &gt;, while real tags after the indent show its effect, so an unescaped
// bracket in the left part would vanish into the markup.
const char* const Reference[] = {
    "<u><b>Formatting</b></u>",
    "&lt;b&gt;...&lt;/b&gt;<ind x=\"250\"><b>bold</b>",
    "&lt;u&gt;...&lt;/u&gt;<ind x=\"250\"><u>underline</u>",
    "&lt;i&gt;...&lt;/i&gt;<ind x=\"250\"><i>italic</i>",
    "&lt;sub&gt;...&lt;/sub&gt;<ind x=\"250\">x<sub>subscript</sub>",
    "&lt;sup&gt;...&lt;/sup&gt;<ind x=\"250\">x<sup>superscript</sup>",
    "&lt;shad&gt;...&lt;/shad&gt;<ind x=\"250\">shadow",
    "&lt;hi&gt;...&lt;/hi&gt;<ind x=\"250\"><font bgcolor=\"#FFFF00\">highlighting</font>",
    "&lt;e&gt;...&lt;/e&gt;<ind x=\"250\"><font color=\"#FF0000\"><u>error</u></font>",
    "&lt;font face=\"..\" size=\"..\" color=\"..\" bgcolor=\"..\"&gt;<ind x=\"250\">font",
    ("&lt;p align=\"left|center|right\" [line-height=\"..\"] bgcolor=\"..\" bgcolorto=\"..\"&gt;<ind x=\"250\">paragraph; "
     "&lt;ind x=\"..\"&gt; indent"),
    "&lt;ind x=\"..\"&gt;<ind x=\"250\">indent to x pixels",
    "&lt;hr&gt;<ind x=\"250\">horizontal line",
    "&lt;br&gt;<ind x=\"250\">line break",
    "<u><b>Link</b></u>",
    "&lt;a href=\"..\"&gt;...&lt;/a&gt;<ind x=\"250\"><a href=\"#\">hyperlink</a>",
    "<u><b>More infos</b></u>",
    "Rich text reference: https://doc.qt.io/qt-6/richtext-html-subset.html",
    "HTML reference: https://developer.mozilla.org/docs/Web/HTML",
    "Note: [] means optional parameter",
};

}  // namespace

// Lays out the editor above its preview, with the reference beside both. Each change in the editor
// converts the whole text again and replaces the preview.
TDialogMiniHTMLWizard::TDialogMiniHTMLWizard(QWidget* owner, const QString& text) : QDialog(owner) {
  setObjectName(QStringLiteral("DialogMiniHTMLWizard"));
  setWindowTitle(QStringLiteral("Mini HTML Wizard"));
  resize(1037, 512);
  auto* layout = new QGridLayout(this);
  auto* htmlBox = new QGroupBox(QStringLiteral("HTML"), this);
  auto* h = new QVBoxLayout(htmlBox);
  // The code editor with Lua colouring: mini-HTML sits in Lua strings of block code.
  FEditor = TFrameAdvMemo::CreateWithSyntax(htmlBox, TFrameAdvMemo::SyntaxLuaNoCheck);
  FEditor->setObjectName(QStringLiteral("MemoHTML"));
  h->addWidget(FEditor);
  layout->addWidget(htmlBox, 0, 0);
  auto* outBox = new QGroupBox(QStringLiteral("Output"), this);
  auto* o = new QVBoxLayout(outBox);
  FOutput = new QLabel(outBox);
  FOutput->setObjectName(QStringLiteral("HTMLabelOutput"));
  FOutput->setTextFormat(Qt::RichText);
  FOutput->setAlignment(Qt::AlignLeft | Qt::AlignTop);
  FOutput->setWordWrap(true);
  // A click on a link in the preview must not open a browser.
  FOutput->setOpenExternalLinks(false);
  auto* scroll = new QScrollArea(outBox);
  // Lets the label take the width of the scroll area, so that word wrap follows the window's size.
  scroll->setWidgetResizable(true);
  scroll->setWidget(FOutput);
  o->addWidget(scroll);
  layout->addWidget(outBox, 1, 0);
  auto* reference = new QLabel(this);
  reference->setObjectName(QStringLiteral("ListBoxReference"));
  reference->setTextFormat(Qt::RichText);
  reference->setAlignment(Qt::AlignLeft | Qt::AlignTop);
  // The reference can be selected with the mouse, so a tag can be copied from it; its sample links
  // do not react to clicks.
  reference->setTextInteractionFlags(Qt::TextSelectableByMouse);
  QString html;
  // Each row is converted on its own and ended by a line break, so the rows stay separate lines of
  // one label.
  for (const char* row : Reference) html += ToolsHtmlToRichText(QString::fromUtf8(row)) + QStringLiteral("<br>");
  reference->setText(html);
  reference->setMinimumWidth(520);
  reference->setWordWrap(true);
  layout->addWidget(reference, 0, 1, 2, 1);
  const TToolsButtonRow buttons =
      ToolsButtonRow(this, QStringLiteral("Insert"), QStringLiteral("ButtonInsert"), QStringLiteral("&Close"),
                     QStringLiteral("ButtonClose"));
  QPushButton* insert = buttons.Default;
  QPushButton* close = buttons.Other;
  layout->addLayout(buttons.Layout, 2, 0, 1, 2);
  layout->setColumnStretch(0, 1);
  // The button only closes the window with the accepted result; the text stays readable through
  // GetText for whoever opened it.
  connect(insert, &QPushButton::clicked, this, &QDialog::accept);
  connect(close, &QPushButton::clicked, this, &QDialog::reject);
  connect(FEditor->MemoEdit(), &QsciScintilla::textChanged, this,
          [this] { FOutput->setText(ToolsHtmlToRichText(FEditor->Text())); });
  SetText(text);
}

QString TDialogMiniHTMLWizard::GetText() const { return FEditor->Text(); }
// Sets the preview directly as well, so it matches the text without relying on a change signal
// from the editor.
void TDialogMiniHTMLWizard::SetText(const QString& text) {
  FEditor->SetText(text);
  FOutput->setText(ToolsHtmlToRichText(text));
}
// The converted rich text, not the mini-HTML that was typed.
QString TDialogMiniHTMLWizard::PreviewText() const { return FOutput->text(); }

// ---------------------------------------------------------------------------------------
// Global find

TDialogFindGlobal::TDialogFindGlobal(QWidget* owner, TModel* model) : QDialog(owner), FModel(model) {
  setObjectName(QStringLiteral("DialogFindGlobal"));
  setWindowTitle(QStringLiteral("Find Global"));
  resize(635, 337);
  auto* layout = new QVBoxLayout(this);
  auto* row = new QHBoxLayout;
  row->addWidget(new QLabel(QStringLiteral("Text to find"), this));
  FText = new QLineEdit(this);
  FText->setObjectName(QStringLiteral("EditText"));
  row->addWidget(FText, 1);
  auto* find = new QPushButton(QStringLiteral("Find"), this);
  find->setObjectName(QStringLiteral("ButtonFind"));
  // Enter in the text field already starts a find through returnPressed. As an auto-default button
  // this one would be clicked by the same key press and search a second time.
  find->setAutoDefault(false);
  row->addWidget(find);
  layout->addLayout(row);
  FTree = new QTreeWidget(this);
  FTree->setObjectName(QStringLiteral("TreeView"));
  FTree->setHeaderHidden(true);
  FTree->setFont(CodeFont(10));
  // The hits are mini-HTML: block names blue and underlined, each hit highlighted.
  FTree->setItemDelegate(new TRichTextDelegate(FTree));
  // One line each in the one font: a find with many hits lays out at once.
  FTree->setUniformRowHeights(true);
  layout->addWidget(FTree, 1);
  auto* buttons = new QHBoxLayout;
  buttons->addStretch(1);
  auto* close = new QPushButton(QStringLiteral("&Close"), this);
  close->setObjectName(QStringLiteral("ButtonClose"));
  // Keeps Enter in the text field from closing the window.
  close->setAutoDefault(false);
  buttons->addWidget(close);
  layout->addLayout(buttons);
  connect(find, &QPushButton::clicked, this, [this] { ButtonFindClick(); });
  connect(FText, &QLineEdit::returnPressed, this, [this] { ButtonFindClick(); });
  connect(close, &QPushButton::clicked, this, &QDialog::reject);
  // Starts with the text of the last find, or "local" when the settings hold none.
  FText->setText(GetUsul().SettingsFile().ReadString(QStringLiteral("Find"), QStringLiteral("Text"), QStringLiteral("local")));
  FText->setFocus();
}

void TDialogFindGlobal::SetFindText(const QString& text) { FText->setText(text); }

// Replaces the old hits with those of a new search and remembers the text. Without a model the
// tree just ends up empty, and the text is still saved.
void TDialogFindGlobal::ButtonFindClick() {
  // Override cursors are stacked, so each one set needs one restore: a return added further down
  // would leave the wait cursor on.
  QApplication::setOverrideCursor(Qt::WaitCursor);
  FTree->clear();
  if (FModel) {
    // The adapter is needed only during the search; the items it adds belong to the tree widget.
    TWidgetSearchTree tree(FTree);
    FModel->FindText(tree, FText->text().toStdString());
  }
  // Expanded after the search, because expandAll affects only items that already exist.
  FTree->expandAll();
  GetUsul().SettingsFile().WriteString(QStringLiteral("Find"), QStringLiteral("Text"), FText->text());
  QApplication::restoreOverrideCursor();
}
