/*
 * Composes Lua code for creating a GUI component and reading or writing its value, and inserts it
 * into a script editor. The component list comes from templates, each paired with a hidden sample
 * object whose published properties fill the option table. Choosing a component refills the
 * fields; edits there lead through UpdatePreview to Generate, which builds up to four parts: add,
 * set, get and event handlers. Insertion calls Generate again and places each part at its
 * bookmark, 6 to 9, or at the cursor. SelectedTemplate guards these steps, since without a chosen
 * row there is no template to work from.
 */
#include "Frames/GUI/DialogGUIWizard.h"

#include "Base/ModalAnswerer.h"
#include "Core/Color.h"
#include "Core/Error.h"
#include "Core/Generator.h"
#include "Core/LuaText.h"
#include "Core/PublishedProperties.h"
#include "Frames/FrameAdvMemo.h"
#include "Frames/GUI/GUIFrm.h"
#include "Frames/GUIWizardService.h"

#include <QCheckBox>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QSplitter>
#include <QTimer>
#include <QTreeWidget>
#include <QVBoxLayout>

#include <algorithm>

#include <lua.hpp>

namespace {

// Sub-item data: the row's kind cannot be written by the wizard.
constexpr int FlagRole = Qt::UserRole + 1;

// Each call builds a fresh dialog on the stack, so no choice or text carries over from one showing
// to the next.
class TWizardService final : public TGUIWizardService {
public:
  int Show(QWidget* owner, TFrameAdvMemo* editor) override {
    TDialogGUIWizard wizard(owner, editor);
    return ExecModal(wizard);
  }
};

// Register hands out the address of this object, so it has static lifetime and stays valid for as
// long as it is registered.
TWizardService WizardService;

// The events a control of the class raises to Lua, as the frame connects them.
struct TClassEvents {
  const char* Class;
  bool Click, Change, Enter, Exit, Key;
};
// The flags are filled by position: Click, Change, Enter, Exit, Key. A new flag in the struct has
// to be added in the same place in every row. Generate looks a class up by its exact name, and one
// without a row gets no event code.
constexpr TClassEvents ClassEvents[] = {
    {"Button", true, false, false, false, false},       {"CheckBox", true, false, true, true, false},
    {"CheckListBox", true, false, true, true, false},   {"ColorBox", false, true, true, true, false},
    {"ComboBox", true, false, true, true, false},       {"Edit", true, true, true, true, true},
    {"EditIP", true, true, true, true, true},           {"EditCOM", true, true, true, true, true},
    {"Grid", true, false, true, true, true},            {"HTMLButton", true, false, false, false, false},
    {"HTMLCheckBox", true, false, false, false, false}, {"HTMLRadioButton", true, false, false, false, false},
    {"Image", true, false, false, false, false},        {"ListBox", true, false, true, true, false},
    {"Memo", true, false, true, true, true},            {"RadioButton", true, false, true, true, false},
    {"RadioGroup", true, false, true, true, false},     {"ScrollBar", false, true, true, true, false},
    {"Surface", true, false, false, false, false},      {"TrackBar", false, true, true, true, false},
    {"XYSlider", false, true, true, true, false},
};

QString Quoted(const QString& text) { return QLatin1Char('\'') + text + QLatin1Char('\''); }

// The label takes the 60 pixels to the left of the edit: with left = 258 it spans 198 to 254 and
// leaves a gap of 4. Fields side by side must leave that room.
QLineEdit* LabelledEdit(QWidget* parent, const char* name, const QString& caption, int left, int top, int width) {
  auto* edit = new QLineEdit(parent);
  edit->setObjectName(QLatin1String(name));
  edit->setGeometry(left, top, width, 22);
  auto* label = new QLabel(caption, parent);
  label->setGeometry(left - 60, top + 3, 56, 16);
  label->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
  label->setBuddy(edit);
  return edit;
}

}  // namespace

void TDialogGUIWizard::Register() { FramesServices::SetGUIWizard(&WizardService); }
void TDialogGUIWizard::Unregister() { FramesServices::SetGUIWizard(nullptr); }

