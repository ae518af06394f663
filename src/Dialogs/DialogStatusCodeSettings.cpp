/*
 * Shows one status code's settings in a form and copies them back into the caller's object when Ok
 * is pressed. The constructor builds the widgets and five preview rows, then Load fills the fields
 * from FSettings; Store is the way back, and until it runs FSettings is not touched. FSettings is
 * a reference, so the caller's object has to outlive the dialog. Edits to the fields pass through
 * UpdateState, which sets what is enabled and which numbers may be typed. Test puts the long
 * format into the preview tags and has the owning window, if there is one, redraw the rows.
 */
#include "Dialogs/DialogStatusCodeSettings.h"

#include "Base/ModalAnswerer.h"
#include "Core/Error.h"
#include "Core/LuaText.h"
#include "Core/Services.h"
#include "Core/Utils.h"
#include "Dialogs/DialogMemoEdit.h"
#include "Dialogs/DialogStatusCode.h"
#include "Frames/FrameAdvMemo.h"
#include "Targets/StatusCodeFormula.h"

#include <QtGui/QFontDatabase>
#include <QtGui/QValidator>
#include <QtWidgets/QCheckBox>
#include <QtWidgets/QComboBox>
#include <QtWidgets/QDialogButtonBox>
#include <QtWidgets/QGridLayout>
#include <QtWidgets/QGroupBox>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QHeaderView>
#include <QtWidgets/QLabel>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QListWidget>
#include <QtWidgets/QMenu>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QTabWidget>
#include <QtWidgets/QTreeWidget>
#include <QtWidgets/QVBoxLayout>

namespace {

const char* const Source = "Dialogs\\StatusCodeSettingsDlg";

// A field's number as the number reader takes it ("," as "."); a field that holds no
// number is refused with the reader's message.
double ReadNumber(const QLineEdit* field) {
  const std::string text = field->text().trimmed().toStdString();
  if (!IsNumberText(text)) throw TError(Source, __LINE__, "'" + text + "' is not a valid floating point value");
  return TextToFloat(text);
}

// Twelve significant digits with "." as the decimal sign, whatever the system locale: 44100 stays
// "44100", 3.14159265358979 becomes "3.14159265359". Store reads this text back, so a field nobody
// touched still returns the rounded number.
QString NumberText(double x) { return QString::number(x, 'g', 12); }

}  // namespace

