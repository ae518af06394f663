// The simulation settings dialog on a copy of the sample project: every page's fields
// come from "Project.vela" and, after OK and a save, read back from it; refused values
// and Cancel leave the settings as they were; settings links select their pages.
#include "Dialogs/DialogSimulationSettings.h"

#include "Blocks/BlockFactory.h"
#include "Blocks/BlockKinds.h"
#include "Blocks/BlockServices.h"
#include "Blocks/ShowSubSystem.h"
#include "Core/Usul.h"
#include "Core/Utils.h"
#include "Dialogs/DialogIssues.h"
#include "Dialogs/DialogMemoEdit.h"
#include "Dialogs/DialogSettings.h"
#include "Dialogs/FrameFilesSettings.h"
#include "Frames/FrameModelStructure.h"
#include "Dialogs/FrameModules.h"
#include "Dialogs/FrameSecurity.h"
#include "Dialogs/FrameUserSettings.h"
#include "Model/LuaLibBlock.h"
#include "Model/Model.h"
#include "DialogsTestSupport.h"
#include "Model/Project.h"
#include "Model/SubSystemCode.h"
#include "Base/ModalAnswerer.h"
#include "common/ControlImage.h"
#include "common/TestSupport.h"

#include <QAction>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QMenu>
#include <QPushButton>
#include <QStackedWidget>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QTest>
#include <QTreeWidget>

#include <Qsci/qsciscintilla.h>

#include <QIcon>
#include <QImage>

#include <gtest/gtest.h>

#include <cmath>
#include <memory>

namespace {

using TSettings = TProject::TSimulationSettings;

// Each test runs against its own temporary program, user and documents folders and its own copy of
// the sample project. Tests change the project through Settings() or through a dialog built on it,
// then compare the settings in memory or those of a second project opened from the saved folder.
// SetUp fills process-wide registries and the global TUsul pointer, and TearDown clears that
// pointer and the entries it names, so the next test starts from its own set.
class DialogSimulationSettingsTest : public ::testing::Test {
protected:
  // The registrations and the TUsul come before the project is opened. A failed ASSERT here only
  // returns from SetUp, but GoogleTest then skips the test body and still runs TearDown, so
  // TearDown has to cope with a Project that was not created.
  void SetUp() override {
    RegisterBlockKinds();
    RegisterSubSystemCode();
    BlockScript::RegisterFunctionTable();
    FUsul = std::make_unique<TUsul>(FTemp.filePath("prog/vela"), FTemp.filePath("user"), FTemp.filePath("docs"));
    SetUsul(FUsul.get());
    const QString modules = GetResourcesModulesPath();
    // Later tests count on this exact set: Common lists two modules because the dot file is left
    // out, "xyz" is the folder that the remote target "xyz.lua" leads to, and local.lua, mine.lua
    // and json.lua are selected by name. Adding a file to Common changes the expected child count.
    for (const char* file : {"Common/json.lua", "Common/filter.lua", "Common/.hidden.lua", "Local/local.lua",
                             "User/mine.lua", "Remote/xyz/board.lua"}) {
      const QString path = modules + "/" + QString::fromUtf8(file);
      QDir().mkpath(QFileInfo(path).path());
      // The file object lives for one pass of the loop, so its destructor closes and flushes the
      // module before the next one is written.
      QFile out(path);
      ASSERT_TRUE(out.open(QIODevice::WriteOnly));
      out.write("return {}\n");
    }
    Folder = FTemp.filePath("FirstRun");
    ASSERT_TRUE(CopyDirectory(TestDataPath("../../samples/FirstRun"), Folder));
    Project = std::make_unique<TProject>();
    Project->Open(Folder);
    // Whether Open worked is read from the directory the project reports afterwards. Stopping here
    // keeps tests from running on an empty project.
    ASSERT_EQ(Project->GetDirectory(), Folder);
  }
  void TearDown() override {
    // The project goes first, while the global TUsul is still set. The pointer is then cleared
    // before FUsul itself is destroyed with the fixture, so nothing can reach a dead object
    // through it.
    Project.reset();
    SetUsul(nullptr);
    BlockFactory::Register(TBlockShowSubSystem::ClassName, nullptr);
    BlockFactory::SetFallback(nullptr);
    BlockServices::SetSubSystemGenerator(nullptr);
  }

  // The reference belongs to the project that Project holds at the moment of the call. Call it
  // afresh after Project has been replaced instead of keeping the result.
  TSettings& Settings() { return Project->GetSettings(); }

  // Saves the project and reads "Project.vela" into a new project.
  std::unique_ptr<TProject> SaveAndReopen() {
    // The original project stays open beside the returned one, so a test can compare both. The
    // check below is an EXPECT because the ASSERT macros return without a value and do not compile
    // in a function that returns one.
    Project->Save();
    auto reopened = std::make_unique<TProject>();
    reopened->Open(Folder);
    EXPECT_EQ(reopened->GetDirectory(), Folder);
    return reopened;
  }

  // The search goes through all descendants and gives null when no button has that name; the
  // callers use the result unchecked. The name "ButtonEditScript" occurs both in the start script
  // group and on the user settings page, so those callers pass the group or the page as the
  // parent, not the whole dialog.
  static QPushButton* Button(QWidget& parent, const char* name) {
    return parent.findChild<QPushButton*>(QString::fromUtf8(name));
  }