TDialogGUIWizard::TDialogGUIWizard(QWidget* owner, TFrameAdvMemo* editor) : QDialog(owner), FEditor(editor) {
  setObjectName(QStringLiteral("DialogGUIWizard"));
  setWindowTitle(QStringLiteral("GUI Wizard"));
  resize(982, 691);
  // FillProperties leaves these out of the table even though the samples publish them.
  FSkip = {QStringLiteral("Name"),          QStringLiteral("Tag"),         QStringLiteral("HelpType"),
           QStringLiteral("HelpKeyword"),   QStringLiteral("HelpContext"), QStringLiteral("ParentCustomHint"),
           QStringLiteral("Cancel"),        QStringLiteral("CustomLinkHint"), QStringLiteral("DragCursor"),
           QStringLiteral("DragKind"),      QStringLiteral("DragMode"),    QStringLiteral("ModalResult")};
  // The sample components live, hidden, in a holder of their own.
  auto* holder = new QWidget(this);
  holder->hide();
  FSampleOwner = holder;
  FTemplates = TFrameGUI::ClassTemplates(holder);

  auto* layout = new QVBoxLayout(this);
  auto* splitter = new QSplitter(Qt::Vertical, this);
  layout->addWidget(splitter, 1);
  auto* upper = new QWidget(splitter);
  auto* upperLayout = new QHBoxLayout(upper);
  upperLayout->setContentsMargins(0, 0, 0, 0);

  auto* group1 = new QGroupBox(QStringLiteral("Component"), upper);
  group1->setObjectName(QStringLiteral("GroupBox1"));
  group1->setFixedWidth(250);
  auto* g1 = new QVBoxLayout(group1);
  FComponents = new QListWidget(group1);
  FComponents->setObjectName(QStringLiteral("ListBoxComponents"));
  QFont code(QStringLiteral("Hack"));
  code.setPointSize(10);
  code.setStyleHint(QFont::Monospace);
  FComponents->setFont(code);
  // The rows are added in template order and stay unsorted, because a row number is used directly
  // as an index into FTemplates.
  for (const auto& entry : FTemplates) FComponents->addItem(entry.first);
  g1->addWidget(FComponents);
  upperLayout->addWidget(group1);

  auto* group2 = new QGroupBox(QStringLiteral("Options"), upper);
  group2->setObjectName(QStringLiteral("GroupBox2"));
  auto* g2 = new QVBoxLayout(group2);
  auto* options = new QWidget(group2);
  options->setFixedHeight(124);
  FEditVariable = LabelledEdit(options, "EditVariable", QStringLiteral("Variable"), 54, 6, 343);
  FEditName = LabelledEdit(options, "EditName", QStringLiteral("NAME"), 54, 36, 139);
  FEditCaption = LabelledEdit(options, "EditCaption", QStringLiteral("CAPTION"), 258, 36, 139);
  FEditText = LabelledEdit(options, "EditText", QStringLiteral("TEXT"), 54, 66, 139);
  FCheckEvents = new QCheckBox(QStringLiteral("Generate event code"), options);
  FCheckEvents->setObjectName(QStringLiteral("CheckBoxGenerateEventCode"));
  FCheckEvents->move(60, 96);
  FCheckAutoFill = new QCheckBox(QStringLiteral("Auto fill NAME and CAPTION"), options);
  FCheckAutoFill->setObjectName(QStringLiteral("CheckBoxAutoFill"));
  FCheckAutoFill->move(420, 38);
  FCheckAutoFill->setChecked(true);
  g2->addWidget(options);
  FProperties = new QTreeWidget(group2);
  FProperties->setObjectName(QStringLiteral("ListViewPropertys"));
  FProperties->setRootIsDecorated(false);
  FProperties->setHeaderLabels({QStringLiteral("Name"), QStringLiteral("Type"), QStringLiteral("Default value")});
  FProperties->header()->resizeSection(0, 150);
  FProperties->header()->setStretchLastSection(false);
  FProperties->header()->setSectionResizeMode(1, QHeaderView::Stretch);
  FProperties->header()->resizeSection(2, 150);
  FProperties->header()->setSectionsClickable(true);
  g2->addWidget(FProperties, 1);
  upperLayout->addWidget(group2, 1);

  auto* group3 = new QGroupBox(QStringLiteral("Preview"), splitter);
  group3->setObjectName(QStringLiteral("GroupBox3"));
  auto* g3 = new QVBoxLayout(group3);
  FPreview = TFrameAdvMemo::CreateWithSyntax(group3, TFrameAdvMemo::SyntaxLuaNoCheck);
  FPreview->setObjectName(QStringLiteral("MemoEditPreview"));
  g3->addWidget(FPreview);
  splitter->addWidget(upper);
  splitter->addWidget(group3);
  // Of the 691 pixels of height, 40 are set aside and 223 go to the preview, which leaves 428 for
  // the upper half.
  splitter->setSizes({691 - 223 - 40, 223});

  auto* buttons = new QHBoxLayout;
  buttons->addStretch(1);
  FButtonInsert = new QPushButton(QStringLiteral("Insert"), this);
  FButtonInsert->setObjectName(QStringLiteral("ButtonInsert"));
  FButtonInsert->setFixedSize(75, 21);
  // As the dialog's default button it is also pressed by Enter in one of the line edits.
  FButtonInsert->setDefault(true);
  auto* close = new QPushButton(QStringLiteral("&Close"), this);
  close->setObjectName(QStringLiteral("ButtonClose"));
  close->setFixedSize(75, 21);
  buttons->addWidget(FButtonInsert);
  buttons->addWidget(close);
  layout->addLayout(buttons);

  connect(FComponents, &QListWidget::itemClicked, this, [this] { ListBoxComponentsClick(); });
  // The row signal also covers moves by keyboard and from code; the click signal covers a click on
  // the row that is already current, which resets its fields.
  connect(FComponents, &QListWidget::currentRowChanged, this, [this] { ListBoxComponentsClick(); });
  // textEdited fires for user input only, so the prefix that ListBoxComponentsClick writes does
  // not count as an edit. The three fields below use textChanged instead, so values filled in by
  // code refresh the preview too.
  connect(FEditVariable, &QLineEdit::textEdited, this, [this] { EditVariableChange(); });
  for (QLineEdit* edit : {FEditName, FEditCaption, FEditText})
    connect(edit, &QLineEdit::textChanged, this, [this] { UpdatePreview(); });
  FEditName->installEventFilter(this);
  FEditCaption->installEventFilter(this);
  FEditVariable->installEventFilter(this);
  connect(FCheckEvents, &QCheckBox::clicked, this, [this] { UpdatePreview(); });
  // Setting a row's check state while the table is being filled raises this signal as well; the
  // flag avoids one preview per row.
  connect(FProperties, &QTreeWidget::itemChanged, this, [this] {
    if (!FFilling) UpdatePreview();
  });
  connect(FProperties->header(), &QHeaderView::sectionClicked, this, [this](int c) { ListViewPropertysColumnClick(c); });
  connect(FButtonInsert, &QPushButton::clicked, this, [this] { ButtonInsertClick(); });
  connect(close, &QPushButton::clicked, this, [this] { done(8); });
  // The enabled states are polled ten times a second rather than updated at each change. The
  // direct call below sets them before the first tick.
  auto* idle = new QTimer(this);
  connect(idle, &QTimer::timeout, this, [this] { ApplicationEventsIdle(); });
  idle->start(100);
  ApplicationEventsIdle();
}

