/*
 * Edits a project's simulation settings on tabbed pages and opens that dialog from links. The
 * constructor copies the stored values into edits, an option tree and page frames, with the user
 * level deciding which parts are visible. ButtonOkClick goes the other way: it evaluates and
 * checks the general page into temporaries, stores them, and then has the frames apply their own
 * parts. In the option tree a flag's bit number also serves as item tag and as key of its help
 * text. The link functions reach the dialog through an opener that has to be registered first.
 */
#include "Dialogs/DialogSimulationSettings.h"

#include "Core/Error.h"
#include "Core/Flags.h"
#include "Core/Utils.h"
#include "Dialogs/DialogMemoEdit.h"
#include "Dialogs/FrameFilesSettings.h"
#include "Dialogs/FrameModules.h"
#include "Dialogs/FrameSecurity.h"
#include "Dialogs/FrameUserSettings.h"
#include "Targets/FrameTarget.h"
#include "Lua/Lua.h"
#include "Model/Project.h"
#include "Base/MiniHtml.h"
#include "Base/ModalAnswerer.h"
#include "Base/Theme.h"

#include <QEvent>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTabWidget>
#include <QTreeWidget>
#include <QVBoxLayout>

#include <cstdint>
#include <cstring>

namespace {

const char Source[] = "Dialogs\\DialogSimulationSettings";

using TSettings = TProject::TSimulationSettings;

// When an option is shown: always, above a user level, or never.
constexpr int Always = 0;
// Compared with the user level like any other threshold, so it hides an option as long as user
// levels do not go above 100.
constexpr int Never = 100;

// Bit is the flag's position in the settings' flag word and also the tag that OptionHelpText
// switches on. AboveLevel is exclusive: an option with 1 appears from user level 2, one with 2
// from level 3.
struct TOption {
  int Bit;
  int AboveLevel;
};

struct TGroup {
  const char* Caption;
  int Image;
  std::vector<TOption> Options;
};

// The order here is the order in the tree, and TargetGroup refers to a group by its position, so a
// group put in before "Target" means changing that constant too. The table is built on the first
// call and lives until the program ends, so references into it stay valid.
const std::vector<TGroup>& Groups() {
  static const std::vector<TGroup> groups = {
      {"General", 0, {{5, Always}, {17, Always}, {1, 1}}},
      {"Debugging", 4, {{0, Always}, {3, Always}, {4, Always}, {8, Always}, {2, 1}, {18, Always}}},
      {"Optization", 5, {{11, Always}, {6, Always}, {7, Always}, {10, Always}}},
      {"Target", 1, {{9, Always}, {12, Always}, {13, Never}, {14, 2}, {15, 2}, {16, 2}}},
  };
  return groups;
}

// Index of "Target" in Groups(), counted from 0.
constexpr int TargetGroup = 3;
// Role that holds an option's bit on its tree item. Group items carry no value under it, which is
// how a click handler tells the two apart.
constexpr int TagRole = Qt::UserRole + 1;

// Writes the bytes in memory order, high digit first. The 32-bit value 22136 is 0x5678, so on a
// little-endian machine it comes out as 78560000.
std::string HexBytes(const void* data, std::size_t size) {
  static const char digits[] = "0123456789ABCDEF";
  std::string text;
  const auto* bytes = static_cast<const unsigned char*>(data);
  for (std::size_t i = 0; i < size; ++i) {
    text += digits[bytes[i] >> 4];
    text += digits[bytes[i] & 15];
  }
  return text;
}

// The byte-code format that precompiled files need: the check values of the Lua 5.3
// byte-code header, in the memory order of this machine.
std::string PreCompileHelp() {
  const std::int32_t luacInt = 22136;
  // As a double, 370.5 is 0x4077280000000000, which HexBytes shows on a little-endian machine as
  // 0000000000287740.
  const double luacNum = 370.5;
  return "<b>Experimental! Use with care!</b><br>Precompile all generated Lua files<br>Note: These file are only "
         "loadable on target system with Lua 5.3<br>Lua interpreter configuration must be:<br><li>sizeof(int) : "
         "4 bytes<br><li>sizeof(size_t) : 4 bytes<br><li>sizeof(Instruction) : 4 bytes<br><li>sizeof(lua_Integer) "
         ": 8 bytes<br><li>sizeof(lua_Number) : 8 bytes<br><li>LUAC_INT : " +
         HexBytes(&luacInt, sizeof luacInt) + " ( = " + std::to_string(luacInt) +
         ", little endian)<br><li>LUAC_NUM : " + HexBytes(&luacNum, sizeof luacNum) + " ( = " + FloatToText(luacNum) +
         ", IEEE 754-1985)<br></ul>";
}

// The value of a Lua expression edit; an empty edit yields no value at all.
double EvaluateEdit(const QLabel* label, const QLineEdit* edit) {
  // An edit with nothing but spaces counts as empty as well. The label's text goes in front of the
  // message so that the user can tell which edit was refused.
  if (edit->text().trimmed().isEmpty())
    throw TError(Source, __LINE__, label->text() + QStringLiteral(": Evaluation gives no result"));
  return EvaluateNumber(label->text(), edit->text().toStdString());
}

}  // namespace