  // Members are destroyed in reverse order, so the temporary directory, declared first, is removed
  // last, after everything that was built on paths inside it.
  QTemporaryDir FTemp;
  std::unique_ptr<TUsul> FUsul;
  QString Folder;
  std::unique_ptr<TProject> Project;
  // Being a member, it exists before SetUp runs, so messages raised while the project is opened
  // are collected too. Tests that expect an empty list therefore also require a silent start.
  TRecordingErrors Errors;
};

TEST_F(DialogSimulationSettingsTest, TheGeneralPageShowsTheProjectFileAndOkStoresWhatReadsBack) {
  // The third argument is the user level, which decides what options and pages are shown. No
  // window is shown or executed: fields are set directly and the buttons are clicked from code.
  TDialogSimulationSettings dialog(nullptr, *Project, 2);
  EXPECT_EQ(dialog.windowTitle(), "Simulation Settings");
  EXPECT_EQ(dialog.PageControl()->currentWidget()->objectName(), "TabSheetGeneral");
  EXPECT_EQ(dialog.EditStepRateS()->text(), "0.1");
  EXPECT_EQ(dialog.EditStartTimeS()->text(), "0");
  EXPECT_EQ(dialog.EditEndTimeS()->text(), "1");
  EXPECT_EQ(dialog.EditWatchdogTimeS()->text(), "0");
  EXPECT_EQ(dialog.OptionItem(TSettings::RunInRealtime)->checkState(0), Qt::Unchecked);

  // Number fields take expressions: "1/100" is stored as 0.01. A decimal comma works as well, so
  // "0,5" in the watchdog field below becomes 0.5.
  dialog.EditStepRateS()->setText("1/100");
  dialog.EditStartTimeS()->setText("0.5");
  // This preset button supplies the end time of 10 that is read back below; no text is typed into
  // that field.
  Button(dialog, "ButtonEndTime2")->click();
  dialog.EditWatchdogTimeS()->setText("0,5");
  dialog.OptionItem(TSettings::RunInRealtime)->setCheckState(0, Qt::Checked);
  dialog.OptionItem(TSettings::AddBlockName)->setCheckState(0, Qt::Checked);
  {
    // The answerer has to exist before the click, because the click opens a modal editor and
    // returns only after it is closed. The cast holds because the memo editor is the only dialog
    // opened within this scope.
    TScopedModalAnswerer answer([](QDialog& editor) {
      static_cast<TDialogMemoEdit&>(editor).Editor()->setText("print('start')");
      editor.accept();
      return true;
    });
    Button(*dialog.GroupBoxStartScript(), "ButtonEditScript")->click();
  }
  EXPECT_EQ(Settings().StartScriptSource, "") << "nothing is stored before OK";
  Button(dialog, "ButtonOk")->click();
  EXPECT_EQ(dialog.result(), QDialog::Accepted);
  EXPECT_TRUE(Errors.Messages.empty());

  const auto reopened = SaveAndReopen();
  TSettings& read = reopened->GetSettings();
  EXPECT_DOUBLE_EQ(read.StepRateS, 0.01);
  EXPECT_DOUBLE_EQ(read.StartTimeS, 0.5);
  EXPECT_DOUBLE_EQ(read.EndTimeS, 10);
  EXPECT_DOUBLE_EQ(read.WatchdogTimeS, 0.5);
  EXPECT_TRUE(read.Flags.Test(TSettings::RunInRealtime));
  EXPECT_TRUE(read.Flags.Test(TSettings::AddBlockName));
  // An option that was not touched must stay off, so a store that sets too many bits fails here.
  EXPECT_FALSE(read.Flags.Test(TSettings::OutputNilCheck));
  EXPECT_EQ(read.StartScriptSource, "print('start')");

  // A dialog on the reopened project shows the values, not the typed expressions: "1/100" returns
  // as "0.01" and "0,5" as "0.5".
  TDialogSimulationSettings again(nullptr, *reopened, 2);
  EXPECT_EQ(again.EditStepRateS()->text(), "0.01");
  EXPECT_EQ(again.EditWatchdogTimeS()->text(), "0.5");
  EXPECT_EQ(again.OptionItem(TSettings::RunInRealtime)->checkState(0), Qt::Checked);
}

// A refused value leaves every field of the settings as it was, not only the refused one.
TEST_F(DialogSimulationSettingsTest, RefusedValuesShowTheirTextAndChangeNoField) {
  // The first four members are typed into the fields as they stand, and Message is the one
  // complete error text expected for them.
  struct TCase {
    const char* Step;
    const char* Start;
    const char* End;
    const char* Watchdog;
    std::string Message;
  };
  // Several rows get past one check to reach a later one. 0/0 is not a number, so comparing it
  // with the start time proves nothing and it has its own message. 1e-9 is greater than zero but
  // below the smallest step of 0.000001 s. An end of -math.huge is already caught by the
  // comparison with the start time -1.
  const TCase cases[] = {
      {"0", "2", "3", "1", "Step rate must be greater then zero"},
      {"-0.1", "2", "3", "1", "Step rate must be greater then zero"},
      {"0.1", "1", "0", "1", "Start time must be less then end time"},
      {"0.1", "2", "1.5", "1", "Start time must be less then end time"},
      {"0.1", "0", "1", "-1", "Watchdog time must be greater or equal then zero"},
      {"0.1", "0", "", "0", "◊ End time [s]: Evaluation gives no result"},
      {"'fast'", "0", "1", "0", "◊ Step rate [s]: Evaluation gives not a number"},
      {"0.1", "-1", "-math.huge", "0", "Start time must be less then end time"},
      {"0.1", "0", "0/0", "0", "Invalid end time NAN s: the end time must be a number"},
      {"1e-9", "0", "1", "0",
       "Invalid step rate 1E-9 s: the step rate must be greater than 0 and at least 0.000001 s (1 µs)"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Message);
    // The recorder is shared by all rows, so it is emptied to let the count of exactly one message
    // apply to the current row.
    Errors.Messages.clear();
    TDialogSimulationSettings dialog(nullptr, *Project, 2);
    dialog.EditStepRateS()->setText(c.Step);
    dialog.EditStartTimeS()->setText(c.Start);
    dialog.EditEndTimeS()->setText(c.End);
    dialog.EditWatchdogTimeS()->setText(c.Watchdog);
    // An option and a security mask are changed along with the times, so a dialog that stored some
    // pages before noticing the bad value would show up in the flags or in the mask below.
    dialog.OptionItem(TSettings::OutputNilCheck)->setCheckState(0, Qt::Checked);
    dialog.FrameSecurity()->CellClicked(dialog.FrameSecurity()->TreeList()->topLevelItem(5), 1);
    dialog.FrameSecurity()->Choose(1);
    dialog.ButtonOkClick();
    // A dialog that has not been closed still reports the initial result 0, which equals
    // QDialog::Rejected. The check is therefore that OK did not accept, not that the dialog was
    // cancelled.
    EXPECT_NE(dialog.result(), QDialog::Accepted);
    ASSERT_EQ(Errors.Messages.size(), 1u);
    EXPECT_EQ(Errors.Messages[0], c.Message);
    EXPECT_DOUBLE_EQ(Settings().StepRateS, 0.1);
    EXPECT_DOUBLE_EQ(Settings().StartTimeS, 0);
    EXPECT_DOUBLE_EQ(Settings().EndTimeS, 1);
    EXPECT_DOUBLE_EQ(Settings().WatchdogTimeS, 0);
    EXPECT_EQ(Settings().Flags.GetWord(), 0u);
    // 1487 is the value from the project file. Choosing "Yes" in row 5 would have added bit 5,
    // giving 1487 + 32 = 1519.
    EXPECT_EQ(Settings().Security->FLocalSimulation, 1487);
  }
}

TEST_F(DialogSimulationSettingsTest, BorderlineTimesPass) {
  struct TCase {
    const char* Start;
    const char* End;
    const char* Watchdog;
    double Watchdogs;
  };
  // Equal start and end times are allowed, both at 0 and at 2, and a negative start is allowed
  // too. The watchdog text "abc" raises no message, and the stored time is 0 afterwards.
  const TCase cases[] = {{"0", "0", "abc", 0}, {"2", "2", "0,5", 0.5}, {"-1", "0", "3", 3}};
  // The rows build on each other: each accepted dialog writes to the same project, so the next one
  // opens with the times just stored.
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Start);
    TDialogSimulationSettings dialog(nullptr, *Project, 1);
    dialog.EditStartTimeS()->setText(c.Start);
    dialog.EditEndTimeS()->setText(c.End);
    dialog.EditWatchdogTimeS()->setText(c.Watchdog);
    dialog.ButtonOkClick();
    EXPECT_EQ(dialog.result(), QDialog::Accepted);
    EXPECT_DOUBLE_EQ(Settings().WatchdogTimeS, c.Watchdogs);
  }
  // Each unexpected message is reported with its own text; the check after it alone would only say
  // that the list is not empty.
  for (const auto& m : Errors.Messages) ADD_FAILURE() << m;
  EXPECT_TRUE(Errors.Messages.empty());
}