TDialogGUIWizard::~TDialogGUIWizard() = default;

// The list can have a current row that is not selected, so both are required. The result is a
// valid index into FTemplates or -1, and callers test for -1 before they index.
int TDialogGUIWizard::SelectedTemplate() const {
  const int row = FComponents->currentRow();
  return row >= 0 && row < int(FTemplates.size()) && FComponents->currentItem() && FComponents->currentItem()->isSelected()
             ? row
             : -1;
}

QString TDialogGUIWizard::ClassName() const {
  const int row = SelectedTemplate();
  if (row < 0) return {};
  const QString& text = FTemplates[std::size_t(row)].first;
  const int open = text.indexOf(QLatin1Char('('));
  // Everything before the first parenthesis is the class: a template "X(NAME)" gives "X", one
  // without parentheses is used whole.
  return open < 0 ? text.trimmed() : text.left(open).trimmed();
}

bool TDialogGUIWizard::SelectTemplate(const QString& text) {
  for (int i = 0; i < FComponents->count(); ++i)
    if (FComponents->item(i)->text() == text) {
      FComponents->setCurrentRow(i);
      FComponents->item(i)->setSelected(true);
      // Called explicitly because setCurrentRow signals nothing when the row was already current;
      // the fields are then reset all the same.
      ListBoxComponentsClick();
      return true;
    }
  return false;
}