// tag is an option's bit number. A tag without a case gives an empty text, and ShowOptionHelp then
// shows just the caption. The strings use simple HTML tags, which ShowOptionHelp converts to rich
// text before they reach the label.
std::string TDialogSimulationSettings::OptionHelpText(int tag) {
  switch (tag) {
    case 0: return "This often occures on programming failure, wrong variable names and not initalized varaibles<br>";
    case 1: return "Normaly the variable <i>sim.step</i> starts with 0. This set the start value to 1.";
    case 2:
      return "Code to profile (measure) the amount of time every function in the block needs.<br>The reslut will be "
             "shown as table on the console output.<br><brNote: This reducuce the speed of the simulation!<br>Note: "
             "This option is not supported on the most target devices!";
    case 3:
      return "It is possible to restraint the allowed datatypes for a input pin(s). Mostly this only allowed datatype "
             "is <i>number</i>.<br>If you set the constraint during developement and check this, you will find "
             "programming failures early!";
    case 4:
      return "It is possible to restraint the allowed datatypes for a output pin(s). Mostly this only allowed "
             "datatype is <i>number</i>.<br>If you set the constrains during developement and check this, you will "
             "find programming failures early!";
    case 5:
      return "Normally the model runs fast as possible. If you have externale devices or board connected to the "
             "simulation check this option<br><br>Note: Windows systems can't normally not run faster as 10ms step "
             "rate!";
    case 6:
      return "This reduce the size of the generated source code, but makes the code more unreadable. The application "
             "will not be smalller!";
    case 7:
      return "Block start code is used only once, during start of simulationm. After this it will be never called "
             "again.<br>So it is possible to free this code to save memory.<br>To save memory check this option.";
    case 8:
      return "The result of loading a module (block) must be a table. If the result is only <i>true</i> the "
             "<i>return</i> statement at the end of the module is missed.<br>Check this option to check modul result";
    case 9:
      return "This is an option for a <b>real target</b> maschine. This remove some part of the code like block "
             "<i>stop</i> functions.<br>There is no need for this kind of code, because the simulation can't "
             "stop.<br><br>Note: This is quite different to setting simulation end time to 0 (infinite)<br>Note: "
             "With this option the simulation <i>Stop</i> butten is no longer avail!";
    case 10:
      return "This reduces the size of the generated source code, but makes the code harder to understand!<br>This "
             "option also reduce the size of the application.<br>Usefull for small target systems";
    case 11: return "Usefull for small target devices";
    case 12:
      return "All file names will be mangled to a eight char names. This is for obfuscate the generated code. This is "
             "also usefull for old filesystem with 8.3 filenames<br>Note: The name of the startup file is still "
             "<i>startup.lua</i>!";
    case 13:
      return "<b>Experimental! Dont't use with care!</b><br>Don't store subsystems in subfolders. Use a flat file "
             "hierarchy, so the filenames can be quit long.";
    // The one text put together at run time, because it shows the check values as bytes of this
    // machine.
    case 14: return PreCompileHelp();
    case 15:
      return "<b>Experimental! Use with care!</b><br>Compile all generated Lua files on the target system<br>";
    case 17:
      return "Show value of a signal (wire) as tooltip<br>Insert code to get the value of a signal (wire) everey "
             "simulation step.<br>";
    case 18: return "Add block.name = 'blockname' to the generated code<br>";
    default: return {};
  }
}