// An endless run is no hostile input: math.huge is stored, saved, read back and shown
// again as it was typed.
TEST_F(DialogSimulationSettingsTest, AnEndTimeOfMathHugeIsStoredAndShownAgain) {
  {
    // The inner block destroys this dialog before the project it was built on is replaced further
    // down.
    TDialogSimulationSettings dialog(nullptr, *Project, 1);
    dialog.EditEndTimeS()->setText("math.huge");
    dialog.ButtonOkClick();
    ASSERT_EQ(dialog.result(), QDialog::Accepted) << (Errors.Messages.empty() ? "" : Errors.Messages[0]);
  }
  // The sign is tested as well, since std::isinf also holds for minus infinity.
  EXPECT_TRUE(std::isinf(Settings().EndTimeS) && Settings().EndTimeS > 0);
  Project->Save();
  // The fixture's own project is replaced, unlike in SaveAndReopen, so from here on Settings()
  // gives what was read from the file.
  Project = std::make_unique<TProject>();
  Project->Open(Folder);
  ASSERT_EQ(Project->GetDirectory(), Folder);
  EXPECT_TRUE(std::isinf(Settings().EndTimeS) && Settings().EndTimeS > 0);
  TDialogSimulationSettings again(nullptr, *Project, 1);
  EXPECT_EQ(again.EditEndTimeS()->text(), QStringLiteral("math.huge"));
  EXPECT_TRUE(Errors.Messages.empty());
}

TEST_F(DialogSimulationSettingsTest, CancelChangesNothingOnAnyPage) {
  TDialogSimulationSettings dialog(nullptr, *Project, 3);
  dialog.EditStepRateS()->setText("0.5");
  dialog.OptionItem(TSettings::SignalProbing)->setCheckState(0, Qt::Checked);
  dialog.FrameSecurity()->CellClicked(dialog.FrameSecurity()->TreeList()->topLevelItem(5), 1);
  dialog.FrameSecurity()->Choose(1);
  dialog.FrameModules()->SelectModule("json");
  dialog.FrameModules()->ButtonAddClick();
  {
    // One answerer serves both editors opened below. Rejecting the editor does not throw its text
    // away on the user settings page, as the user settings test shows with Source(), so the empty
    // source expected at the end depends on the outer Cancel.
    TScopedModalAnswerer answer([](QDialog& editor) {
      static_cast<TDialogMemoEdit&>(editor).Editor()->setText("userSettings = {}");
      editor.reject();
      return true;
    });
    Button(*dialog.FrameUserSettings(), "ButtonEditScript")->click();
    Button(*dialog.GroupBoxStartScript(), "ButtonEditScript")->click();
  }
  // By now the times, options, security, modules and user settings pages each hold a change, and
  // the checks below look at a stored field for each of them.
  Button(dialog, "ButtonCancel")->click();
  EXPECT_EQ(dialog.result(), QDialog::Rejected);
  EXPECT_DOUBLE_EQ(Settings().StepRateS, 0.1);
  EXPECT_EQ(Settings().Flags.GetWord(), 0u);
  EXPECT_EQ(Settings().Security->FLocalSimulation, 1487);
  EXPECT_TRUE(Settings().Modules.isEmpty());
  EXPECT_TRUE(Settings().UserSettings->FSource.isEmpty());
  EXPECT_TRUE(Settings().StartScriptSource.empty());
}

TEST_F(DialogSimulationSettingsTest, OptionsTheUserLevelHidesKeepTheirStoredBits) {
  // The option constants are bit numbers, hence the shifts. The four bits cover an option absent
  // at level 1, one that stays hidden at levels 2 and 3, one hidden at level 1 and one hidden up
  // to level 2.
  const std::uint32_t stored = (1u << TSettings::Endless) | (1u << TSettings::FlatFileSystem) |
                               (1u << TSettings::DoProfiling) | (1u << TSettings::StripDebug);
  for (int level : {1, 2, 3}) {
    SCOPED_TRACE(level);
    // The word is set again for each level, so a bit lost at one level cannot spoil the result of
    // the next.
    Settings().Flags.SetWord(stored);
    TDialogSimulationSettings dialog(nullptr, *Project, level);
    // OptionItem gives null for an option whose group is not built at this level, so callers must
    // know the level before they use the result.
    EXPECT_EQ(dialog.OptionItem(TSettings::Endless) != nullptr, level > 1) << "the Target group";
    // isHidden tells whether the widget itself was hidden. isVisible would be false at every level
    // here, because the dialog is not shown.
    EXPECT_EQ(dialog.GroupBoxStartScript()->isHidden(), level <= 1);
    EXPECT_EQ(dialog.OptionItem(TSettings::DoProfiling)->isHidden(), level <= 1);
    if (level > 1) {
      EXPECT_TRUE(dialog.OptionItem(TSettings::FlatFileSystem)->isHidden()) << "never shown";
      EXPECT_EQ(dialog.OptionItem(TSettings::StripDebug)->isHidden(), level <= 2);
    }
    dialog.ButtonOkClick();
    EXPECT_EQ(dialog.result(), QDialog::Accepted);
    // Comparing the whole word catches a hidden option that was cleared as well as one that was
    // switched on by mistake.
    EXPECT_EQ(Settings().Flags.GetWord(), stored);
  }
}