bool TDialogGUIWizard::TickProperty(const QString& name, bool on) {
  for (int i = 0; i < FProperties->topLevelItemCount(); ++i) {
    QTreeWidgetItem* item = FProperties->topLevelItem(i);
    if (item->text(0) != name) continue;
    // A row that cannot be written is refused just like an unknown name. Otherwise the new check
    // state raises itemChanged, which refreshes the preview.
    if (item->data(0, FlagRole).toBool()) return false;
    item->setCheckState(0, on ? Qt::Checked : Qt::Unchecked);
    return true;
  }
  return false;
}

void TDialogGUIWizard::ApplicationEventsIdle() {
  const bool selected = SelectedTemplate() >= 0;
  FEditVariable->setEnabled(selected);
  FEditText->setEnabled(selected);
  FCheckAutoFill->setEnabled(selected);
  FCheckEvents->setEnabled(selected);
  // NAME and CAPTION can be typed only while auto fill is off; with it on they are filled from the
  // variable.
  FEditName->setEnabled(selected && !FCheckAutoFill->isChecked());
  FEditCaption->setEnabled(selected && !FCheckAutoFill->isChecked());
  // Depends on the editor alone. A click without a chosen component is caught in
  // ButtonInsertClick.
  FButtonInsert->setEnabled(FEditor != nullptr);
}

bool TDialogGUIWizard::eventFilter(QObject* watched, QEvent* event) {
  if ((watched == FEditName || watched == FEditCaption) && event->type() == QEvent::FocusIn)
    FCheckAutoFill->setChecked(false);
  if (watched == FEditVariable && event->type() == QEvent::KeyPress) {
    // The variable takes letters, digits and "_" only; other typed characters (the
    // backspace too) are dropped. Keys without text (arrows, Home) move as usual.
    const QString text = static_cast<QKeyEvent*>(event)->text();
    if (!text.isEmpty()) {
      const char c = char(text.at(0).unicode() & 0xFF);
      const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
      // Returning true ends the event here, so the edit never receives the key.
      if (!ok) return true;
    }
  }
  return QDialog::eventFilter(watched, event);
}

void TDialogGUIWizard::ListBoxComponentsClick() {
  const int row = SelectedTemplate();
  if (row < 0) return;
  // The old rows go first: the setText calls below already trigger previews through textChanged,
  // which would otherwise combine the new template with the old component's ticked properties.
  FProperties->clear();
  FEditName->setText(ClassName());
  FEditVariable->setText(QStringLiteral("self.parameter."));
  FCheckAutoFill->setChecked(true);
  FEditCaption->clear();
  FEditText->clear();
  FillProperties();
  // FillProperties suppresses the preview while it works, so it has to be refreshed once the new
  // rows are there.
  UpdatePreview();
  ApplicationEventsIdle();
}