TDialogSimulationSettings::TDialogSimulationSettings(QWidget* owner, TProject& project, int userLevel)
    : QDialog(owner), FProject(project) {
  setObjectName(QStringLiteral("DialogSimulationSettings"));
  setWindowTitle(QStringLiteral("Simulation Settings"));
  resize(900, 560);
  TSettings& settings = project.GetSettings();
  // A working copy: the script editor changes this member, and the settings get it on OK, so
  // Cancel drops script edits too.
  FStartScript = settings.StartScriptSource;

  // The order of the addTab calls matters, as setTabVisible below addresses the pages by index.
  // The object names matter as well: ShowPage finds a page by them.
  FPageControl = new QTabWidget(this);
  FPageControl->setObjectName(QStringLiteral("PageControl"));
  FPageControl->addTab(BuildGeneralPage(), QStringLiteral("General settings"));

  FFrameFilesSettings = new TFrameFilesSettings(FPageControl);
  FFrameFilesSettings->setObjectName(QStringLiteral("TabSheetFilesSettings"));
  FPageControl->addTab(FFrameFilesSettings, QStringLiteral("Files settings"));

  FFrameTarget = new TFrameTarget(FPageControl);
  FFrameTarget->setObjectName(QStringLiteral("TabSheetRemoteTarget"));
  FPageControl->addTab(FFrameTarget, QStringLiteral("Remote target"));

  FFrameModules = new TFrameModules(FPageControl);
  FFrameModules->setObjectName(QStringLiteral("TabSheetModules"));
  FPageControl->addTab(FFrameModules, QStringLiteral("Lua modules"));

  FFrameSecurity = new TFrameSecurity(FPageControl);
  FFrameSecurity->setObjectName(QStringLiteral("TabSheetSecurity"));
  FPageControl->addTab(FFrameSecurity, QStringLiteral("Security"));

  FFrameUserSettings = new TFrameUserSettings(FPageControl);
  FFrameUserSettings->setObjectName(QStringLiteral("TabSheet1"));
  FPageControl->addTab(FFrameUserSettings, QStringLiteral("User settings"));

  // The group box exists by now because BuildGeneralPage has made it. It is shown from user level
  // 2.
  FGroupStartScript->setVisible(userLevel > 1);
  // Index 1 is "Files settings", shown from user level 9; index 2 is "Remote target", shown from
  // level 2. A hidden page is still built, and its frame is still applied on OK.
  FPageControl->setTabVisible(1, userLevel > 8);
  FPageControl->setTabVisible(2, userLevel > 1);

  // The settings hold plain numbers, so an expression typed earlier comes back as its result:
  // after 1/10 the edit shows the value 0.1, not the division.
  FEditStepRateS->setText(QString::fromStdString(FloatToText(settings.StepRateS)));
  FEditStartTimeS->setText(QString::fromStdString(FloatToText(settings.StartTimeS)));
  FEditEndTimeS->setText(QString::fromStdString(FloatToText(settings.EndTimeS)));
  FEditWatchdogTimeS->setText(QString::fromStdString(FloatToText(settings.WatchdogTimeS)));
  FPageControl->setCurrentIndex(0);
  // Needs the tree from BuildGeneralPage. Its itemChanged signal is already connected, so
  // UpdateControls runs several times while the tree is being filled.
  BuildOptions(userLevel);

  // The pages, bound in the order the form binds them.
  FFrameFilesSettings->SetProject(project);
  FFrameModules->SetSettings(settings, project.GetDirectory());
  FFrameSecurity->Init(*settings.Security, userLevel);
  FFrameUserSettings->SetUserSettings(*settings.UserSettings);
  // A project may have no remote target; the frame is then left without one, although its page can
  // still be visible.
  if (settings.Remote) FFrameTarget->SetRemote(*settings.Remote, userLevel);

  auto* ok = new QPushButton(QStringLiteral("OK"), this);
  ok->setObjectName(QStringLiteral("ButtonOk"));
  ok->setDefault(true);
  auto* cancel = new QPushButton(QStringLiteral("Cancel"), this);
  cancel->setObjectName(QStringLiteral("ButtonCancel"));
  // OK goes through ButtonOkClick instead of accept, so that refused input keeps the dialog open.
  connect(ok, &QPushButton::clicked, this, &TDialogSimulationSettings::ButtonOkClick);
  connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
  // Connected after the pages are added and the first one is selected, so building the dialog does
  // not trigger a refresh of the modules page.
  connect(FPageControl, &QTabWidget::currentChanged, this, &TDialogSimulationSettings::PageControlChange);

  auto* column = new QVBoxLayout(this);
  column->addWidget(FPageControl, 1);
  auto* buttons = new QHBoxLayout();
  buttons->addStretch(1);
  buttons->addWidget(ok);
  buttons->addWidget(cancel);
  column->addLayout(buttons);
  // Sets the end time controls from the finished tree, without relying on the change signals sent
  // during the fill.
  UpdateControls();
}