TEST_F(DialogSimulationSettingsTest, EndlessRunDisablesTheEndTime) {
  TDialogSimulationSettings dialog(nullptr, *Project, 2);
  EXPECT_TRUE(dialog.EditEndTimeS()->isEnabled());
  // Changing the check state from code is enough to update the end time controls; no click is
  // needed. The preset buttons follow the edit field, since they would otherwise still fill in a
  // value an endless run does not use.
  dialog.OptionItem(TSettings::Endless)->setCheckState(0, Qt::Checked);
  EXPECT_FALSE(dialog.EditEndTimeS()->isEnabled());
  EXPECT_FALSE(Button(dialog, "ButtonEndTime3")->isEnabled());
  dialog.OptionItem(TSettings::Endless)->setCheckState(0, Qt::Unchecked);
  EXPECT_TRUE(Button(dialog, "ButtonEndTime1")->isEnabled());
}

TEST_F(DialogSimulationSettingsTest, ClickingAnOptionShowsItsHelpAgainAfterLeavingTheBar) {
  TDialogSimulationSettings dialog(nullptr, *Project, 3);
  QTreeWidgetItem* item = dialog.OptionItem(TSettings::PreCompile);
  // The signal is emitted directly because the dialog is not shown and gets no mouse events.
  // HideOptionHelp further down takes the place of the pointer leaving the bar.
  emit dialog.InspectorBarOptions()->itemClicked(item, 0);
  EXPECT_EQ(dialog.HelpTag(), TSettings::PreCompile);
  const QString help = dialog.HelpLabel()->text();
  EXPECT_TRUE(help.contains("Precompile generated Lua files")) << help.toStdString();
  EXPECT_TRUE(help.contains("78560000")) << help.toStdString();
  EXPECT_TRUE(help.contains("0000000000287740")) << help.toStdString();
  dialog.HideOptionHelp();
  EXPECT_TRUE(dialog.HelpLabel()->text().isEmpty());
  // The same option is clicked a second time on purpose: code that skipped an option whose help
  // was already chosen would leave the label empty.
  emit dialog.InspectorBarOptions()->itemClicked(item, 0);
  EXPECT_EQ(dialog.HelpLabel()->text(), help);
}

TEST_F(DialogSimulationSettingsTest, TheSecurityPageEditsItsMasksAndOkWritesThemToTheProjectFile) {
  // No row of the page edits this mask. It is set to a recognisable value to show that OK and the
  // save carry it through unchanged.
  Settings().Security->FMainLuaThread = 7;
  {
    TDialogSimulationSettings dialog(nullptr, *Project, 2);
    TFrameSecurity& page = *dialog.FrameSecurity();
    QTreeWidget& list = *page.TreeList();
    ASSERT_EQ(list.topLevelItemCount(), 11);
    // The row index is the bit number. Of the eleven bits, worth 2047 together, the project file
    // clears 4, 5 and 9: 2047 - 16 - 32 - 512 = 1487. The target mask has all of them set, so its
    // column reads "Yes" throughout.
    for (int bit = 0; bit < 11; ++bit) {
      const bool forbidden = bit == 4 || bit == 5 || bit == 9;
      EXPECT_EQ(list.topLevelItem(bit)->text(1), forbidden ? "No" : "Yes") << bit;
      EXPECT_EQ(list.topLevelItem(bit)->text(2), "Yes") << bit;
    }
    // Level 2: the target column is locked; the name and last columns never edit.
    for (int column : {0, 2, 3}) {
      page.CellClicked(list.topLevelItem(5), column);
      EXPECT_TRUE(page.ComboBox()->isHidden()) << column;
    }
    EXPECT_EQ(list.topLevelItem(5)->background(2).color(), QColor(Qt::lightGray));
    page.CellClicked(list.topLevelItem(5), 1);
    EXPECT_FALSE(page.ComboBox()->isHidden());
    EXPECT_EQ(page.ComboBox()->currentText(), "No");
    // The index in the combo box is the new value of the bit: 0 is "No" and 1 is "Yes". The cell
    // changes at once, while the settings wait for OK.
    page.Choose(1);
    EXPECT_EQ(list.topLevelItem(5)->text(1), "Yes");
    EXPECT_EQ(Settings().Security->FLocalSimulation, 1487) << "nothing before OK";
    dialog.ButtonOkClick();
    ASSERT_EQ(dialog.result(), QDialog::Accepted);
  }
  const auto reopened = SaveAndReopen();
  // Setting bit 5 gives 1487 + 32 = 1519. The target mask keeps its full 65535 although the page
  // has rows for only its lowest eleven bits.
  EXPECT_EQ(reopened->GetSettings().Security->FLocalSimulation, 1519);
  EXPECT_EQ(reopened->GetSettings().Security->FTargetSimulation, 65535);
  EXPECT_EQ(reopened->GetSettings().Security->FMainLuaThread, 7);

  // Level 3 edits the target column; bits above 15 are dropped.
  reopened->GetSettings().Security->FTargetSimulation = 0x10000 | 65535;
  TDialogSimulationSettings dialog(nullptr, *reopened, 3);
  TFrameSecurity& page = *dialog.FrameSecurity();
  page.CellClicked(page.TreeList()->topLevelItem(9), 2);
  ASSERT_FALSE(page.ComboBox()->isHidden());
  page.Choose(0);
  dialog.ButtonOkClick();
  // Row 9 set to "No" takes away 512. Bit 16, added above, is gone, while bits 11 to 15 remain
  // although they have no row, which leaves 65023.
  EXPECT_EQ(reopened->GetSettings().Security->FTargetSimulation, 65535 - 512);
}