void TDialogGUIWizard::FillProperties() {
  const int row = SelectedTemplate();
  if (row < 0) return;
  // The default values shown are read from the template's sample object, so they are what that
  // object holds now, not a fixed table.
  QObject* sample = FTemplates[std::size_t(row)].second;
  FFilling = true;
  for (const QMetaProperty& property : PublishedProperties(*sample)) {
    const QString name = QString::fromLatin1(property.name());
    // The class's own published names begin with a capital; Qt's own do not.
    if (name.isEmpty() || !name.at(0).isUpper() || FSkip.contains(name)) continue;
    if (!property.isReadable()) continue;
    const QVariant value = property.read(sample);
    // A property that cannot be read or has no value gets no row, since there would be no default
    // to write into the code.
    if (!value.isValid()) continue;
    QString type, text;
    bool flagged = false;
    // Each case fills two texts: type describes what may be written, and text is the default as a
    // Lua literal, which Generate later copies unchanged behind the equals sign. Strings, colours,
    // enumeration names and sets therefore carry their quotes already.
    switch (PropertyKind(property)) {
      case tkInteger:
        if (IsColorProperty(property)) {
          type = QStringLiteral("integer (color)");
          text = Quoted(QString::fromStdString(ColorToString(TColor(value.toUInt()))));
        } else {
          type = QStringLiteral("integer");
          text = QString::number(value.toLongLong());
        }
        break;
      case tkChar:
        type = QStringLiteral("integer (char)");
        text = QString::number(value.toInt());
        break;
      case tkEnumeration:
        // Must be tested before the names are listed: a boolean-like enumeration is written as a
        // bare true or false, without quotes.
        if (IsBooleanLike(property, true)) {
          type = QStringLiteral("boolean");
          text = value.toBool() ? QStringLiteral("true") : QStringLiteral("false");
        } else {
          const int current = value.toInt();
          // The type column collects every name as a guide for the user, while text takes the one
          // whose value the sample holds. If none matches, text stays empty.
          for (const TEnumValue& e : EnumValues(property)) {
            type += Quoted(QString::fromStdString(e.Name)) + QLatin1Char(' ');
            if (e.Value == current) text = Quoted(QString::fromStdString(e.Name));
          }
        }
        break;
      // Fifteen significant digits keep decimal fractions readable: 0.1 appears as 0.1, where 17
      // digits would print 0.10000000000000001.
      case tkFloat: type = QStringLiteral("number"); text = QString::number(value.toDouble(), 'g', 15); break;
      case tkString:
      case tkLString:
      case tkWString:
      case tkUString:
        type = QStringLiteral("string");
        // Byte arrays are decoded as UTF-8; the other string values convert through QVariant.
        text = Quoted(value.typeId() == QMetaType::QByteArray ? QString::fromUtf8(value.toByteArray()) : value.toString());
        break;
      case tkSet: {
        const QMetaEnum e = property.enumerator();
        for (int k = 0; k < e.keyCount(); ++k) type += Quoted(QLatin1String(e.key(k))) + QLatin1Char(' ');
        QString set = QString::fromStdString(SetToString(property, value.toInt()));
        // The surrounding brackets are stripped when present, so a set written as [a,b] becomes
        // 'a,b'.
        if (set.startsWith(QLatin1Char('['))) set.remove(0, 1);
        if (set.endsWith(QLatin1Char(']'))) set.chop(1);
        text = Quoted(set);
        break;
      }
      case tkInt64: type = QStringLiteral("integer"); text = QString::number(value.toLongLong()); break;
      // From here on the kinds have no Lua literal. They are listed for information, and the flag
      // keeps them from being ticked or generated.
      case tkClass: type = QStringLiteral("tkClass"); flagged = true; break;
      case tkMethod: type = QStringLiteral("tkMethod"); flagged = true; break;
      case tkWChar: type = QStringLiteral("tkWChar"); flagged = true; break;
      case tkVariant: type = QStringLiteral("tkVariant"); flagged = true; break;
      case tkArray: type = QStringLiteral("tkArray"); flagged = true; break;
      case tkRecord: type = QStringLiteral("tkRecord"); flagged = true; break;
      case tkInterface: type = QStringLiteral("tkInterface"); flagged = true; break;
      case tkDynArray: type = QStringLiteral("tkDynArray"); flagged = true; break;
      case tkClassRef: type = QStringLiteral("tkClassRef"); flagged = true; break;
      case tkPointer: type = QStringLiteral("tkPointer"); flagged = true; break;
      case tkProcedure: type = QStringLiteral("tkProcedure"); flagged = true; break;
      // Inside the switch this continues the loop over the properties, so a kind not handled above
      // gets no row.
      default: continue;
    }
    auto* item = new QTreeWidgetItem(FProperties, QStringList{name, type, text});
    // Stored in the row itself, so it stays with it when the table is sorted.
    item->setData(0, FlagRole, flagged);
    if (flagged) {
      item->setFlags(item->flags() & ~Qt::ItemIsUserCheckable);
      for (int c = 0; c < 3; ++c) item->setForeground(c, QColor(Qt::gray));
    } else {
      item->setFlags(item->flags() | Qt::ItemIsUserCheckable);
      // An item shows a check box only once it has a check state. Unticked rows stay out of the
      // code unless the template names the property.
      item->setCheckState(0, Qt::Unchecked);
    }
  }
  FFilling = false;
}

void TDialogGUIWizard::EditVariableChange() {
  if (SelectedTemplate() < 0) return;
  const QString prefix = QStringLiteral("self.parameter.");
  const QString text = FEditVariable->text();
  // The bare prefix is not enough: at least one character must follow before NAME and CAPTION are
  // derived. For "self.parameter.speed" rest is "speed", and NAME becomes the class name followed
  // by CapitalizeFirst of it.
  if (text.startsWith(prefix) && text.size() > prefix.size()) {
    const std::string rest = text.mid(prefix.size()).toStdString();
    FEditName->setText(ClassName() + QString::fromStdString(CapitalizeFirst(rest)));
    FEditCaption->setText(QString::fromStdString(CamelCaseToWords(rest)));
  }
  // Needed even when NAME and CAPTION stay the same and raise no signal, because the set and get
  // lines contain the variable itself.
  UpdatePreview();
}

