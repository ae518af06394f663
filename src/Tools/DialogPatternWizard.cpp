/*
 * Turns the form's fields into Lua source, runs it and leaves the outcome in the result area.
 * StringChange is the hub: it collects the fields, has Program build the source through
 * PrepareSubject and Quote, then hands that source to a new TLua whose returned table fills the
 * tree. The state in FLua stays alive until the next run or the destructor, and the tree is
 * emptied before that state goes. FLoading holds StringChange back while several fields are set
 * together. Loading and saving a test set go through the same FIni, and a load ends in one
 * ordinary run.
 */
#include "Tools/DialogPatternWizard.h"

#include "Core/Error.h"
#include "Core/IniFile.h"
#include "Core/LuaText.h"
#include "Core/Services.h"
#include "Core/Usul.h"
#include "Frames/FrameListBrowser.h"
#include "Lua/Lua.h"
#include "Lua/LuaError.h"
#include "Tools/ToolsButtonRow.h"
#include "Tools/ToolsHtml.h"

#include <QButtonGroup>
#include <QComboBox>
#include <QDir>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMouseEvent>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QVBoxLayout>

#include <lua.hpp>

#include <functional>

namespace {

const char* const Source = "Tools\\DialogPatternWizard";

// StringChange runs the program on the GUI thread at each edit, so these two budgets bound how
// long typing can stall and how large a result can grow (64 MiB). They are handed to Sandbox
// before every run.
constexpr std::uint64_t InstructionLimit = 20'000'000;
constexpr std::size_t MemoryLimit = 64u * 1024u * 1024u;
// The generated source needs table for table.pack, and string both for the function under test and
// for method calls on the subject.
constexpr unsigned PatternMask = TLua::LibBase | TLua::LibTable | TLua::LibString;  // 73

// The search resumes behind the inserted text, so a replacement that contains the searched text is
// not replaced again. The searched text must not be empty: find would succeed at every position
// and the loop would not end.
std::string ReplaceAll(std::string text, const std::string& from, const std::string& to) {
  std::size_t at = 0;
  while ((at = text.find(from, at)) != std::string::npos) {
    text.replace(at, from.size(), to);
    at += to.size();
  }
  return text;
}

// The constructor escapes these texts and then restores just four tags: u, its end tag, br, and
// ind in exactly this spelling with x="50". Any other markup would show up literally. Entries
// holding br or nothing become blank rows.
const char* const HelpItems[] = {
    "<u>Character Classes</u>",
    ".<ind x=\"50\">Any character",
    "%a<ind x=\"50\">An uppercase or lowercase letter",
    "%l<ind x=\"50\">A lowercase letter",
    "%u<ind x=\"50\">An uppercase letter",
    "%p<ind x=\"50\">Any punctuation character",
    "%w<ind x=\"50\">An alphanumeric character",
    "%d<ind x=\"50\">Any Digit",
    "%s<ind x=\"50\">A whitespace character",
    "%c<ind x=\"50\">A control character",
    "%x<ind x=\"50\">A hexadecimal (Base 16) digit",
    "%z<ind x=\"50\">The NULL character",
    "%f<ind x=\"50\">The frontier pattern (not officially documented)",
    "%bxy<ind x=\"50\">The balanced capture. It matches x, y.",
    "<br>",
    "<u>Quantifiers</u>",
    "?<ind x=\"50\">Match 0 or 1 of the preceding character specifier",
    "*<ind x=\"50\">Match 0 or more of the preceding character specifier",
    "+<ind x=\"50\">Match 1 or more of the preceding character specifier",
    "-<ind x=\"50\">Match as few of the preceding character specifier as possible",
    "<br>",
    "<u>Anchors</u>",
    "^<ind x=\"50\">Anchor to beginning",
    "$<ind x=\"50\">Anchor to end",
    "<br>",
    "<u>Sets</u>",
    "[xy]<ind x=\"50\">Combine x and y to a new character class",
    "<br>",
    "<u>Ranges</u>",
    "[a-bc-d]<ind x=\"50\">Multiple ranges",
    "<br>",
    "<u>Complements</u>",
    "^<ind x=\"50\">Complement character class",
    "",
    "",
};

// The set names are read anew from the set file whenever the list drops down.
class TSetNameBox : public QComboBox {
public:
  TSetNameBox(QWidget* parent, std::function<QStringList()> names) : QComboBox(parent), FNames(std::move(names)) {}
  void showPopup() override {
    // Refilling the list changes the edit field: clear empties it and the first added item becomes
    // current. The typed name is therefore kept and put back before the list opens.
    const QString text = currentText();
    clear();
    addItems(FNames());
    setCurrentText(text);
    QComboBox::showPopup();
  }

private:
  std::function<QStringList()> FNames;
};

}  // namespace