TEST_F(DialogSimulationSettingsTest, TheModulesPageListsTheLibraryAndOkWritesTheOrderedListToTheProjectFile) {
  // Entries are stored as folder and file joined by a backslash. The second one names a folder
  // that does not exist, to show that such an entry is kept in the list until someone removes it.
  Settings().Modules = QStringList{"Common\\filter.lua", "Xtra\\old.lua"};
  Settings().Remote->FEnabled = true;
  Settings().Remote->FTarget = "xyz.lua";
  // The data file is created before the dialog, so that the Project node already lists it when the
  // page is first filled.
  QFile data(Folder + "/table.csv");
  ASSERT_TRUE(data.open(QIODevice::WriteOnly));
  data.close();
  {
    TDialogSimulationSettings dialog(nullptr, *Project, 2);
    TFrameModules& page = *dialog.FrameModules();
    QTreeWidget& tree = *page.TreeViewModules();
    QStringList roots;
    for (int i = 0; i < tree.topLevelItemCount(); ++i) roots << tree.topLevelItem(i)->text(0);
    // The order of the roots is fixed, and the tests below index into it. The remote node takes
    // its name from the target without the extension: "xyz.lua" gives "Remote\xyz".
    EXPECT_EQ(roots, (QStringList{"Common", "Local", "User", "Remote\\xyz", "Project"}));
    EXPECT_EQ(tree.topLevelItem(0)->childCount(), 2) << "names beginning with '.' are left out";
    EXPECT_EQ(tree.topLevelItem(4)->child(0)->text(0), "table.csv") << "the project file and blocks are not listed";
    EXPECT_EQ(tree.topLevelItem(4)->childCount(), 1);

    QTreeWidget& list = *page.ListBoxModules();
    EXPECT_EQ(list.topLevelItem(0)->text(2), "Include");
    EXPECT_EQ(list.topLevelItem(1)->text(2), "") << "an entry of an unknown folder";

    // Adding twice (any case) keeps one entry; Project files are copied.
    page.SelectModule("JSON");
    // A module is found without regard to case, and the extension may be left out: "JSON" selects
    // json.lua.
    EXPECT_EQ(tree.currentItem()->text(0), "json.lua");
    page.ButtonAddClick();
    page.SelectModule("json.LUA");
    page.ButtonAddClick();
    page.SelectModule("nothing");
    EXPECT_EQ(tree.currentItem()->text(0), "json.lua") << "no match leaves the selection";
    page.SelectModule("table");
    page.ButtonAddClick();
    // New entries go to the end, and those already stored keep their places. The second attempt to
    // add json.lua has left no duplicate.
    EXPECT_EQ(page.Entries(),
              (QStringList{"Common\\filter.lua", "Xtra\\old.lua", "Common\\json.lua", "Project\\table.csv"}));
    EXPECT_EQ(list.topLevelItem(3)->text(3), "Copy");

    // Down on the second of the entries, Up on the first is off, remove the unknown one.
    page.SetCurrentEntry(1);
    // The order filter, old, json, table becomes filter, json, old, table. The selection moves
    // with the entry to index 2, which is why index 2 is the one removed below.
    page.ButtonModulDownClick();
    EXPECT_EQ(page.CurrentEntry(), 2);
    page.SetCurrentEntry(0);
    EXPECT_FALSE(Button(page, "ButtonModuleUp")->isEnabled());
    page.SetCurrentEntry(3);
    EXPECT_FALSE(Button(page, "ButtonModulDown")->isEnabled());
    page.SetCurrentEntry(2);
    page.ButtonModulRemoveClick();
    // Removing an entry leaves nothing selected instead of moving on to a neighbour, so a repeated
    // click cannot take out another entry by accident.
    EXPECT_EQ(page.CurrentEntry(), -1);
    EXPECT_EQ(Settings().Modules.size(), 2) << "nothing before OK";
    dialog.ButtonOkClick();
    ASSERT_EQ(dialog.result(), QDialog::Accepted);
  }
  const auto reopened = SaveAndReopen();
  EXPECT_EQ(reopened->GetSettings().Modules,
            (QStringList{"Common\\filter.lua", "Common\\json.lua", "Project\\table.csv"}));
}

TEST_F(DialogSimulationSettingsTest, ARemoteNodeNeedsAnEnabledTargetWithAName) {
  struct TCase {
    bool Enabled;
    const char* Target;
  };
  // One condition fails in each case: the target is disabled, has no name, or has a name that
  // leads out of the remote folder. What remains is Common, Local, User and Project.
  for (const TCase& c : {TCase{false, "xyz.lua"}, TCase{true, ""}, TCase{true, "../x.lua"}}) {
    Settings().Remote->FEnabled = c.Enabled;
    Settings().Remote->FTarget = c.Target;
    TDialogSimulationSettings dialog(nullptr, *Project, 2);
    EXPECT_EQ(dialog.FrameModules()->TreeViewModules()->topLevelItemCount(), 4) << c.Target;
  }
}

TEST_F(DialogSimulationSettingsTest, EditingAModuleOutsideTheModulesFolderIsRefused) {
  // With the backslashes read as separators, the first ".." only leaves Common; the other two
  // climb two levels above the modules folder.
  Settings().Modules = QStringList{"Common\\..\\..\\..\\secret.txt"};
  TDialogSimulationSettings dialog(nullptr, *Project, 2);
  TScopedModalAnswerer answer([](QDialog&) { return true; });
  dialog.FrameModules()->SetCurrentEntry(0);
  dialog.FrameModules()->ButtonModulEditClick();
  // No dialog was met, so the entry was refused before an editor could open, not after.
  EXPECT_EQ(answer.Calls(), 0);
  ASSERT_EQ(Errors.Messages.size(), 1u);
  EXPECT_EQ(Errors.Messages[0], "The module 'Common\\..\\..\\..\\secret.txt' is not in the modules folder");
}