TDialogSimulationSettings::~TDialogSimulationSettings() = default;

// Makes the widgets that the rest of the class reads through its members, so it has to run before
// values or options are filled in. It leaves the edits and the tree empty. The timing and script
// groups stand on the left, the option tree in the middle and the help text on the right, with the
// tree taking two parts of the spare width and the help one.
QWidget* TDialogSimulationSettings::BuildGeneralPage() {
  auto* page = new QWidget(this);
  page->setObjectName(QStringLiteral("TabSheetGeneral"));
  auto* row = new QHBoxLayout(page);

  auto* left = new QVBoxLayout();
  auto* timing = new QGroupBox(QStringLiteral("Simulation time"), page);
  auto* grid = new QGridLayout(timing);
  // Puts a caption and an edit into grid row line and returns the edit. The caption is handed out
  // through labelOut where EvaluateEdit needs it for its messages; null means that the caller does
  // not want it.
  auto makeEdit = [&](int line, const char* name, const char* label, bool expression, QLabel** labelOut) {
    auto* caption = new QLabel(QString::fromUtf8(label), timing);
    auto* edit = new QLineEdit(timing);
    edit->setObjectName(QString::fromUtf8(name));
    edit->setMaximumWidth(140);
    if (expression) edit->setPlaceholderText(QStringLiteral("Expression"));
    grid->addWidget(caption, line, 0);
    grid->addWidget(edit, line, 1);
    if (labelOut) *labelOut = caption;
    return edit;
  };
  // Adds a row of buttons that each put a fixed text into edit. list and values run in parallel,
  // so values needs at least as many entries as list, and out, if given, needs room for that many
  // pointers.
  auto makeButtons = [&](int line, std::initializer_list<std::pair<const char*, const char*>> list, QLineEdit* edit,
                         std::initializer_list<const char*> values, QPushButton** out) {
    auto* box = new QHBoxLayout();
    auto value = values.begin();
    int i = 0;
    for (const auto& [name, caption] : list) {
      auto* button = new QPushButton(QString::fromUtf8(caption), timing);
      button->setObjectName(QString::fromUtf8(name));
      button->setMaximumWidth(60);
      // Copied into a QString that the click handler keeps, as the iterator and the lists are gone
      // when the button is pressed.
      const QString text = QString::fromUtf8(*value++);
      connect(button, &QPushButton::clicked, edit, [edit, text] { edit->setText(text); });
      box->addWidget(button);
      if (out) out[i] = button;
      ++i;
    }
    grid->addLayout(box, line, 2);
  };
  // The caption is kept for error messages. Among the buttons below, "100ms" enters 0.1, as the
  // edit takes seconds.
  FEditStepRateS = makeEdit(0, "EditStepRateS", "◊ Step rate [s]", true, &FLabelStepRateS);
  makeButtons(0, {{"ButtonStepRate1", "1s"}, {"ButtonStepRate2", "100ms"}, {"ButtonStepRate3", "10ms"}},
              FEditStepRateS, {"1", "0.1", "0.01"}, nullptr);
  FEditStartTimeS = makeEdit(1, "EditStartTimeS", "◊ Start time [s]", true, &FLabelStartTimeS);
  FEditEndTimeS = makeEdit(2, "EditEndTimeS", "◊ End time [s]", true, &FLabelEndTimeS);
  // The infinity button enters 0, the value that the hint below names for an endless run. These
  // buttons are kept in FEndTimeButtons because UpdateControls switches them together with the
  // edit.
  makeButtons(2, {{"ButtonEndTime1", "1s"}, {"ButtonEndTime2", "10s"}, {"ButtonEndTime3", "∞"}}, FEditEndTimeS,
              {"1", "10", "0"}, FEndTimeButtons);
  grid->addWidget(new QLabel(QStringLiteral("Use 0 for infinite"), timing), 3, 1);
  // Made without the expression hint and without keeping its caption: ButtonOkClick reads this
  // edit as a number and does not evaluate it.
  FEditWatchdogTimeS = makeEdit(4, "EditWatchdogTimeS", "Watchdogtime [s]", false, nullptr);
  grid->addWidget(new QLabel(QStringLiteral("Use 0 to disabled watchdog"), timing), 5, 1);
  left->addWidget(timing);

  FGroupStartScript = new QGroupBox(QStringLiteral("Start script"), page);
  FGroupStartScript->setObjectName(QStringLiteral("GroupBoxStartScript"));
  auto* scriptRow = new QHBoxLayout(FGroupStartScript);
  auto* editScript = new QPushButton(QStringLiteral("Edit script"), FGroupStartScript);
  editScript->setObjectName(QStringLiteral("ButtonEditScript"));
  connect(editScript, &QPushButton::clicked, this, &TDialogSimulationSettings::ButtonEditScriptClick);
  scriptRow->addWidget(editScript);
  scriptRow->addStretch(1);
  left->addWidget(FGroupStartScript);
  left->addStretch(1);
  row->addLayout(left, 0);

  FOptions = new QTreeWidget(page);
  FOptions->setObjectName(QStringLiteral("InspectorBarOptions"));
  FOptions->setHeaderHidden(true);
  FOptions->setColumnCount(1);
  FOptions->setMinimumWidth(360);
  // The filter lets the dialog see the tree lose the focus without a tree class of its own; see
  // eventFilter.
  FOptions->installEventFilter(this);
  // A click on a group heading has no tag and leaves the help as it is.
  connect(FOptions, &QTreeWidget::itemClicked, this, [this](QTreeWidgetItem* item, int) {
    const QVariant tag = item->data(0, TagRole);
    if (tag.isValid()) ShowOptionHelp(tag.toInt(), item->text(0));
  });
  // Collapsing a group may hide the very option whose help is shown, so the help is cleared.
  connect(FOptions, &QTreeWidget::itemCollapsed, this, [this](QTreeWidgetItem*) { HideOptionHelp(); });
  // Follows the tick itself rather than a click, so a change by keyboard or by code counts too.
  connect(FOptions, &QTreeWidget::itemChanged, this, [this](QTreeWidgetItem*, int) { UpdateControls(); });
  row->addWidget(FOptions, 2);

  FHelpLabel = new QLabel(page);
  FHelpLabel->setObjectName(QStringLiteral("HTMLabelHelp"));
  FHelpLabel->setWordWrap(true);
  FHelpLabel->setTextFormat(Qt::RichText);
  FHelpLabel->setAlignment(Qt::AlignTop | Qt::AlignLeft);
  FHelpLabel->setMinimumWidth(200);
  row->addWidget(FHelpLabel, 1);
  return page;
}