namespace PatternWizard {

// The captions serve as radio button labels and, apart from the ModeIterate one, are pasted into
// the program as code, so those must stay valid Lua expressions. An id outside 0 to 4, such as the
// -1 of a group without a checked button, yields string.match.
const char* ModeCaption(int mode) {
  static const char* const captions[] = {"string.find", "string.match", "string.gmatch", "ilterate string.gmatch",
                                         "string.gsub"};
  return mode >= 0 && mode < 5 ? captions[mode] : captions[1];
}

// As nothing is escaped, Lua interprets backslash sequences in the text itself: a typed \n in a
// pattern is a line feed for the test. The text it's comes back as "it's" in double quotes, while
// a text without quotes gets single ones.
std::string Quote(const std::string& text) {
  std::string opener, closer;
  const int level = LuaQuoteLevel(text, opener, closer, 0);
  if (level == 0) return "'" + text + "'";
  if (level == 1) return "\"" + text + "\"";
  throw TError(Source, __LINE__, "Don't use ' and \" together! Use the escape form \\' or \\\"");
}

// With EolLF, the memo text a CR LF b CR LF first loses its last pair, then becomes a LF b, and
// ends as the four characters a\nb. The final pair has to go first, since after the conversion it
// would no longer be found as CR LF. Just one pair is dropped, so a blank last line still leaves a
// line end. EolCRLF skips both conversions.
std::string PrepareSubject(const std::string& memoText, int eol) {
  std::string s = memoText;
  if (s.size() >= 2 && s.compare(s.size() - 2, 2, "\r\n") == 0) s.resize(s.size() - 2);
  if (eol == EolLF) s = ReplaceAll(s, "\r\n", "\n");
  if (eol == EolCR) s = ReplaceAll(s, "\r\n", "\r");
  // A raw CR or LF would end a quoted Lua literal early with a syntax error. Written as an escape,
  // it turns back into the real character when Lua reads the program.
  s = ReplaceAll(s, "\r", "\\r");
  s = ReplaceAll(s, "\n", "\\n");
  return s;
}

// The default form (mode string.match, pattern [+-]?%d+) produces table.pack(string.match(string,
// pattern)), which returns a table with "42" at index 1 and n = 1. A TError from Quote passes
// through to the caller. The replacement is quoted just for ModeGSub, so its content cannot make
// another mode fail.
std::string Program(const std::string& memoText, int eol, int mode, const std::string& pattern,
                    const std::string& replace) {
  const std::string subject = PrepareSubject(memoText, eol);
  const std::string function = ModeCaption(mode);
  const std::string extra = mode == ModeGSub ? ", " + Quote(replace) : std::string();
  std::string p = "do\n";
  // This local hides the string library, yet string.find(string, pattern) still works: indexing a
  // string value goes through its metatable to the library's functions. The variable can keep this
  // name because all the functions called here are reached that way.
  p += "  local string = " + Quote(subject) + "\n";
  p += "  local pattern = " + Quote(pattern) + "\n";
  // Here the program runs the loop itself and collects one entry for each match: a1b22 with %d+
  // gives "1" and "22". The loop has a single variable, so a pattern with several captures
  // contributes its first one.
  if (mode == ModeIterate) {
    p += "  local result = {}\n";
    p += "  for token in string:gmatch(pattern) do\n";
    p += "    result[#result + 1] = token\n";
    p += "  end\n";
  } else {
    // table.pack keeps the number of values in n, so a failed match still shows as one nil (n =
    // 1). For the default subject and pattern, string.find gives 41 and 42, the first and last
    // position. The string.gmatch mode packs the iterator function, not the matches; string.gsub
    // gives the new text and the count.
    p += "  local result = table.pack(" + function + "(string, pattern" + extra + "))\n";
  }
  p += "  return result\n";
  p += "end\n";
  return p;
}

}  // namespace PatternWizard