TEST_F(DialogSimulationSettingsTest, TheUserSettingsPageKeepsTheScriptAndOkWritesItToTheProjectFile) {
  // The parameters are stored as the inside of a Lua table, with a leading space and a trailing
  // comma. The stored gain of 2 differs from the script's default of 1, so the field shows which
  // of the two was used.
  Settings().UserSettings->FParameter = " gain = 2,";
  const char* const script =
      "userSettings = {parameter = {gain = 1}}\n"
      "function userSettings:init() end\n"
      "function userSettings:open() gui.add('Edit', 'gain', 'Gain'); gui.set('gain', tostring(self.parameter.gain)) end\n"
      "function userSettings:apply() self.parameter.gain = tonumber(gui.get('gain')) end\n";
  {
    TDialogSimulationSettings dialog(nullptr, *Project, 1);
    TFrameUserSettings& page = *dialog.FrameUserSettings();
    EXPECT_TRUE(page.Hint()->text().contains("create a GUI for user settings"));
    EXPECT_FALSE(page.ApplyButton()->isEnabled());
    TScopedModalAnswerer answer([script](QDialog& editor) {
      static_cast<TDialogMemoEdit&>(editor).Editor()->setText(script);
      // The editor is closed by reject, and still the page takes over the text, as the check of
      // Source() shows. Undoing it is left to Cancel in the settings dialog.
      editor.reject();
      return true;
    });
    Button(page, "ButtonEditScript")->click();
    EXPECT_EQ(page.Source(), script);
    // The widget made by the script's gui.add gets the script's name for it as its object name. It
    // exists only once the script has been run, so it is looked up after the editor has closed.
    auto* gain = page.findChild<QLineEdit*>("gain");
    ASSERT_NE(gain, nullptr);
    EXPECT_EQ(gain->text(), "2");
    gain->setText("3");
    // Apply runs the script's apply function, which turns the text "3" into the number 3 in the
    // parameter table. OK then stores that table; the source keeps its default of 1.
    page.ApplyButton()->click();
    dialog.ButtonOkClick();
    ASSERT_EQ(dialog.result(), QDialog::Accepted);
  }
  const auto reopened = SaveAndReopen();
  EXPECT_EQ(reopened->GetSettings().UserSettings->FSource, script);
  EXPECT_EQ(reopened->GetSettings().UserSettings->FParameter, " gain = 3,");
  // Opened again, the page shows the applied value.
  TDialogSimulationSettings dialog(nullptr, *reopened, 1);
  auto* gain = dialog.FrameUserSettings()->findChild<QLineEdit*>("gain");
  ASSERT_NE(gain, nullptr);
  EXPECT_EQ(gain->text(), "3");
}

TEST_F(DialogSimulationSettingsTest, CancelDropsWhatTheUserSettingsPageChanged) {
  Settings().UserSettings->FSource = "userSettings = {parameter = {}}\nfunction userSettings:init() end\n"
                                     "function userSettings:open() end\n"
                                     "function userSettings:apply() self.parameter.x = 5 end\n";
  {
    TDialogSimulationSettings dialog(nullptr, *Project, 1);
    dialog.FrameUserSettings()->ApplyButton()->click();
    // Apply changes only the copy held by the page. The settings are still empty at this point,
    // and reject has to leave them so.
    EXPECT_EQ(dialog.FrameUserSettings()->Parameter(), " x = 5,");
    dialog.reject();
  }
  EXPECT_EQ(Settings().UserSettings->FParameter, "");
  EXPECT_TRUE(Errors.Messages.empty());
}

TEST_F(DialogSimulationSettingsTest, TheFilesPageShowsTheModelAboveLevelEightOnly) {
  // The two levels lie on either side of the limit: the files page needs a level above 8.
  for (int level : {4, 9}) {
    TDialogSimulationSettings dialog(nullptr, *Project, level);
    EXPECT_EQ(dialog.PageControl()->isTabVisible(1), level > 8);
    // Asking for a page that is hidden at this level leaves the first page selected instead of
    // opening it.
    dialog.ShowPage("TabSheetFilesSettings");
    EXPECT_EQ(dialog.PageControl()->currentIndex(), level > 8 ? 1 : 0);
  }
  TDialogSimulationSettings dialog(nullptr, *Project, 9);
  QTreeWidget& tree = *dialog.FrameFilesSettings()->TreeList();
  ASSERT_EQ(tree.topLevelItemCount(), 1);
  EXPECT_EQ(tree.topLevelItem(0)->text(0), "Model");
  EXPECT_EQ(tree.topLevelItem(0)->text(1), "") << "no code size before a generation";
  ASSERT_EQ(tree.topLevelItem(0)->childCount(), 1);
  EXPECT_EQ(tree.topLevelItem(0)->child(0)->text(0), "Blocks");
  EXPECT_EQ(tree.topLevelItem(0)->child(0)->childCount(), 1);
}

TEST_F(DialogSimulationSettingsTest, TheFilesTreeShowsTheModelStructureImagesSelectedOrNot) {
  TDialogSimulationSettings dialog(nullptr, *Project, 9);
  QTreeWidget& tree = *dialog.FrameFilesSettings()->TreeList();
  ASSERT_EQ(tree.topLevelItemCount(), 1);
  QTreeWidgetItem* model = tree.topLevelItem(0);
  ASSERT_EQ(model->childCount(), 1);
  QTreeWidgetItem* blocks = model->child(0);
  ASSERT_EQ(blocks->childCount(), 1);
  QTreeWidgetItem* block = blocks->child(0);
  // Each node is paired with the number of the structure image it must show: 1 for the model, 2
  // for the block list and 3 for a single block.
  const std::pair<QTreeWidgetItem*, int> nodes[] = {{model, 1}, {blocks, 2}, {block, 3}};
  for (const auto& [node, image] : nodes) {
    SCOPED_TRACE(node->text(0).toStdString());
    ASSERT_FALSE(node->icon(0).isNull());
    const QImage shown = node->icon(0).pixmap(16, 16).toImage();
    EXPECT_EQ(shown, TFrameModelStructure::StructureImage(image).pixmap(16, 16).toImage());
    // Without a pixmap of its own for the selected state, QIcon lets the style tint the normal
    // one. Comparing the colour in the middle of the 16 by 16 image would reveal such a tint.
    EXPECT_EQ(node->icon(0).pixmap(16, 16, QIcon::Selected).toImage().pixelColor(8, 8), shown.pixelColor(8, 8))
        << "selected, the same image";
  }
  EXPECT_NE(model->icon(0).pixmap(16, 16).toImage(), blocks->icon(0).pixmap(16, 16).toImage()) << "each its own";
}

TEST(FrameFilesSettingsTest, TheCodeSizeTextGivesBothSizesAndTheirRatio) {
  struct TCase {
    int Unstripped, Stripped;
    const char* Text;
  };
  // Pairs of -1 and of 0 give no text, which also avoids a division by zero. The percentage is the
  // stripped size relative to the unstripped one, rounded to the nearest whole number: 2 of 3 is
  // 66.7 and gives 67%.
  const TCase cases[] = {{-1, -1, ""}, {0, 0, ""}, {1000, 750, "1000/750 (75%)"}, {3, 2, "3/2 (67%)"},
                         {800, 800, "800/800 (100%)"}};
  for (const TCase& c : cases)
    EXPECT_EQ(TFrameFilesSettings::CodeSizeText(c.Unstripped, c.Stripped), c.Text) << c.Unstripped;
}