// The widgets are created without a parent and get one when their layout is attached to the
// dialog, which then deletes them. Signals are connected while later widgets are still null, so
// the order of creating, filling and connecting matters throughout.
TDialogStatusCodeSettings::TDialogStatusCodeSettings(QWidget* owner, int userLevel, TStatusCodeSettings& settings,
                                                     const TStatusCodeTag& tag, TDialogStatusCode* window)
    : QDialog(owner), FUserLevel(userLevel), FSettings(settings), FWindow(window), FIndex(tag.Index) {
  setObjectName(QStringLiteral("DialogStatusCodeSettings"));
  setWindowTitle(QStringLiteral("Status code settings"));
  auto* layout = new QVBoxLayout(this);
  auto* grid = new QGridLayout;
  layout->addLayout(grid);
  // Makes a line edit whose every text change runs UpdateState. The object name is what Field
  // looks up, so renaming one here breaks callers that ask for it by name. A maxLength of 0 leaves
  // Qt's own limit in place.
  auto edit = [this](const char* name, int maxLength = 0) {
    auto* field = new QLineEdit;
    field->setObjectName(QString::fromLatin1(name));
    if (maxLength > 0) field->setMaxLength(maxLength);
    connect(field, &QLineEdit::textChanged, this, [this] { UpdateState(); });
    return field;
  };
  // The current grid row: label reads it by reference, and the last widget placed in a row
  // advances it with r++.
  int r = 0;
  auto label = [&](const char* text) { grid->addWidget(new QLabel(QString::fromUtf8(text)), r, 0); };
  FId = edit("EditId");
  FId->setReadOnly(true);
  label("Id");
  grid->addWidget(FId, r++, 1, 1, 2);
  FDescription = edit("EditDescription");
  label("Description");
  grid->addWidget(FDescription, r++, 1, 1, 4);
  FFormat = edit("EditFormat");
  label("Format");
  grid->addWidget(FFormat, r, 1, 1, 3);
  FSnippetButton = new QPushButton(QStringLiteral("..."));
  FSnippetButton->setObjectName(QStringLiteral("ButtonSnippets"));
  // In a QDialog push buttons are auto-default, so without this Enter in a text field could press
  // this button instead of Ok.
  FSnippetButton->setAutoDefault(false);
  FSnippetButton->setMaximumWidth(32);
  grid->addWidget(FSnippetButton, r++, 4);
  FShortDescription = edit("EditShortDescription", 12);
  label("Description");
  grid->addWidget(FShortDescription, r, 1);
  grid->addWidget(new QLabel(QStringLiteral("Format")), r, 2, Qt::AlignRight);
  FShortFormat = edit("EditShortFormat", 12);
  grid->addWidget(FShortFormat, r++, 3, 1, 2);
  FHint = edit("EditHint");
  label("Hint");
  grid->addWidget(FHint, r, 1, 1, 3);
  FEditScript = new QPushButton(QStringLiteral("Edit script"));
  FEditScript->setAutoDefault(false);
  connect(FEditScript, &QPushButton::clicked, this, &TDialogStatusCodeSettings::EditScript);
  grid->addWidget(FEditScript, r++, 4);
  FType = new QComboBox;
  FType->addItems({QStringLiteral("Boolean"), QStringLiteral("Integer"), QStringLiteral("Number"), QStringLiteral("Number2")});
  // Connected after addItems, because the first item added moves the index from -1 to 0 and would
  // already emit the signal.
  connect(FType, &QComboBox::currentIndexChanged, this, [this] { UpdateState(); });
  label("Type");
  grid->addWidget(FType, r++, 1);
  FRangeActive = new QCheckBox(QStringLiteral("Active"));
  connect(FRangeActive, &QCheckBox::toggled, this, [this] { UpdateState(); });
  FRangeMin = edit("EditRangeMin");
  FRangeMax = edit("EditRangeMax");
  label("Range");
  grid->addWidget(FRangeActive, r, 1);
  grid->addWidget(FRangeMin, r, 2);
  grid->addWidget(new QLabel(QStringLiteral("-")), r, 3, Qt::AlignCenter);
  grid->addWidget(FRangeMax, r++, 4);
  FInitialActive = new QCheckBox(QStringLiteral("Active"));
  connect(FInitialActive, &QCheckBox::toggled, this, [this] { UpdateState(); });
  FInitial = edit("EditInitial");
  label("Initial");
  grid->addWidget(FInitialActive, r, 1);
  grid->addWidget(FInitial, r++, 2);
  FDecade = new QComboBox;
  FDecade->addItems({QStringLiteral("1"), QStringLiteral("m"), QStringLiteral("\u00B5"), QStringLiteral("k")});
  label("Decade");
  grid->addWidget(FDecade, r++, 1);
  FUnit = new QComboBox;
  // UnitName ends the list by returning null, so the combo index equals the unit number that Load
  // and Store use.
  for (int u = 0; TStatusCodeSettings::UnitName(u); ++u) FUnit->addItem(QString::fromUtf8(TStatusCodeSettings::UnitName(u)));
  // Connected only after the list is filled: adding the first unit changes the index, and
  // UnitChanged would then write to FUnitSymbol and FUnitBase while they are still null.
  connect(FUnit, &QComboBox::currentIndexChanged, this, &TDialogStatusCodeSettings::UnitChanged);
  FUnitSymbol = new QLabel;
  FUnitBase = new QLabel;
  FUnitBase->setTextFormat(Qt::RichText);
  label("Unit");
  grid->addWidget(FUnit, r, 1, 1, 2);
  grid->addWidget(FUnitSymbol, r, 3);
  grid->addWidget(FUnitBase, r++, 4);
  FSampleRate = edit("EditSampleRate");
  label("Sample rate");
  grid->addWidget(FSampleRate, r, 1);
  grid->addWidget(new QLabel(QStringLiteral("Hz")), r++, 2);
  FReadLevel = new QComboBox;
  FWriteLevel = new QComboBox;
  // Entry 0 stands for level 1, so Load subtracts one and Store adds it again.
  for (int level = 1; level <= 5; ++level) {
    FReadLevel->addItem(QString::number(level));
    FWriteLevel->addItem(QString::number(level));
  }
  auto* levels = new QHBoxLayout;
  levels->addWidget(FReadLevel);
  levels->addWidget(new QLabel(QStringLiteral("(read)")));
  levels->addWidget(FWriteLevel);
  levels->addWidget(new QLabel(QStringLiteral("(read/write)")));
  levels->addStretch();
  label("User level ");
  grid->addLayout(levels, r, 1, 1, 3);
  FWritable = new QCheckBox(QStringLiteral("Read/write"));
  grid->addWidget(FWritable, r++, 4);
  FNote = new QLabel(QStringLiteral("Note: Current user level is too low for modify settings"));
  FNote->setStyleSheet(QStringLiteral("color: red;"));
  grid->addWidget(FNote, r++, 0, 1, 5);
  grid->setColumnStretch(1, 1);
  grid->setColumnStretch(4, 1);

  FSnippetMenu = new QMenu(this);
  FSnippetMenu->setTitle(QStringLiteral("Format snippets"));
  connect(FSnippetButton, &QPushButton::clicked, this, [this] { OpenSnippets(FSnippetButton, QPoint(0, 0)); });
  for (QLineEdit* field : {FFormat, FShortFormat, FHint}) {
    // The custom policy replaces the line edit's standard context menu with the snippet menu. The
    // position arrives in the field's own coordinates, which is why the field is passed along for
    // mapping.
    field->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(field, &QWidget::customContextMenuRequested, this, [this, field](const QPoint& at) { OpenSnippets(field, at); });
  }

  auto* preview = new QGroupBox(QStringLiteral("Preview"));
  auto* previewLayout = new QVBoxLayout(preview);
  auto* test = new QPushButton(QStringLiteral("Test"));
  test->setObjectName(QStringLiteral("ButtonTest"));
  test->setAutoDefault(false);
  connect(test, &QPushButton::clicked, this, &TDialogStatusCodeSettings::Test);
  previewLayout->addWidget(test, 0, Qt::AlignLeft);
  auto* pages = new QTabWidget;
  previewLayout->addWidget(pages);
  auto* appearance = new QWidget;
  auto* appearanceLayout = new QHBoxLayout(appearance);
  // This list only labels the sample values; no signal is connected to it. Its texts are written
  // by hand and must be kept in step with the values array below.
  FTestValues = new QListWidget;
  FTestValues->setObjectName(QStringLiteral("Testvalues"));
  FTestValues->setMaximumWidth(110);
  appearanceLayout->addWidget(FTestValues);
  FPreview = new QTreeWidget;
  FPreview->setObjectName(QStringLiteral("ListPreview"));
  FPreview->setHeaderLabels({QStringLiteral("Id"), QStringLiteral("Value(s)"), QStringLiteral("Description")});
  FPreview->setRootIsDecorated(false);
  QFont code = QFontDatabase::systemFont(QFontDatabase::FixedFont);
  code.setPointSize(10);
  FPreview->setFont(code);
  FPreview->header()->resizeSection(0, 110);
  FPreview->header()->resizeSection(1, 220);
  appearanceLayout->addWidget(FPreview, 1);
  pages->addTab(appearance, QStringLiteral("Appearance"));
  FRetained = new TFrameAdvMemo(nullptr);
  pages->addTab(FRetained, QStringLiteral("Retained source"));
  layout->addWidget(preview, 1);

  auto* buttons = new QDialogButtonBox;
  auto* ok = buttons->addButton(QStringLiteral("&Ok"), QDialogButtonBox::AcceptRole);
  ok->setObjectName(QStringLiteral("ButtonOk"));
  buttons->addButton(QStringLiteral("&Cancel"), QDialogButtonBox::RejectRole);
  // The dialog closes only if Store gets through. A TError is caught here, since exceptions must
  // not travel through Qt's signal dispatch, and the dialog stays open for the number to be
  // corrected.
  connect(buttons, &QDialogButtonBox::accepted, this, [this] {
    try {
      Store();
      accept();
    } catch (const TError& error) {
      Services::ErrorDisplay().ShowError(error);
    }
  });
  connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
  layout->addWidget(buttons);

  // Five preview rows; the pair's second component is -22.2, as the test value list says.
  TStatusValue values[5];
  values[0].SetBool(false);
  values[1].SetBool(true);
  values[2].SetInt(42);
  values[3].SetFloat(3.1415926);
  values[4].SetPair(11.1, -22.2);
  FTestValues->addItems({QStringLiteral("false"), QStringLiteral("true"), QStringLiteral("42"),
                         QStringLiteral("3.1415926"), QStringLiteral("11.1 -22.2")});
  for (const TStatusValue& value : values) {
    auto* row = new QTreeWidgetItem(FPreview);
    // Each preview row gets a tag of its own, with the edited code's index and one sample value,
    // so that trying out a format does not touch the tag passed in.
    auto previewTag = std::make_unique<TStatusCodeTag>(row, nullptr, TStatusCode(FIndex, value));
    // The row keeps a bare pointer to the tag. It stays valid when the unique_ptr moves into
    // FPreviewTags, because only the owner moves and not the tag itself.
    row->setData(0, Qt::UserRole, QVariant::fromValue<void*>(previewTag.get()));
    // Right-aligned to eight places, which needs the fixed-width font set above: index 42 is shown
    // after six spaces.
    row->setText(0, QString::asprintf("%8u", unsigned(FIndex)));
    row->setText(2, settings.Description);
    FPreviewTags.push_back(std::move(previewTag));
  }
  Load();
  if (FWindow) {
    // The rows' pictures are the window's; the preview takes the category's from it.
    if (QTreeWidgetItem* source = static_cast<QTreeWidgetItem*>(tag.Item))
      for (int i = 0; i < FPreview->topLevelItemCount(); ++i) FPreview->topLevelItem(i)->setIcon(0, source->icon(0));
  }
  // Called directly because Load may cause no signal: the combo already stands at 0 after filling,
  // so a code with unit 0 changes nothing and the symbol labels would stay empty.
  UnitChanged();
  // Has to follow Load, since it takes the formula from the format field.
  Test();
  resize(640, 640);
  // Kinds 1 to 4 match the four entries in order, so kind 2 selects "Integer" at index 1. A kind
  // outside that span is clamped, and 0 ends up as "Boolean".
  FType->setCurrentIndex(std::clamp(int(tag.Value.Kind()), 1, 4) - 1);
  // Needed for the boolean case too, where the index is already 0 and setting it again emits
  // nothing.
  UpdateState();
}