using namespace PatternWizard;

// Defaults go into the controls before the signals are connected, so the StringChange call at the
// end is the first run. FIni has to exist before the set names are read.
TDialogPatternWizard::TDialogPatternWizard(QWidget* owner) : QDialog(owner) {
  setObjectName(QStringLiteral("DialogPatternWizard"));
  setWindowTitle(QStringLiteral("Pattern Wizard"));
  resize(1078, 628);
  FIni = std::make_unique<TIniFile>(GetResourcesPath() + QStringLiteral("/Misc/PatterWizard.cfg"));

  auto* layout = new QGridLayout(this);
  // Sets
  auto* sets = new QHBoxLayout;
  FName = new TSetNameBox(this, [this] { return SetNames(); });
  FName->setObjectName(QStringLiteral("ComboBoxName"));
  FName->setEditable(true);
  FName->setMaxVisibleItems(25);
  FName->setMinimumWidth(250);
  auto* load = new QPushButton(QStringLiteral("Load"), this);
  load->setObjectName(QStringLiteral("ButtonLoad"));
  FSave = new QPushButton(QStringLiteral("Save"), this);
  FSave->setObjectName(QStringLiteral("ButtonSave"));
  // Without this, Enter in one of the edit fields could press Load or Save, since buttons in a
  // QDialog are auto-default.
  for (QPushButton* b : {load, FSave}) b->setAutoDefault(false);
  sets->addWidget(FName);
  sets->addWidget(load);
  sets->addWidget(FSave);
  sets->addStretch(1);
  layout->addLayout(sets, 0, 0, 1, 2);

  // Subject and line ends
  auto* stringRow = new QHBoxLayout;
  FMemoString = new QPlainTextEdit(this);
  FMemoString->setObjectName(QStringLiteral("MemoString"));
  FMemoString->setLineWrapMode(QPlainTextEdit::NoWrap);
  FMemoString->setMaximumHeight(110);
  stringRow->addWidget(FMemoString, 1);
  auto* eolBox = new QGroupBox(QStringLiteral("EOL"), this);
  eolBox->setObjectName(QStringLiteral("RadioGroupEOL"));
  auto* eolLayout = new QVBoxLayout(eolBox);
  FEOL = new QButtonGroup(this);
  // The index becomes the button id and is compared with TEOL, so the order must match that enum.
  const char* eols[] = {"LF", "CR", "CR LF"};
  for (int i = 0; i < 3; ++i) {
    auto* r = new QRadioButton(QString::fromLatin1(eols[i]), eolBox);
    FEOL->addButton(r, i);
    eolLayout->addWidget(r);
  }
  FLineCount = new QLabel(this);
  FLineCount->setObjectName(QStringLiteral("LabelLineCount"));
  FPosition = new QLabel(this);
  FPosition->setObjectName(QStringLiteral("LabelPosition"));
  eolLayout->addWidget(FLineCount);
  eolLayout->addWidget(FPosition);
  stringRow->addWidget(eolBox);
  layout->addLayout(stringRow, 1, 0);

  auto* modeBox = new QGroupBox(QStringLiteral("Mode"), this);
  modeBox->setObjectName(QStringLiteral("RadioGroupMode"));
  auto* modeLayout = new QHBoxLayout(modeBox);
  FModeGroup = new QButtonGroup(this);
  // The loop index is both caption index and button id, and must agree with TMode.
  for (int i = 0; i < 5; ++i) {
    auto* r = new QRadioButton(QString::fromLatin1(ModeCaption(i)), modeBox);
    FModeGroup->addButton(r, i);
    modeLayout->addWidget(r);
  }
  layout->addWidget(modeBox, 2, 0);

  auto* edits = new QGridLayout;
  FReplaceLabel = new QLabel(QStringLiteral("Replace"), this);
  FReplace = new QLineEdit(this);
  FReplace->setObjectName(QStringLiteral("EditReplace"));
  auto* patternLabel = new QLabel(QStringLiteral("Pattern"), this);
  FPattern = new QLineEdit(this);
  FPattern->setObjectName(QStringLiteral("EditPattern"));
  QFont code(QStringLiteral("Hack"));
  code.setStyleHint(QFont::Monospace);
  code.setPointSize(11);
  FPattern->setFont(code);
  FReplace->setFont(code);
  edits->addWidget(patternLabel, 0, 0);
  edits->addWidget(FPattern, 0, 1);
  edits->addWidget(FReplaceLabel, 1, 0);
  edits->addWidget(FReplace, 1, 1);
  layout->addLayout(edits, 3, 0);

  auto* result = new QGroupBox(QStringLiteral("Result"), this);
  result->setObjectName(QStringLiteral("GroupBox3"));
  auto* resultLayout = new QVBoxLayout(result);
  FTree = new TFrameListBrowser(result);
  FMemoError = new QPlainTextEdit(result);
  FMemoError->setObjectName(QStringLiteral("MemoError"));
  FMemoError->setReadOnly(true);
  code.setPointSize(10);
  FMemoError->setFont(code);
  FMemoError->hide();
  resultLayout->addWidget(FTree);
  resultLayout->addWidget(FMemoError);
  // eventFilter recognises this box by its object name, GroupBox3, so the two must change
  // together.
  result->installEventFilter(this);
  layout->addWidget(result, 4, 0);

  auto* help = new QGroupBox(QStringLiteral("Help"), this);
  auto* helpLayout = new QVBoxLayout(help);
  auto* list = new QListWidget(help);
  list->setObjectName(QStringLiteral("ListBoxHelp"));
  list->setSelectionMode(QAbstractItemView::NoSelection);
  for (const char* item : HelpItems) {
    // Escaping comes first so that characters of the help texts cannot be taken for markup; the
    // known tags are then turned back from their escaped form.
    auto* label = new QLabel(ToolsHtmlToRichText(QString::fromLatin1(item).toHtmlEscaped()
                                                     .replace(QStringLiteral("&lt;ind x=&quot;50&quot;&gt;"), QStringLiteral("<ind x=\"50\">"))
                                                     .replace(QStringLiteral("&lt;u&gt;"), QStringLiteral("<u>"))
                                                     .replace(QStringLiteral("&lt;/u&gt;"), QStringLiteral("</u>"))
                                                     .replace(QStringLiteral("&lt;br&gt;"), QString())),
                             list);
    label->setTextFormat(Qt::RichText);
    auto* entry = new QListWidgetItem(list);
    entry->setSizeHint(QSize(0, 20));
    list->setItemWidget(entry, label);
  }
  helpLayout->addWidget(list);
  help->setMinimumWidth(480);
  layout->addWidget(help, 1, 1, 4, 1);

  const TToolsButtonRow buttons =
      ToolsButtonRow(this, QStringLiteral("&Ok"), QStringLiteral("ButtonOk"), QStringLiteral("&Cancel"),
                     QStringLiteral("ButtonCancel"));
  QPushButton* ok = buttons.Default;
  QPushButton* cancel = buttons.Other;
  layout->addLayout(buttons.Layout, 5, 0, 1, 2);
  layout->setRowStretch(4, 1);
  layout->setColumnStretch(0, 1);

  FLoading = true;
  FMemoString->setPlainText(QStringLiteral("Hello, I like strings with numbers like 42!"));
  FEOL->button(EolCRLF)->setChecked(true);
  FModeGroup->button(ModeMatch)->setChecked(true);
  FPattern->setText(QStringLiteral("[+-]?%d+"));
  FLoading = false;

  const auto change = [this] { StringChange(); };
  connect(FMemoString, &QPlainTextEdit::textChanged, this, change);
  connect(FPattern, &QLineEdit::textChanged, this, change);
  connect(FReplace, &QLineEdit::textChanged, this, change);
  // idClicked reports user clicks but not setChecked, which is why SetMode and SetEOL call
  // StringChange themselves.
  connect(FEOL, &QButtonGroup::idClicked, this, change);
  connect(FModeGroup, &QButtonGroup::idClicked, this, change);
  // Moving the caret or typing a set name changes no input of the test, so these two refresh the
  // status without a run.
  connect(FMemoString, &QPlainTextEdit::cursorPositionChanged, this, [this] { UpdateStatus(); });
  connect(FName, &QComboBox::editTextChanged, this, [this] { UpdateStatus(); });
  connect(load, &QPushButton::clicked, this, [this] { ButtonLoadClick(); });
  connect(FSave, &QPushButton::clicked, this, [this] { ButtonSaveClick(); });
  connect(ok, &QPushButton::clicked, this, &QDialog::accept);
  connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
  FName->addItems(SetNames());
  // Adding items makes the first one current; clearing the text starts the dialog without a chosen
  // set and with Save disabled.
  FName->setCurrentText(QString());
  StringChange();
}