TEST_F(DialogSimulationSettingsTest, TheFilesPageShowsTheMeasuredCodeSizes) {
  // The sizes are set before the dialog is built, so the tree already finds them when it is
  // filled: 1024 of 2048 is 50%.
  Project->GetModel()->SetBytecodeSizes(2048, 1024);
  TDialogSimulationSettings dialog(nullptr, *Project, 9);
  EXPECT_EQ(dialog.FrameFilesSettings()->TreeList()->topLevelItem(0)->text(1), "2048/1024 (50%)");
}

// Copy and Paste of the module tree copy files and folders of the modules folder into
// another module folder.
TEST_F(DialogSimulationSettingsTest, CopyAndPasteCopyAModuleFileOrFolderIntoAnotherFolder) {
  const QString modules = GetResourcesModulesPath();
  // The file lies two folders deep, so copying "lib" succeeds only if the copy goes down through
  // all levels.
  QDir().mkpath(modules + "/Common/lib/inner");
  QFile nested(modules + "/Common/lib/inner/deep.lua");
  ASSERT_TRUE(nested.open(QIODevice::WriteOnly));
  nested.write("return 1\n");
  nested.close();
  TDialogSimulationSettings dialog(nullptr, *Project, 2);
  TFrameModules& page = *dialog.FrameModules();
  QTreeWidget& tree = *page.TreeViewModules();
  // Nodes are looked up by text each time because a paste rebuilds the tree and makes earlier item
  // pointers invalid. The result is null when no root has that text.
  auto root = [&](const QString& text) {
    for (int i = 0; i < tree.topLevelItemCount(); ++i)
      if (tree.topLevelItem(i)->text(0) == text) return tree.topLevelItem(i);
    return static_cast<QTreeWidgetItem*>(nullptr);
  };
  auto action = [&](const char* name) { return page.TreePopupMenu()->findChild<QAction*>(name); };
  ASSERT_NE(action("MenuItemPaste"), nullptr);
  tree.setCurrentItem(root("User"));
  page.UpdateControls();
  EXPECT_FALSE(action("MenuItemCopy")->isEnabled()) << "a folder node is no module";
  EXPECT_FALSE(action("MenuItemPaste")->isEnabled()) << "nothing copied yet";

  struct TCase {
    const char* Module;
    const char* Target;
    const char* Expected;
  };
  // The first row copies a single file and the second a folder with its contents. Expected is the
  // path below the modules folder that must exist afterwards.
  const TCase cases[] = {{"json.lua", "User", "User/json.lua"}, {"lib", "Local", "Local/lib/inner/deep.lua"}};
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Module);
    page.SelectModule(c.Module);
    page.UpdateControls();
    ASSERT_TRUE(action("MenuItemCopy")->isEnabled());
    action("MenuItemCopy")->trigger();
    // A module file is selected in between, to show that Paste stays disabled on a file even
    // though something has been copied.
    page.SelectModule("local.lua");
    page.UpdateControls();
    EXPECT_FALSE(action("MenuItemPaste")->isEnabled()) << "only onto a folder";
    tree.setCurrentItem(root(c.Target));
    page.UpdateControls();
    ASSERT_TRUE(action("MenuItemPaste")->isEnabled());
    action("MenuItemPaste")->trigger();
    EXPECT_TRUE(QFile::exists(modules + "/" + c.Expected));
    // The tree was rebuilt and shows the copy; the copy is remembered across it.
    bool listed = false;
    for (int i = 0; i < root(c.Target)->childCount(); ++i) listed |= root(c.Target)->child(i)->text(0) == c.Module;
    EXPECT_TRUE(listed);
    EXPECT_EQ(page.CopiedName(), c.Module);
  }
  EXPECT_TRUE(Errors.Messages.empty());

  // A target folder that cannot be made is reported, and nothing is copied.
  QFile blocker(modules + "/Remote");
  // The Remote folder is deleted and a plain file takes its name, so creating "Remote/board" below
  // it has to fail.
  QDir(modules + "/Remote").removeRecursively();
  ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
  blocker.close();
  Settings().Remote->FEnabled = true;
  Settings().Remote->FTarget = "board";
  // The settings were changed while the dialog was open; Refresh is needed for the new remote node
  // to appear. The node is listed although its folder does not exist.
  page.Refresh();
  page.SelectModule("json.lua");
  page.MenuItemCopyClick();
  tree.setCurrentItem(root("Remote\\board"));
  page.MenuItemPasteClick();
  ASSERT_EQ(Errors.Messages.size(), 1u);
  EXPECT_EQ(Errors.Messages[0],
            "Can't creat directory'\n" + QDir::cleanPath(modules + "/Remote/board").toStdString() + "'");
  EXPECT_FALSE(QFile::exists(modules + "/Remote/board/json.lua"));
}

TEST_F(DialogSimulationSettingsTest, TheModuleListsPopupEntriesFollowItsButtons) {
  Settings().Modules = QStringList{"Common\\filter.lua", "Common\\json.lua"};
  TDialogSimulationSettings dialog(nullptr, *Project, 2);
  TFrameModules& page = *dialog.FrameModules();
  QStringList texts;
  for (QAction* a : page.ListPopupMenu()->actions()) texts << a->text();
  EXPECT_EQ(texts, (QStringList{"Refresh", "Remove", "Edit...", "Up", "Down"}));
  auto action = [&](const char* name) { return page.ListPopupMenu()->findChild<QAction*>(name); };
  page.SetCurrentEntry(0);
  EXPECT_FALSE(action("MenuItemModuleUp")->isEnabled());
  EXPECT_TRUE(action("MenuItemModulDown")->isEnabled());
  // Down swaps the two entries, and the selection follows the moved one to index 1.
  action("MenuItemModulDown")->trigger();
  EXPECT_EQ(page.Entries(), (QStringList{"Common\\json.lua", "Common\\filter.lua"}));
  EXPECT_EQ(page.CurrentEntry(), 1);
  action("MenuItemModulRemove")->trigger();
  EXPECT_EQ(page.Entries(), (QStringList{"Common\\json.lua"}));
  // One entry is left, but none is selected after the removal, so Remove and Edit are both off.
  // They depend on the selection, not on the list being non-empty.
  EXPECT_FALSE(action("MenuItemModulRemove")->isEnabled());
  EXPECT_FALSE(action("MenuItemModulEdit")->isEnabled());
}