// The rows go first, while the tags they point to still exist. FPreviewTags is destroyed right
// after this body, whereas the tree widget itself is deleted later by the QObject base.
TDialogStatusCodeSettings::~TDialogStatusCodeSettings() { FPreview->clear(); }

void TDialogStatusCodeSettings::Load() {
  FId->setText(QString::number(FIndex));
  FDescription->setText(FSettings.Description);
  FFormat->setText(QString::fromStdString(FSettings.Format));
  FShortDescription->setText(QString::fromStdString(FSettings.ShortDescription));
  FShortFormat->setText(QString::fromStdString(FSettings.ShortFormat));
  FHint->setText(QString::fromStdString(FSettings.Hint));
  FRangeActive->setChecked(FSettings.RangeActive);
  FRangeMin->setText(FSettings.RangeActive ? NumberText(FSettings.RangeMin) : QString());
  FRangeMax->setText(FSettings.RangeActive ? NumberText(FSettings.RangeMax) : QString());
  FInitialActive->setChecked(FSettings.InitialActive);
  FInitial->setText(FSettings.InitialActive ? NumberText(FSettings.InitialValue) : QString());
  // A decade beyond the four entries falls back to the first one, "1".
  FDecade->setCurrentIndex(FSettings.Decade < 4 ? FSettings.Decade : 0);
  // A unit number past the end of the list selects nothing (-1), and UnitChanged then blanks both
  // labels.
  FUnit->setCurrentIndex(FSettings.Unit < FUnit->count() ? FSettings.Unit : -1);
  FSampleRate->setText(NumberText(FSettings.SampleRate));
  FWritable->setChecked(FSettings.Writable);
  // Out-of-range levels move to the nearest entry: 0 is shown as 1 and 7 as 5. Store later writes
  // the level that is shown.
  FReadLevel->setCurrentIndex(std::clamp(FSettings.ReadLevel, 1, 5) - 1);
  FWriteLevel->setCurrentIndex(std::clamp(FSettings.WriteLevel, 1, 5) - 1);
}