// Members are destroyed before QObject deletes the child widgets, so the tree would outlive the
// state that filled it. Emptying it first keeps the order StringChange uses.
TDialogPatternWizard::~TDialogPatternWizard() {
  FTree->Clear();
  FLua.reset();
}

// A double click on the result box toggles the memo, which lets the user read the generated
// program after a successful run too. The event is consumed.
bool TDialogPatternWizard::eventFilter(QObject* watched, QEvent* event) {
  if (event->type() == QEvent::MouseButtonDblClick && watched->objectName() == QLatin1String("GroupBox3")) {
    FMemoError->setVisible(!FMemoError->isVisible());
    return true;
  }
  return QDialog::eventFilter(watched, event);
}

std::string TDialogPatternWizard::GetPattern() const { return FPattern->text().toStdString(); }

void TDialogPatternWizard::SetSubject(const QString& text) { FMemoString->setPlainText(text); }
void TDialogPatternWizard::SetPattern(const QString& text) { FPattern->setText(text); }
void TDialogPatternWizard::SetReplace(const QString& text) { FReplace->setText(text); }
// An unknown id has no button; the checked mode then stays, and the test still runs.
void TDialogPatternWizard::SetMode(int mode) {
  if (auto* b = FModeGroup->button(mode)) b->setChecked(true);
  StringChange();
}
void TDialogPatternWizard::SetEOL(int eol) {
  if (auto* b = FEOL->button(eol)) b->setChecked(true);
  StringChange();
}
void TDialogPatternWizard::SetSetName(const QString& name) { FName->setCurrentText(name); }
int TDialogPatternWizard::Mode() const { return FModeGroup->checkedId(); }
QString TDialogPatternWizard::ErrorText() const { return FMemoError->toPlainText(); }
// isHidden looks at the memo's own flag, so the answer holds even while the dialog itself is not
// on screen; isVisible would be false then.
bool TDialogPatternWizard::ErrorShown() const { return !FMemoError->isHidden(); }
QString TDialogPatternWizard::LineCountText() const { return FLineCount->text(); }