void TDialogGUIWizard::ListViewPropertysColumnClick(int column) {
  // A second click on the same column reverses the order; another column starts ascending.
  if (column == FSortColumn)
    FDescending = !FDescending;
  else
    FDescending = false;
  FSortColumn = column;
  QList<QTreeWidgetItem*> items;
  while (FProperties->topLevelItemCount() > 0) items << FProperties->takeTopLevelItem(0);
  // The sort is stable, so sorting by name and then by type leaves the names ordered within each
  // type. Values compare as text, which puts "10" before "9".
  std::stable_sort(items.begin(), items.end(), [&](QTreeWidgetItem* a, QTreeWidgetItem* b) {
    const int c = a->text(column).compare(b->text(column), Qt::CaseInsensitive);
    // The comparison is turned round instead of the finished list, so equal rows keep their order
    // in both directions and the comparison stays strict, as the sort requires.
    return FDescending ? c > 0 : c < 0;
  });
  // Taking an item out of the tree passes its ownership to the caller; this gives the items back.
  // Generate reads the rows from top to bottom, so the next generated code lists its properties in
  // the new order.
  FProperties->addTopLevelItems(items);
}

// Preview and insertion both build their text here, so the user gets the code that was shown. It
// only reads the widgets. A part that does not apply stays an empty string, and callers skip it.
TDialogGUIWizard::TParts TDialogGUIWizard::Generate() const {
  TParts parts;
  const int row = SelectedTemplate();
  if (row < 0) return parts;
  const QString& templ = FTemplates[std::size_t(row)].first;
  const QString className = ClassName();
  const int open = templ.indexOf(QLatin1Char('('));
  const int close = open < 0 ? -1 : templ.indexOf(QLatin1Char(')'), open);
  // For a template "X(NAME, TEXT) A, B" arguments is "NAME, TEXT" and rest is " A, B". Without a
  // closing parenthesis the arguments run to the end of the text and rest is empty.
  QString arguments = open < 0 ? QString() : templ.mid(open + 1, (close < 0 ? templ.size() : close) - open - 1).trimmed();
  const QString rest = close < 0 ? QString() : templ.mid(close + 1);
  // Properties the template names after its arguments are always set.
  QStringList always;
  for (const QString& part : rest.split(QLatin1Char(','))) {
    // The list ends at the first empty entry; later names are not read.
    if (part.trimmed().isEmpty()) break;
    always << part.trimmed();
  }
  QStringList assignments;
  for (int i = 0; i < FProperties->topLevelItemCount(); ++i) {
    QTreeWidgetItem* item = FProperties->topLevelItem(i);
    if (item->data(0, FlagRole).toBool()) continue;
    // A row is written when it is ticked or when the template names it, in both cases with the
    // default value from the third column.
    if (item->checkState(0) != Qt::Checked && !always.contains(item->text(0))) continue;
    assignments << item->text(0) + QStringLiteral(" = ") + item->text(2);
  }
  // The leading comma belongs to the text, so nothing is left over without properties. Two rows
  // give ", {A = 1, B = 'x'}".
  const QString properties = assignments.isEmpty() ? QString() : QStringLiteral(", {") + assignments.join(", ") + "}";
  arguments.replace(QStringLiteral("NAME"), FEditName->text());
  arguments.replace(QStringLiteral("CAPTION"), FEditCaption->text());
  arguments.replace(QStringLiteral("TEXT"), FEditText->text());
  // A template without arguments gets no comma before the closing parenthesis.
  const QString addClass = className == QLatin1String("PinEditor") ? QStringLiteral("InputPinEditor") : className;
  const QString separator = arguments.isEmpty() ? QString() : QStringLiteral(", ");
  // The texts are passed in a single arg call, which replaces all places in one pass, so a "%1"
  // typed into a field is not taken for a place. Class X with the argument 'a' and no properties
  // gives gui.add('X', 'a').
  parts.Add = QStringLiteral("gui.add('%1'%2%3%4)").arg(addClass, separator, arguments, properties).toStdString();
  QObject* sample = FTemplates[std::size_t(row)].second;
  // The frame names the property that holds this component's value, asked for a number. An empty
  // answer means there is none, and the set and get lines are left out.
  const QString value = QString::fromStdString(TFrameGUI::GetValuePropertyName(sample, std::string(), LUA_TNUMBER));
  if (!value.isEmpty()) {
    parts.Set = QStringLiteral("gui.set('%1', '%2', %3)").arg(FEditName->text(), value, FEditVariable->text()).toStdString();
    parts.Get = QStringLiteral("%1 = gui.get('%2', '%3')").arg(FEditVariable->text(), FEditName->text(), value).toStdString();
  }
  if (FCheckEvents->isChecked()) {
    for (const TClassEvents& events : ClassEvents) {
      if (className != QLatin1String(events.Class)) continue;
      if (!(events.Click || events.Change || events.Enter || events.Exit || events.Key)) break;
      TGenerator g;
      g.Line("gui.setEventHandler(");
      g.Line("  self,");
      g.Line("  '" + FEditName->text().toStdString() + "',");
      g.Line("  {");
      // Pairs each flag with the opening line of its handler; the order here is the order in the
      // generated table. Only Key receives a second parameter, the code.
      const std::pair<bool, const char*> handlers[] = {{events.Click, "    Click = function(self)"},
                                                       {events.Change, "    Change = function(self)"},
                                                       {events.Enter, "    Enter = function(self)"},
                                                       {events.Exit, "    Exit = function(self)"},
                                                       {events.Key, "    Key = function(self, code)"}};
      for (const auto& [on, line] : handlers)
        if (on) {
          g.Line(line);
          g.Line("    end,");
        }
      g.Line("  }");
      g.Line(")");
      // The trailing line breaks are removed so that splitting the part into lines later yields no
      // empty last one.
      parts.Event = g.Text();
      while (!parts.Event.empty() && parts.Event.back() == '\n') parts.Event.pop_back();
    }
  }
  return parts;
}