// Finds a field by the object name given in the constructor; an unknown name gives null.
QLineEdit* TDialogStatusCodeSettings::Field(const char* name) const {
  return findChild<QLineEdit*>(QString::fromLatin1(name));
}

// Runs on each text change, check box toggle and type change, so it must give the same result when
// repeated and must not trigger itself. Rights come from the user level; whether the number fields
// apply comes from the type and the two check boxes.
void TDialogStatusCodeSettings::UpdateState() {
  if (!FWriteLevel) return;  // still being built
  const bool allowed = FUserLevel >= 5;
  // Counts from 1 like the value kinds: 1 is boolean and 2 is integer.
  const int t = FType->currentIndex() + 1;
  // For a boolean the range is inactive even with its box checked. The box keeps its state, so
  // going back to a numeric type makes the range active again.
  const bool range = FRangeActive->isChecked() && t != 1;
  const bool initial = FInitialActive->isChecked() && t != 1;
  for (QWidget* w : std::initializer_list<QWidget*>{FDescription, FShortDescription, FFormat, FShortFormat, FHint, FType,
                                                   FRangeActive, FInitialActive, FDecade, FUnit, FReadLevel, FWriteLevel})
    w->setEnabled(allowed);
  FRangeMin->setEnabled(allowed && range);
  FRangeMax->setEnabled(allowed && range);
  FInitial->setEnabled(allowed && initial);
  FNote->setVisible(!allowed);
  for (QLineEdit* field : {FRangeMin, FRangeMax, FInitial}) {
    const bool active = field == FInitial ? initial : range;
    const QValidator* old = field->validator();
    const bool wantInteger = t == 2;
    // The validator is replaced only when there is none yet or its sort no longer fits, as this
    // code runs at every keystroke. Going from "Number" to "Number2" keeps the existing one.
    if (!old || (qobject_cast<const QIntValidator*>(old) != nullptr) != wantInteger) {
      QValidator* validator = nullptr;
      if (wantInteger) {
        validator = new QIntValidator(field);
      } else {
        auto* number = new QDoubleValidator(field);
        // The C locale makes the validator expect "." as the decimal sign, the same one that
        // NumberText writes.
        number->setLocale(QLocale::c());
        validator = number;
      }
      field->setValidator(validator);
      // setValidator does not take ownership, and the old validator is a child of the field.
      // Without this, each change of type would leave another one behind until the field is
      // destroyed.
      if (old && old->parent() == field) const_cast<QValidator*>(old)->deleteLater();
    }
    // setText and clear below would emit textChanged and enter UpdateState again from inside this
    // loop.
    const QSignalBlocker block(field);
    // An active field is never left empty, so deleting its last digit brings up "0" at once.
    // Switching a range off and on again likewise gives 0 and not the former number.
    if (active && field->text().isEmpty()) field->setText(QStringLiteral("0"));
    if (!active) field->clear();
  }
}