// Fills the tree from the stored flags. There are two ways to keep an option from the user: a
// group can be left out, so that its options have no items, or a single item can be hidden while
// its tick still exists. ButtonOkClick has to keep the stored bit in both cases.
void TDialogSimulationSettings::BuildOptions(int userLevel) {
  TFlags& flags = FProject.GetSettings().Flags;
  const QColor highlight = ToQColor(ColorHighlight);
  for (int g = 0; g < int(Groups().size()); ++g) {
    // Up to user level 1 the whole target group is left out, so OptionItem finds none of its
    // options.
    if (g == TargetGroup && userLevel <= 1) continue;
    const TGroup& group = Groups()[g];
    auto* groupItem = new QTreeWidgetItem(FOptions, QStringList(QString::fromUtf8(group.Caption)));
    // Enabled alone, without the selectable and checkable flags: a heading can be folded but not
    // selected or ticked.
    groupItem->setFlags(Qt::ItemIsEnabled);
    groupItem->setBackground(0, highlight);
    groupItem->setForeground(0, ToQColor(ColorHighlightText));
    QFont bold = groupItem->font(0);
    bold.setBold(true);
    groupItem->setFont(0, bold);
    for (const TOption& option : group.Options) {
      auto* item = new QTreeWidgetItem(groupItem, QStringList(TSettings::FlagCaption(option.Bit)));
      item->setFlags(Qt::ItemIsEnabled | Qt::ItemIsUserCheckable | Qt::ItemIsSelectable);
      item->setData(0, TagRole, option.Bit);
      // This change already reaches UpdateControls, at a time when later groups are not in the
      // tree yet.
      item->setCheckState(0, flags.Test(option.Bit) ? Qt::Checked : Qt::Unchecked);
      // A hidden option still carries its bit through OK.
      item->setHidden(option.AboveLevel != Always && userLevel <= option.AboveLevel);
    }
  }
  // Comes last, as it expands just the items that exist at the time of the call.
  FOptions->expandAll();
}