void TDialogGUIWizard::UpdatePreview() {
  if (SelectedTemplate() < 0) return;
  const TParts parts = Generate();
  // Each present part after an empty line; bookmarks 6 to 9 on their first lines.
  QStringList lines;
  // Zero means that the part is absent; line numbers count from 1, so it cannot clash with a real
  // mark.
  int marks[4] = {};
  int index = 0;
  for (const std::string* part : {&parts.Add, &parts.Set, &parts.Get, &parts.Event}) {
    const int n = index++;
    if (part->empty()) continue;
    lines << QString();
    // The empty line is already in the list, so its size plus one is the 1-based number of the
    // part's first line. With four parts, and one line in each of the first three, the marks are
    // 2, 4, 6 and 8.
    marks[n] = int(lines.size()) + 1;
    lines << QString::fromStdString(*part).split(QLatin1Char('\n'));
  }
  // The text has to be in place before the bookmarks move, because the marks count lines of the
  // new text. The bookmark of an absent part is left alone.
  FPreview->SetText(lines.join(QLatin1Char('\n')));
  for (int n = 0; n < 4; ++n)
    if (marks[n] > 0) FPreview->MoveBookmark(6 + n, marks[n]);
}

void TDialogGUIWizard::ButtonInsertClick() {
  // The button stays enabled without a selection, so both conditions are checked again here.
  if (!FEditor || SelectedTemplate() < 0) return;
  const TParts parts = Generate();
  QStringList atCursor;
  int bookmark = 6;
  for (const std::string* part : {&parts.Add, &parts.Set, &parts.Get, &parts.Event}) {
    // Counted up before the empty check, so an absent part still uses up its number: add 6, set 7,
    // get 8, event 9, the same as in the preview.
    const int n = bookmark++;
    if (part->empty()) continue;
    // Parts with a bookmark in the editor are inserted at once, line by line through a generator.
    // The others are collected and follow after the loop as one text at the cursor, in the order
    // add, set, get, event.
    if (FEditor->FindBookmarkLine(n) > 0) {
      TGenerator g;
      for (const QString& line : QString::fromStdString(*part).split(QLatin1Char('\n'))) g.Line(line.toStdString());
      FEditor->InsertAtBookmark(n, 0, g, true);
    } else {
      atCursor << QString::fromStdString(*part);
    }
  }
  // The editor marks no place for these: they go where the user stands.
  if (!atCursor.isEmpty()) FEditor->InsertText(atCursor.join(QLatin1Char('\n')) + QLatin1Char('\n'));
  FEditor->SetModified(true);
}