// The labels take the symbol and base of the chosen unit. Either may be null, which shows as empty
// text.
void TDialogStatusCodeSettings::UnitChanged() {
  const int unit = FUnit->currentIndex();
  if (unit < 0) {
    FUnitSymbol->clear();
    FUnitBase->clear();
    return;
  }
  const char* symbol = TStatusCodeSettings::UnitSymbol(unit);
  const char* base = TStatusCodeSettings::UnitBase(unit);
  FUnitSymbol->setText(QString::fromUtf8(symbol ? symbol : ""));
  FUnitBase->setText(QString::fromUtf8(base ? base : ""));
}

void TDialogStatusCodeSettings::EditScript() {
  TDialogMemoEdit dialog(this);
  // The hint field holds the script as escaped Lua string text on a single line. The editor gets
  // it unescaped, and its source is escaped again on the way back.
  dialog.SetText(UnescapeLuaStringToUnicode(FHint->text().toStdString()));
  ExecModal(dialog);
  FHint->setText(QString::fromStdString(EscapeLuaString(dialog.GetSource())));
}

// Rebuilds the menu at each opening. Both the button and the context menus of three fields lead
// here, but a chosen snippet goes to the long format field in each case, through TakeSnippet.
void TDialogStatusCodeSettings::OpenSnippets(QWidget* at, const QPoint& position) {
  // actions() returns a copy of the list, so removing entries inside the loop does not disturb it.
  for (QAction* action : FSnippetMenu->actions()) {
    FSnippetMenu->removeAction(action);
    // A submenu owns the action that represents it, so deleting the menu disposes of both; a plain
    // action is deleted by itself. deleteLater postpones this until control is back in the event
    // loop.
    if (QMenu* sub = action->menu()) sub->deleteLater();
    else action->deleteLater();
  }
  if (FWindow) FWindow->FillFormatSnippetsMenu(FSnippetMenu, [this](const QString& caption) { TakeSnippet(caption); });
  // popup returns at once, so the choice arrives later through the callback. Without a window the
  // menu has no entries.
  FSnippetMenu->popup(at->mapToGlobal(position));
}