// Returns null when no item carries the tag, either because its group was left out for the user
// level or because the tree is still being filled. Callers have to check for that.
QTreeWidgetItem* TDialogSimulationSettings::OptionItem(int tag) const {
  for (int g = 0; g < FOptions->topLevelItemCount(); ++g) {
    QTreeWidgetItem* group = FOptions->topLevelItem(g);
    for (int i = 0; i < group->childCount(); ++i)
      if (group->child(i)->data(0, TagRole).toInt() == tag) return group->child(i);
  }
  return nullptr;
}

void TDialogSimulationSettings::ShowOptionHelp(int tag, const QString& caption) {
  // Clicking the same option again, for example to tick and untick it, does not build the text
  // anew.
  if (tag == FHelpTag) return;
  FHelpTag = tag;
  const QString html = QStringLiteral("<u>") + caption + QStringLiteral("</u><br><br>") +
                       QString::fromStdString(OptionHelpText(tag));
  FHelpLabel->setText(MiniHtmlToRichText(html));
}

void TDialogSimulationSettings::HideOptionHelp() {
  FHelpLabel->clear();
  // No option has the tag -1. Without this reset, a click on the option shown last would return
  // early in ShowOptionHelp and the label would stay empty.
  FHelpTag = -1;
}

// Clears the help when the tree loses the focus. The event is not swallowed: the base class
// decides the result, so the tree still handles its own focus change.
bool TDialogSimulationSettings::eventFilter(QObject* watched, QEvent* event) {
  if (watched == FOptions && event->type() == QEvent::FocusOut) HideOptionHelp();
  return QDialog::eventFilter(watched, event);
}

// Locks the end time edit and its buttons while the endless option is ticked. The text stays in
// the edit, and ButtonOkClick still evaluates and checks it.
void TDialogSimulationSettings::UpdateControls() {
  QTreeWidgetItem* endless = OptionItem(TSettings::Endless);
  // A missing item counts as not ticked, so the end time stays editable while the tree is being
  // filled or when the option is left out.
  const bool enabled = !(endless && endless->checkState(0) == Qt::Checked);
  FEditEndTimeS->setEnabled(enabled);
  for (QPushButton* button : FEndTimeButtons)
    if (button) button->setEnabled(enabled);
}

void TDialogSimulationSettings::PageControlChange(int index) {
  // The module tree shows the remote target's folder, so it is rebuilt whenever the
  // modules page comes to the front.
  if (FPageControl->widget(index) == FFrameModules) FFrameModules->Refresh();
}

// name is a page's object name, such as TabSheetModules, not its caption. An unknown name, or a
// page hidden for the user level, leaves the current page in front.
void TDialogSimulationSettings::ShowPage(const QString& name) {
  for (int i = 0; i < FPageControl->count(); ++i)
    if (FPageControl->widget(i)->objectName() == name && FPageControl->isTabVisible(i)) {
      // Moving to another page also runs PageControlChange, so the modules page is refreshed on
      // this way too.
      FPageControl->setCurrentIndex(i);
      return;
    }
}

void TDialogSimulationSettings::SelectModule(const QString& name) { FFrameModules->SelectModule(name); }

// The editor starts from FStartScript, not from the settings, so opening it a second time shows
// the text of the first round even though nothing is stored yet.
void TDialogSimulationSettings::ButtonEditScriptClick() {
  TDialogMemoEdit editor(this);
  editor.setWindowTitle(QStringLiteral("Start script"));
  editor.SetText(QString::fromStdString(FStartScript));
  ExecModal(editor);
  FStartScript = editor.GetSource();
}