void TDialogPatternWizard::UpdateStatus() {
  const QString text = FMemoString->toPlainText();
  FLineCount->setText(QStringLiteral("%1 line(s)").arg(FMemoString->document()->blockCount()));
  // The editor holds LF; in "CR LF" mode every line end counts two characters.
  const int caret = FMemoString->textCursor().position();
  int position = caret;
  // For the text ab LF c with the caret at the end, the caret is 4 and the shown position 5.
  if (FEOL->checkedId() == EolCRLF) position += int(text.left(caret).count(QLatin1Char('\n')));
  FPosition->setText(QStringLiteral("Position %1").arg(position));
  // The same condition makes ButtonSaveClick return early: a name of blanks is no section name.
  FSave->setEnabled(!FName->currentText().trimmed().isEmpty());
  const bool gsub = FModeGroup->checkedId() == ModeGSub;
  FReplace->setVisible(gsub);
  FReplaceLabel->setVisible(gsub);
}

// The program is built before the old result is touched, so a quoting error leaves tree and memo
// alone. After that, the old state is dropped and a new one is made, so no globals carry over from
// one run to the next.
void TDialogPatternWizard::StringChange() {
  if (FLoading) return;
  UpdateStatus();
  // The editor holds LF line ends; the subject is taken as the memo's CR LF text.
  QString memo = FMemoString->toPlainText();
  memo.replace(QLatin1Char('\n'), QStringLiteral("\r\n"));
  std::string program;
  try {
    program = Program(memo.toStdString(), FEOL->checkedId(), FModeGroup->checkedId(), FPattern->text().toStdString(),
                      FReplace->text().toStdString());
  } catch (const TError& error) {
    // The result area keeps what it showed; the quoting error is shown on its own.
    Services::ErrorDisplay().ShowError(error);
    return;
  }
  // The memo gets the source before the run; both error branches append their message below it and
  // swap the tree for the memo.
  FMemoError->setPlainText(QString::fromStdString(program));
  FTree->Clear();
  FLua.reset();
  try {
    FLua = std::make_unique<TLua>(QStringLiteral("TDialogPatternWizard"), program, PatternMask);
    // The limits must be in force before Run starts the user's pattern.
    FLua->Sandbox(InstructionLimit, MemoryLimit);
    FLua->Run(LUA_MULTRET);
    // Reads the result from the state's stack, where Run with LUA_MULTRET left the returned table.
    FTree->ShowTop(*FLua, QString(), 100, 10);
    FTree->show();
    FMemoError->hide();
  } catch (const TLuaError& error) {
    FMemoError->appendPlainText(QStringLiteral("\n") + QString::fromStdString(error.Message()));
    FTree->hide();
    FMemoError->show();
  } catch (const TError& error) {
    FMemoError->appendPlainText(QStringLiteral("\n") + QString::fromStdString(error.Text()));
    FTree->hide();
    FMemoError->show();
  }
}