void TDialogStatusCodeSettings::TakeSnippet(const QString& caption) {
  FFormat->setText(QString::fromStdString(SnippetToFormat(caption)));
  // Typing in the format field does not redraw the preview, as its signal leads only to
  // UpdateState; a snippet is therefore shown by an explicit call.
  Test();
}

void TDialogStatusCodeSettings::Test() {
  for (int i = 0; i < FPreview->topLevelItemCount(); ++i) {
    QTreeWidgetItem* row = FPreview->topLevelItem(i);
    // Row i belongs to FPreviewTags[i], since the constructor adds both in the same step. Rows
    // must not be sorted, inserted or removed on their own. Without a window the tags still take
    // the format, but nothing redraws the rows.
    FPreviewTags[size_t(i)]->Info.Format = FFormat->text().toStdString();
    FPreviewTags[size_t(i)]->ReceivedCountdown = 1;  // shown in the formula's colour
    if (FWindow) FWindow->UpdateRowValue(row);
  }
  FRetained->SetSyntax(1);
}

// Writes straight into the caller's settings from top to bottom, and ReadNumber may throw on the
// way. With a bad sample rate, for example, the texts, range, decade and unit are already stored
// while the levels are not.
void TDialogStatusCodeSettings::Store() {
  FSettings.Description = FDescription->text();
  FSettings.Format = FFormat->text().toStdString();
  FSettings.ShortDescription = FShortDescription->text().toStdString();
  FSettings.ShortFormat = FShortFormat->text().toStdString();
  FSettings.Hint = FHint->text().toStdString();
  FSettings.RangeActive = FRangeActive->isChecked();
  // A boolean has neither range nor initial value: its emptied fields are not read.
  const bool boolean = FType->currentIndex() == 0;
  // With the box unchecked or the type boolean, the limits already in the settings keep their old
  // numbers; only the flag is written.
  if (FSettings.RangeActive && !boolean) {
    FSettings.RangeMin = ReadNumber(FRangeMin);
    FSettings.RangeMax = ReadNumber(FRangeMax);
  }
  FSettings.InitialActive = FInitialActive->isChecked();
  if (FSettings.InitialActive && !boolean) FSettings.InitialValue = ReadNumber(FInitial);
  // An index of -1, meaning no selection, becomes 0; cast directly to uint8_t it would turn into
  // 255.
  FSettings.Decade = uint8_t(std::max(0, FDecade->currentIndex()));
  FSettings.Unit = uint8_t(std::max(0, FUnit->currentIndex()));
  FSettings.SampleRate = ReadNumber(FSampleRate);
  FSettings.Writable = FWritable->isChecked();
  FSettings.ReadLevel = FReadLevel->currentIndex() + 1;
  FSettings.WriteLevel = FWriteLevel->currentIndex() + 1;
}