void TDialogSimulationSettings::ButtonOkClick() {
  try {
    // Everything is evaluated and checked into temporaries first: a refused value
    // leaves every field of the settings as it was.
    const double stepRateS = EvaluateEdit(FLabelStepRateS, FEditStepRateS);
    const double startTimeS = EvaluateEdit(FLabelStartTimeS, FEditStartTimeS);
    const double endTimeS = EvaluateEdit(FLabelEndTimeS, FEditEndTimeS);
    // Read as a number, unlike the three edits above, which take expressions.
    const double watchdogTimeS = TextToFloatW(FEditWatchdogTimeS->text());
    TSettings& settings = FProject.GetSettings();
    // Starts from the stored flag word, not from zero, because bits without an item in the tree
    // have to survive. At user level 1 the target group is missing, and its bits pass through here
    // unchanged.
    TFlags flags(settings.Flags.GetWord());
    for (int g = 0; g < FOptions->topLevelItemCount(); ++g) {
      QTreeWidgetItem* group = FOptions->topLevelItem(g);
      for (int i = 0; i < group->childCount(); ++i)
        flags.Put(group->child(i)->data(0, TagRole).toInt(), group->child(i)->checkState(0) == Qt::Checked);
    }
    // Written as a negated comparison so that NaN is refused as well: for a result such as 0/0
    // every ordering comparison is false, and a test for <= 0 would let it through.
    if (!(stepRateS > 0)) throw TError(Source, __LINE__, "Step rate must be greater then zero");
    if (startTimeS > endTimeS)
      throw TError(Source, __LINE__, "Start time must be less then end time");
    // Negated for NaN like the step rate check, but 0 passes, as it switches the watchdog off.
    if (!(watchdogTimeS >= 0)) throw TError(Source, __LINE__, "Watchdog time must be greater or equal then zero");
    // What a project file may hold: the reader would refuse the project otherwise.
    TSettings::CheckTiming(stepRateS, startTimeS, endTimeS);

    // Storing begins after the last check of the general page; nothing above this line changes the
    // settings.
    settings.StepRateS = stepRateS;
    settings.StartTimeS = startTimeS;
    settings.EndTimeS = endTimeS;
    settings.WatchdogTimeS = watchdogTimeS;
    settings.Flags.SetWord(flags.GetWord());
    settings.StartScriptSource = FStartScript;
    FFrameFilesSettings->Apply();
    FFrameModules->Apply();
    FFrameSecurity->Apply();
    FFrameUserSettings->Apply();
    FFrameTarget->Apply();
    // Accepting comes last: a TError thrown by any step before it, the frames' Apply calls
    // included, is shown and leaves the dialog open.
    accept();
  } catch (const TError& error) {
    TError::Show(error);
  }
}

namespace {

// A static inside a function is made on its first use, so SetOpener works even when called while
// other static objects are still being initialized. Until then the opener is empty.
SimulationSettingsLink::TOpener& Opener() {
  static SimulationSettingsLink::TOpener opener;
  return opener;
}

}  // namespace

// There is one opener for the whole program; a new one replaces the one before.
void SimulationSettingsLink::SetOpener(TOpener opener) { Opener() = std::move(opener); }

// A link has the form dialog.page.module. A different first part returns false, so the caller can
// treat the link as something else.
bool SimulationSettingsLink::Open(const QString& link) {
  if (link.section(QLatin1Char('.'), 0, 0) != QStringLiteral("DialogSimulationSettings")) return false;
  // The last section runs from the second dot to the end, so a module name may contain dots:
  // DialogSimulationSettings.TabSheetModules.a.b gives the page TabSheetModules and the module
  // a.b. Parts that are not there arrive as empty strings.
  OpenPage(link.section(QLatin1Char('.'), 1, 1), link.section(QLatin1Char('.'), 2));
  return true;
}

// Without a registered opener this throws TError, which passes through Open as well, so callers of
// either function have to be ready for it.
void SimulationSettingsLink::OpenPage(const QString& page, const QString& module) {
  if (!Opener()) throw TError(Source, __LINE__, "The simulation settings dialog is not available here");
  Opener()(page, module);
}