// Sections whose name starts with a dot are left out of the list.
QStringList TDialogPatternWizard::SetNames() const {
  QStringList names;
  for (const QString& s : FIni->ReadSections())
    if (!s.startsWith(QLatin1Char('.'))) names << s;
  names.sort(Qt::CaseInsensitive);
  return names;
}

// FLoading stays set while the fields change one by one, so no half-loaded mix of old and new
// values is run; the call at the end tests the complete set. A name without a section loads as
// empty texts with CR LF and string.match.
void TDialogPatternWizard::ButtonLoadClick() {
  const QString name = FName->currentText();
  FLoading = true;
  const std::string escaped = FIni->ReadString(name, QStringLiteral("String"), QString()).toStdString();
  QString subject = QString::fromStdString(UnescapeLuaString(escaped));
  // The stored text has CR LF line ends, as ButtonSaveClick writes it, while the editor works with
  // LF; StringChange adds the CR again.
  subject.remove(QLatin1Char('\r'));
  FMemoString->setPlainText(subject);
  // A stored number without a matching button leaves the current choice as it is.
  if (auto* b = FEOL->button(FIni->ReadInteger(name, QStringLiteral("EOL"), EolCRLF))) b->setChecked(true);
  if (auto* b = FModeGroup->button(FIni->ReadInteger(name, QStringLiteral("Mode"), ModeMatch))) b->setChecked(true);
  FReplace->setText(FIni->ReadString(name, QStringLiteral("Replace"), QString()));
  FPattern->setText(FIni->ReadString(name, QStringLiteral("Pattern"), QString()));
  FLoading = false;
  StringChange();
}

void TDialogPatternWizard::ButtonSaveClick() {
  const QString name = FName->currentText().trimmed();
  if (name.isEmpty()) return;
  QString memo = FMemoString->toPlainText();
  memo.replace(QLatin1Char('\n'), QStringLiteral("\r\n"));
  // Escaping turns the line ends into visible sequences, so a subject of several lines fits into
  // one settings value; ButtonLoadClick reverses it.
  FIni->WriteString(name, QStringLiteral("String"), QString::fromStdString(EscapeLuaString(memo.toStdString())));
  FIni->WriteInteger(name, QStringLiteral("EOL"), FEOL->checkedId());
  FIni->WriteInteger(name, QStringLiteral("Mode"), FModeGroup->checkedId());
  // In other modes the key is not written, so a replacement saved earlier under this name stays in
  // the section.
  if (FModeGroup->checkedId() == ModeGSub) FIni->WriteString(name, QStringLiteral("Replace"), FReplace->text());
  FIni->WriteString(name, QStringLiteral("Pattern"), FPattern->text());
  FIni->UpdateFile();
  if (FName->findText(name) < 0) FName->addItem(name);
}