TEST_F(DialogSimulationSettingsTest, SettingsLinksOpenTheirPageWithTheModuleSelected) {
  struct TCase {
    const char* Link;
    const char* Page;
    const char* Module;
  };
  // A link consists of the dialog, the page and an optional module. Page names are matched with
  // their case, so the lower-case one stays on the general page. Only the first two dots separate
  // parts, which lets "mine.lua" keep its own.
  const TCase cases[] = {
      {"DialogSimulationSettings.TabSheetSecurity", "TabSheetSecurity", ""},
      {"DialogSimulationSettings.tabsheetsecurity", "TabSheetGeneral", ""},
      {"DialogSimulationSettings.TabSheetGeneral", "TabSheetGeneral", ""},
      {"DialogSimulationSettings.TabSheetModules.json", "TabSheetModules", "json.lua"},
      {"DialogSimulationSettings.TabSheetModules.mine.lua", "TabSheetModules", "mine.lua"},
  };
  QString page, module;
  // The opener is global and captures local variables of this test by reference, so it has to be
  // removed before they go out of scope.
  SimulationSettingsLink::SetOpener([&](const QString& pageName, const QString& moduleName) {
    TDialogSimulationSettings dialog(nullptr, *Project, 2);
    dialog.ShowPage(pageName);
    dialog.SelectModule(moduleName);
    // The answerer is set up before ExecModal, which does not return until the dialog closes. The
    // callback notes the current page and module, and then rejects the dialog to end the loop.
    TScopedModalAnswerer answer([&](QDialog& shown) {
      auto& settings = static_cast<TDialogSimulationSettings&>(shown);
      page = settings.PageControl()->currentWidget()->objectName();
      QTreeWidgetItem* node = settings.FrameModules()->TreeViewModules()->currentItem();
      module = node ? node->text(0) : QString();
      shown.reject();
      return true;
    });
    ExecModal(dialog);
  });
  TDialogIssues issues(nullptr);
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Link);
    // Clearing the page name makes a link that opens nothing fail, instead of passing on the
    // result of the row before.
    page.clear();
    issues.OpenLink(c.Link);
    EXPECT_EQ(page, c.Page);
    EXPECT_EQ(module, c.Module);
  }
  SimulationSettingsLink::SetOpener(nullptr);
  issues.OpenLink("DialogSimulationSettings.TabSheetGeneral");
  ASSERT_EQ(Errors.Messages.size(), 1u);
  EXPECT_EQ(Errors.Messages[0], "The simulation settings dialog is not available here");
  // A link to another dialog is answered with false, which lets a caller tell that it was not
  // handled here.
  EXPECT_FALSE(SimulationSettingsLink::Open("Other.TabSheetGeneral"));
}

TEST(DialogSettingsTest, TheProgramSettingsDialogClosesByOkAndCancel) {
  // A new dialog is made for each button, so the result of the first click cannot carry over to
  // the second.
  for (const char* button : {"ButtonOk", "ButtonCancel"}) {
    TDialogSettings dialog(nullptr);
    EXPECT_EQ(dialog.windowTitle(), "Dialog Settings");
    EXPECT_EQ(dialog.PageControl()->tabText(0), "Token");
    dialog.findChild<QPushButton*>(button)->click();
    EXPECT_EQ(dialog.result(), QString(button) == "ButtonOk" ? QDialog::Accepted : QDialog::Rejected);
  }
}

// The pages as a user sees them, one picture per page.
class DialogSimulationSettingsScreenshot : public DialogSimulationSettingsTest {};

TEST_F(DialogSimulationSettingsScreenshot, EveryPageIsSavedAsAPicture) {
  // The variable both switches the test on and holds the name of the picture file, so an ordinary
  // run skips it.
  if (!qEnvironmentVariableIsSet("VELA_SCREENSHOT"))
    GTEST_SKIP() << "runs in the entry DialogSimulationSettings_screenshot (under Xvfb)";
  Settings().Modules = QStringList{"Common\\filter.lua", "Local\\local.lua"};
  Settings().UserSettings->FSource =
      "userSettings = {parameter = {gain = 2.5, mode = 'fast', log = true}}\n"
      "function userSettings:init() end\n"
      "function userSettings:open()\n"
      "  gui.add('Edit', 'gain', 'Gain of the model')\n"
      "  gui.add('ComboBox', 'mode', 'Mode', 'slow\\nfast')\n"
      "  gui.add('CheckBox', 'log', 'Write a log')\n"
      "  gui.set({gain = tostring(self.parameter.gain), log = self.parameter.log})\n"
      "  gui.set('mode', 'Selected', self.parameter.mode)\n"
      "end\n"
      "function userSettings:apply() end\n";
  TDialogSimulationSettings dialog(nullptr, *Project, 9);
  // An option is clicked before the dialog is shown, so that the picture of the general page
  // includes a help text.
  emit dialog.InspectorBarOptions()->itemClicked(dialog.OptionItem(TSettings::RunInRealtime), 0);
  dialog.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&dialog));
  // The original name is kept because the variable is rewritten for each page in the loop below.
  const QString base = qEnvironmentVariable("VELA_SCREENSHOT");
  for (int i = 0; i < dialog.PageControl()->count(); ++i) {
    dialog.PageControl()->setCurrentIndex(i);
    QTest::qWait(50);  // a short settle for late paints before the picture
    const QImage image = dialog.grab().toImage();
    ASSERT_FALSE(image.isNull());
    const QString name = dialog.PageControl()->widget(i)->objectName();
    // The page name goes in front of the extension: "shot.png" becomes "shot-TabSheetGeneral.png".
    // QString::replace changes the string it is called on, so it works on a copy and base stays
    // usable for the next page.
    qputenv("VELA_SCREENSHOT", QString(base).replace(".png", "-" + name + ".png").toUtf8());
    SaveControlImage(image);
  }
  // With the variable restored, the first page is saved once more under the plain name, so a file
  // with exactly the requested name exists too.
  qputenv("VELA_SCREENSHOT", base.toUtf8());
  dialog.PageControl()->setCurrentIndex(0);
  QTest::qWait(50);  // a short settle for late paints before the picture
  SaveControlImage(dialog.grab().toImage());
}

TEST(DialogSettingsScreenshot, TheProgramSettingsWindowIsSavedAsAPicture) {
  if (!qEnvironmentVariableIsSet("VELA_SCREENSHOT"))
    GTEST_SKIP() << "runs in the entry DialogSettings_screenshot (under Xvfb)";
  TDialogSettings dialog(nullptr);
  dialog.show();
  // A window that is not yet exposed may not have its final size or style, so the picture is taken
  // only after this wait, and the test stops if the window does not appear.
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&dialog));
  QTest::qWait(50);  // a short settle for late paints before the picture
  SaveControlImage(dialog.grab().toImage());
}

}  // namespace
