// The generic block editor: a gain block written from nothing, tried on the bench
// (protocol calls, the parameter page, the generated module with a parameter text, the
// avatar), saved into a library, found in the library browser, placed into a level and
// run; scripts that loop or fail; the file name check and the confined save; the
// modified check; the entry points; and the control images of its pages.
#include "Blocks/Forms/GenericBlockEditorDlg.h"

#include "Avatar/Avatar.h"
#include "Base/ModalAnswerer.h"
#include "Base/WindowPlacement.h"
#include "Blocks/BlockKinds.h"
#include "Blocks/BlockPool.h"
#include "Blocks/Forms/FormGeneric.h"
#include "Blocks/Forms/ShowSubSystemFrm.h"
#include "Blocks/Generic.h"
#include "Core/IniFile.h"
#include "Core/Tokens.h"
#include "Core/Usul.h"
#include "Dialogs/DialogMemoEdit.h"
#include "Dialogs/DialogPinConfig.h"
#include "Frames/Diagram/FrameDiagram.h"
#include "Frames/FrameAdvMemo.h"
#include "Frames/GUI/DialogGUIWizard.h"
#include "Frames/GUI/GUIFrm.h"
#include "Libraries/LibraryDlg.h"
#include "Libraries/LibraryEditorService.h"
#include "Libraries/LibraryFrm.h"
#include "Lua/Lua.h"
#include "Lua/LuaError.h"
#include "Model/LuaLibBlock.h"
#include "Model/Project.h"
#include "Model/RunnableModel.h"
#include "Pins/Pin.h"
#include "Pins/PinPool.h"
#include "Shell/ScriptLibraries.h"
#include "SubSystemWindowSupport.h"
#include "common/ControlImage.h"
#include "common/FileRights.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QFrame>
#include <QImage>
#include <QInputDialog>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPainter>
#include <QPushButton>
#include <QScreen>
#include <QSplitter>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QTest>
#include <QToolButton>
#include <QTreeWidget>

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include <sys/stat.h>

namespace {

// A gain block as a user writes it: pins, a parameter page, apply, and a module.
const char GainSource[] = R"(generic = {
  parameter = { k = 2 },

  init = function(self)
    block.setInputsPinCount(1)
    block.setInputPinName(1, 'in')
    block.setOutputsPinCount(1)
    block.setOutputPinName(1, 'out')
  end,

  open = function(self)
    gui.add('Edit', 'k', 'Gain k', {Text = tostring(self.parameter.k)})
  end,

  apply = function(self)
    local k = tonumber(gui.get('k'))
    if k == nil then return false end
    self.parameter.k = k
    return true
  end,

  close = function()
  end,

  avatar = function(self)
    return [[{
      onDraw = function(self)
        local x, y, w, h = avatar.getRect()
        draw.setOrgin(x, y)
        draw.rect(0, 0, w, h, 2)
      end,
      onGetPinInfos = function(self) return {inputs = {}, outputs = {}} end,
      onGetDragInfo = function(self) return 0x11 end,
    }]]
  end,

  generate = function(self)
    return string.format([==[
local block = {}
local k = %.17g
block.start = function(a, b, c) return (a or 0) + (b or 0) + (c or 0) end
block.step = function(u) return k * (u or 0) end
block.stepLast = function() return 'done', true end
block.stop = function() end
return block]==], self.parameter.k)
  end,
}
)";

// Collects the texts of Lua errors in the order they are reported, so that a test can count them
// and look at one by index. The constructor puts the object in as the program's error display and
// the destructor sets nullptr, not the display that was there before, so two of these must not
// overlap in lifetime.
class TLuaErrorsSeen : public TLuaErrorDisplayService {
public:
  TLuaErrorsSeen() { LuaServices::SetLuaErrorDisplay(this); }
  ~TLuaErrorsSeen() override { LuaServices::SetLuaErrorDisplay(nullptr); }
  void ShowLuaError(const TLuaError& error) override { Messages.push_back(error.Message()); }
  std::vector<std::string> Messages;
};

// Stands in where CreateSimulationEnvironment() takes a progress service: labels, log lines and
// separators are dropped.
class TQuietProgress : public TProgressService {
public:
  void AddLabel(const QString&, int) override {}
  void AddLogLines(const QString&, const QStringList&) override {}
  void AddSeparator() override {}
};

// Each test gets its own temporary library with one folder, Math, and its own list of Lua errors.
// Editors are locals of the test body, so they are gone before TearDown() takes the registrations
// back and before the members are destroyed.
class GenericBlockEditor : public ::testing::Test {
protected:
  void SetUp() override {
    // A fatal failure here makes gtest skip the test body, so no test works on a library path
    // without a folder behind it.
    ASSERT_TRUE(Dir.isValid());
    RegisterBlockKinds();
    BlockScript::RegisterFunctionTable();
    TFormGeneric::Register();
    Library = Dir.filePath("Library");
    // Makes the library folder and Math in one call. Open() and SaveAs() rely on Math being there.
    QDir().mkpath(Library + "/Math");
    // Settings are erased before the test as well as after it, because a test of another suite in
    // the same process may have stored a node too.
    ForgetSettings();
  }
  void TearDown() override {
    TFormGeneric::Unregister();
    ForgetSettings();
  }
  // The library browsers store the node they showed: later tests start without it.
  static void ForgetSettings() {
    GetUsul().SettingsFile().EraseSection("FrameLibrary");
    GetUsul().SettingsFile().EraseSection("GenericBlockEditor");
  }

  // The editor on the temporary library.
  std::unique_ptr<TDialogGenericBlockEditor> Open() {
    // No parent is given, so the unique_ptr is the one owner. The browser's root is Math itself;
    // tests that select the node "Math" build their editor on the library folder instead.
    auto editor = std::make_unique<TDialogGenericBlockEditor>(nullptr, Library + "/Math");
    return editor;
  }
  // The rows of the results list as "number type value".
  static QStringList Rows(TDialogGenericBlockEditor& editor) {
    // One string per row, for example "1 number 6" for a first result that is the number 6, so
    // that a whole list can be compared at once.
    QStringList rows;
    for (int i = 0; i < editor.ListViewResults()->topLevelItemCount(); ++i) {
      QTreeWidgetItem* item = editor.ListViewResults()->topLevelItem(i);
      rows << item->text(0) + " " + item->text(1) + " " + item->text(2);
    }
    return rows;
  }
  // Saves through "Save as..." under the name typed, accepting the offered name.
  QString SaveAs(TDialogGenericBlockEditor& editor, const QString& typed, QString* offered = nullptr) {
    // A save can bring up two dialogs one after the other: the file dialog, then the name question
    // if the typed name is no identifier. The same answerer serves both, told apart by the cast.
    TScopedModalAnswerer answer([&](QDialog& dialog) {
      if (auto* files = dynamic_cast<QFileDialog*>(&dialog)) {
        files->selectFile(QDir(Library + "/Math").filePath(typed));
        // Called through the QDialog reference, since QFileDialog declares accept() as protected.
        dialog.accept();
        return true;
      }
      if (auto* input = dynamic_cast<QInputDialog*>(&dialog)) {
        // Read before the dialog is accepted. The text is left as it is, so the name offered is
        // also the name the file gets.
        if (offered) *offered = input->textValue();
        EXPECT_EQ(input->windowTitle(), "Confirm vaild file name");
        dialog.accept();
        return true;
      }
      return false;
    });
    editor.ButtonSaveAsClick();
    EXPECT_TRUE(editor.FileName().isEmpty()) << "Save does not write the emptied editor over it";
    // The path has to come from LastSaved(), because FileName() is empty once "Save as..." is
    // done.
    return editor.LastSaved();
  }

  // Declared first and therefore destroyed last: the folder is removed from disk after the other
  // members are gone.
  QTemporaryDir Dir;
  QString Library;
  TRunLibraryRegistration Libraries;
  TLuaErrorsSeen LuaErrors;
};

TEST_F(GenericBlockEditor, StartsOnTheTemplateWithTheBenchDisabled) {
  auto editor = Open();
  // Checked again after the reset at the end of the test. The pair shows that both flags follow
  // the lifetime of the editor and do not stay set.
  EXPECT_TRUE(TDialogGenericBlockEditor::Exists());
  EXPECT_TRUE(TDialogPinConfig::StaysOnTop()) << "pin dialogs stay above the editor";
  EXPECT_EQ(editor->windowTitle(), "Generic Block Editor");
  EXPECT_EQ(editor->Editor()->GetSource(), TDialogGenericBlockEditor::TemplateSource());
  EXPECT_NE(TDialogGenericBlockEditor::TemplateSource().find("    return string.gsub(source, '%a+', replaces)\n"),
            std::string::npos);
  EXPECT_FALSE(editor->Editor()->IsModified());
  // Buttons get their enabled state in the idle handler. The test calls it directly, so the states
  // are up to date without an event loop.
  editor->ApplicationEventsIdle();
  for (const char* name : {"ButtonSave", "ButtonCallOpen", "ButtonCallApply", "ButtonCallGenerate",
                           "ButtonTestSourceStart", "ButtonTestAvatarOnDraw"})
    EXPECT_FALSE(editor->Button(name)->isEnabled()) << name;
  EXPECT_TRUE(editor->Button("ButtonTestSourceCheck")->isEnabled());
  EXPECT_EQ(editor->EditParameterStart()->text(), "1,2,3");
  // The template itself runs: init, generate, the module's start.
  editor->ButtonCallInitClick(false);
  ASSERT_NE(editor->GenericState(), nullptr);
  editor->ButtonCallGenerateClick();
  EXPECT_NE(editor->ModuleEditor()->GetSource().find("block.start = function()"), std::string::npos);
  editor->ButtonTestSourceCheckClick();
  ASSERT_NE(editor->SourceState(), nullptr);
  // The start text is still "1,2,3", but the template's start function declares no parameters and
  // Lua drops surplus arguments. It returns nothing, so the results list stays empty.
  editor->ButtonTestSourceStartClick();
  EXPECT_TRUE(Rows(*editor).isEmpty());
  EXPECT_TRUE(LuaErrors.Messages.empty());
  editor.reset();
  EXPECT_FALSE(TDialogGenericBlockEditor::Exists());
  EXPECT_FALSE(TDialogPinConfig::StaysOnTop());
}

TEST_F(GenericBlockEditor, AGainWrittenFromNothingRunsOnTheBenchIsSavedFoundPlacedAndRun) {
  TSampleProject sample;
  ASSERT_TRUE(sample.Ok());
  TTokens tokens;
  SetProgramTokens(&tokens);
  auto editor = Open();
  editor->Editor()->Clear();
  editor->Editor()->SetSource(GainSource);
  // Set by hand, so that the cleared flag checked after the save is a real change.
  editor->Editor()->SetModified(true);

  // init(): the pins in the summary.
  editor->ButtonCallInitClick(false);
  ASSERT_NE(editor->GenericState(), nullptr) << (LuaErrors.Messages.empty() ? "" : LuaErrors.Messages[0]);
  // The single pin comes from block.setInputsPinCount(1) in the script, which shows that init()
  // worked on the bench's test block.
  ASSERT_EQ(editor->TestBlock()->Inputs().Count(), 1);
  const QString summary = editor->Summary()->text();
  EXPECT_TRUE(summary.contains("<b>Input pin(s)</b>"));
  EXPECT_TRUE(summary.contains("<u>Pin 1</u><br>Name 'in'"));
  EXPECT_TRUE(summary.contains("<br>Requests datatype <font color=\"green\">number</font> "));
  EXPECT_TRUE(summary.contains("<br>Name 'out'<br>Emits datatype "));
  EXPECT_TRUE(summary.contains("<br>Tag <i>None</i>"));

  // open(): the parameter page in a test window; apply() turns the indicator green,
  // a value that is no number red with its hint.
  editor->ApplicationEventsIdle();
  EXPECT_TRUE(editor->Button("ButtonCallOpen")->isEnabled());
  // Apply needs the test window as well as a state from init(), so it stays disabled until open()
  // has made that window.
  EXPECT_FALSE(editor->Button("ButtonCallApply")->isEnabled());
  editor->ButtonCallOpenClick();
  ASSERT_NE(editor->TestWindow(), nullptr);
  editor->ApplicationEventsIdle();
  EXPECT_TRUE(editor->Button("ButtonCallApply")->isEnabled());
  EXPECT_EQ(editor->TestWindow()->ButtonApply()->toolTip(), "This button call the apply() function");
  QObject* k = editor->TestWindow()->FrameGUI()->FindControl("k");
  ASSERT_NE(k, nullptr);
  // Puts the text where a user would type it. The script's apply() reads it with gui.get('k'), and
  // tonumber('3') gives 3, so k is stored and true comes back.
  k->setProperty("Text", QByteArray("3"));
  editor->ButtonCallApplyClick();
  EXPECT_EQ(editor->ApplyColor(), 0x00FF00u);
  EXPECT_EQ(editor->ShapeApply()->toolTip(), "Result is true");
  // tonumber('three') is nil, so apply() returns false before it assigns anything, and the
  // parameter k keeps the 3 from the call before.
  k->setProperty("Text", QByteArray("three"));
  // The window's own button does not run apply() on the spot. It leaves request 1, which the next
  // idle pass carries out and clears, so the colour is checked after that pass.
  editor->TestWindow()->ButtonApply()->click();
  EXPECT_EQ(editor->PendingRequest(), 1);
  editor->ApplicationEventsIdle();
  EXPECT_EQ(editor->PendingRequest(), 0);
  // Red is 0x0000FF here: the colour value keeps red in its lowest byte, the reverse of the usual
  // RRGGBB notation.
  EXPECT_EQ(editor->ApplyColor(), 0x0000FFu);
  EXPECT_EQ(editor->ShapeApply()->toolTip(), "Result is false");
  k->setProperty("Text", QByteArray("3"));
  editor->ButtonCallApplyClick();
  EXPECT_EQ(editor->ApplyColor(), 0x00FF00u);

  // generate() and the module's bench with parameter texts.
  editor->ButtonCallGenerateClick();
  EXPECT_EQ(editor->PageControlTest()->currentIndex(), 1);
  EXPECT_EQ(editor->PageControlTest()->tabText(1), "Source: Generate");
  // The parameter applied last reaches the module text: the format %.17g writes 3 as "3", without
  // a decimal point.
  EXPECT_NE(editor->ModuleEditor()->GetSource().find("local k = 3"), std::string::npos);
  editor->ButtonTestSourceCheckClick();
  ASSERT_NE(editor->SourceState(), nullptr);
  editor->ButtonTestSourceStartClick();
  // The default start text "1,2,3" becomes three arguments, and the module returns 1 + 2 + 3 = 6.
  EXPECT_EQ(Rows(*editor), QStringList{"1 number 6"});
  // Blanks around the value do no harm: step gets 4 and returns 3 * 4 = 12.
  editor->EditParameterStep()->setText("  4 ");
  editor->ButtonTestSourceStepClick();
  EXPECT_EQ(Rows(*editor), QStringList{"1 number 12"});
  // An empty text passes no argument, so u is nil in the module, "u or 0" gives 0 and the result
  // is 3 * 0 = 0.
  editor->EditParameterStep()->clear();
  editor->ButtonTestSourceStepClick();
  EXPECT_EQ(Rows(*editor), QStringList{"1 number 0"}) << "each call lists only its own results";
  editor->ButtonTestSourceStepLastClick();
  // A function with two return values fills two rows, numbered in the order they were returned.
  EXPECT_EQ(Rows(*editor), (QStringList{"1 string done", "2 boolean true"}));
  editor->ButtonTestSourceStopClick();
  EXPECT_TRUE(LuaErrors.Messages.empty());

  // The test window closed by its frame asks nothing and goes; open() makes it again.
  editor->TestWindow()->SetModified(true);
  editor->TestWindow()->close();
  QCoreApplication::processEvents();
  EXPECT_EQ(editor->TestWindow(), nullptr);
  EXPECT_TRUE(sample.Services.Texts.empty());
  // Opened once more so that the close() step below has a window to take away, besides the two
  // script states.
  editor->ButtonCallOpenClick();
  ASSERT_NE(editor->TestWindow(), nullptr);

  // close() applies, closes and resets.
  editor->ButtonCallCloseClick();
  EXPECT_EQ(editor->GenericState(), nullptr);
  EXPECT_EQ(editor->TestWindow(), nullptr);
  EXPECT_EQ(editor->SourceState(), nullptr);
  EXPECT_EQ(editor->ApplyColor(), 0u);

  // Saved into the library under a name that is no identifier: offered as one.
  QString offered;
  // The blank in "my gain" cannot be part of an identifier, so the name question comes up and
  // offers "my_gain". The checks below make sure that the corrected name alone reaches the disk.
  const QString file = SaveAs(*editor, "my gain", &offered);
  EXPECT_EQ(offered, "my_gain");
  EXPECT_EQ(file, QDir(Library + "/Math").filePath("my_gain"));
  ASSERT_TRUE(QFileInfo(file).isFile());
  EXPECT_FALSE(QFileInfo::exists(Library + "/Math/my gain"));
  EXPECT_EQ(FileText(file), GainSource);
  EXPECT_FALSE(editor->Editor()->IsModified());

  // The library browser lists it; placed into the top level it runs.
  TFormShowSubSystem* window = sample.OpenTop();
  ASSERT_NE(window, nullptr);
  window->show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(window));
  // The loops below pump events. With the frame's timer stopped, none of its ticks can come in
  // between the steps of the test.
  window->Frame()->Timer()->stop();
  // This browser is built on the library folder, so the block is reached through the node "Math".
  TDialogLibrary dialog(window, Library);
  ASSERT_TRUE(dialog.FrameLibrary()->SelectNode({"Math"}));
  ASSERT_TRUE(dialog.FrameLibrary()->SelectBlock("my_gain"));
  std::unique_ptr<TBlock> block;
  {
    TScopedModalAnswerer answer([](QDialog& box) {
      auto* input = dynamic_cast<QInputDialog*>(&box);
      if (!input) return false;
      // NewBlock() asks for the name of the new block. The answer comes back as the file name
      // MyGain.lua in the run folder.
      input->setTextValue("MyGain");
      input->accept();
      return true;
    });
    block = dialog.NewBlock();
  }
  ASSERT_NE(block, nullptr);
  // Ownership moves to the window here and the local pointer is empty afterwards, so the test goes
  // on with the returned pointer.
  TBlock* placed = window->PlaceNewBlock(std::move(block));
  ASSERT_NE(placed, nullptr);
  ASSERT_EQ(placed->Inputs().Count(), 1);
  ASSERT_EQ(placed->Outputs().Count(), 1);
  placed->Inputs().GetPin(0)->SetSignal("u", TPin::SlotSignal);
  TProject::TSimulationSettings& settings = sample.Project().GetSettings();
  // A short run: 0.2 s in steps of 0.02 s makes about ten steps.
  settings.StepRateS = 0.02;
  settings.EndTimeS = 0.2;
  window->BeforeRun();
  TRunnableModel* model = sample.Project().GetRunnableModel();
  ASSERT_NE(model, nullptr);
  const QString runFolder = sample.Folder() + "/.run";
  TQuietProgress progress;
  // Writes the run folder that Start() is given below, so it has to come first. Each folder level
  // follows the subsystem, hence ShowSubSystem/MyGain.lua for the placed block.
  model->CreateSimulationEnvironment(runFolder, std::string(), &progress);
  EXPECT_TRUE(QFileInfo(runFolder + "/ShowSubSystem/MyGain.lua").isFile());
  model->Start(runFolder);
  // A deadline of 20 s on the steady clock, which does not jump when the system time is set. The
  // loop ends on whichever comes first, and the check after it tells a run that hangs from one
  // that ends with an error.
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (model->IsRunning() && std::chrono::steady_clock::now() < end) {
    QCoreApplication::processEvents();
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  ASSERT_FALSE(model->IsRunning());
  EXPECT_FALSE(model->HasError()) << model->StateText();
  SetProgramTokens(nullptr);
}

TEST_F(GenericBlockEditor, TheAvatarBenchDrawsAndNamesTheDragHandles) {
  auto editor = Open();
  editor->Editor()->SetSource(GainSource);
  // True is the quick mode: one call goes from init() through to a built avatar state.
  editor->ButtonCallInitClick(true);
  ASSERT_NE(editor->GenericState(), nullptr);
  // Quick mode filled the avatar bench and built its state.
  EXPECT_EQ(editor->PageControlTest()->currentIndex(), 2);
  const std::string bench = editor->AvatarEditor()->GetSource();
  // A search with rfind from position 0 can match at the start alone, so this checks a prefix. The
  // table text returned by the script's avatar() is put behind "test = " to make it a global the
  // bench functions can call.
  EXPECT_EQ(bench.rfind("test = \n{", 0), 0u) << bench;
  EXPECT_NE(bench.find("-- Avatar testbench\n\nfunction onDraw()\n  local ok, message = pcall(test.onDraw, test)"),
            std::string::npos);
  ASSERT_NE(editor->AvatarState(), nullptr);
  // The script returns 0x11, which has two bits set, and two handles are named. Each name is
  // followed by a blank, so the text ends in one.
  EXPECT_EQ(editor->ButtonTestAvataOnGetDragInfoClick(), "NW All ");
  QImage image(200, 200, QImage::Format_ARGB32_Premultiplied);
  // Painted white first, so that a pixel of another colour must come from the avatar.
  image.fill(Qt::white);
  {
    QPainter painter(&image);
    editor->PaintAvatar(painter, true);
  }
  // The rectangle's frame lies at 50, 50.
  EXPECT_NE(image.pixelColor(50, 75), QColor(Qt::white));
  EXPECT_EQ(image.pixelColor(20, 20), QColor(Qt::white));
  EXPECT_TRUE(LuaErrors.Messages.empty());
  // A drawing that fails is drawn as the bench's red circle and reported on request.
  editor->AvatarEditor()->SetSource("test = {onDraw = function() error('broken') end}\n" +
                                    bench.substr(bench.find("-- Avatar testbench")));
  // With false the state is built once from the editor's text. With true the button stays down and
  // the timer goes on rebuilding.
  editor->ButtonTestAvatarCheckClick(false);
  ASSERT_NE(editor->AvatarState(), nullptr);
  editor->ButtonTestAvatarOnDrawClick();
  EXPECT_TRUE(LuaErrors.Messages.empty()) << "the bench's onDraw catches the failure itself";
  // Live coding: the timer rebuilds the state from the editor; a text that does not
  // compile leaves the bench empty without a message.
  editor->ButtonTestAvatarCheckClick(true);
  EXPECT_TRUE(editor->Button("ButtonTestAvatarCheck")->isChecked());
  editor->AvatarEditor()->SetSource("test = {");
  // The timer's handler is called directly, so the test does not depend on the timer's interval.
  editor->TimerTestAvatarCheckTimer();
  EXPECT_EQ(editor->AvatarState(), nullptr);
  editor->AvatarEditor()->SetSource(bench);
  // The good text is put back to show that an empty bench recovers on the next tick by itself.
  editor->TimerTestAvatarCheckTimer();
  EXPECT_NE(editor->AvatarState(), nullptr);
  EXPECT_TRUE(LuaErrors.Messages.empty());
}

TEST_F(GenericBlockEditor, GenerateHandsTheRemotePathWithForwardSlashesOrFalse) {
  auto editor = Open();
  // The script returns its second argument as a quoted string inside a small module. tostring()
  // makes a false visible as the word "false", and %q would show a backslash that was left in as
  // two.
  editor->Editor()->SetSource(
      "generic = { init = function() end,\n"
      "  generate = function(self, remote) return 'return ' .. string.format('%q', tostring(remote)) end }\n");
  editor->ButtonCallInitClick(false);
  ASSERT_NE(editor->GenericState(), nullptr);
  // No remote path has been chosen yet, so the script gets false and not an empty string.
  editor->ButtonCallGenerateClick();
  EXPECT_EQ(editor->ModuleEditor()->GetSource(), "return \"false\"");
  EXPECT_NE(editor->RemotePath()->findText("tabbedGUI"), -1);
  // The typed path is Linux\Pi; the script receives Linux/Pi.
  editor->RemotePath()->setCurrentText("Linux\\Pi");
  editor->ButtonCallGenerateClick();
  EXPECT_EQ(editor->ModuleEditor()->GetSource(), "return \"Linux/Pi\"");
}

// The remote path box lists the scripts of the target tree (Resources/Remote), the
// same names the target settings show, then the tabbed GUI's entry.
TEST_F(GenericBlockEditor, TheRemotePathBoxListsTheTargetTreesScripts) {
  // The script goes into the program's resource folder and not into the temporary one, so the test
  // has to remove it itself.
  const QString script = QDir(GetResourcesPath()).filePath("Remote/ZzTest/Board.lua");
  QDir().mkpath(QFileInfo(script).path());
  {
    QFile file(script);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("target = {}\n");
  }
  auto editor = Open();
  editor->RemotePath()->showPopup();
  editor->RemotePath()->hidePopup();
  QStringList items;
  // The entries are copied out first, so that the script can be removed before anything is
  // checked.
  for (int i = 0; i < editor->RemotePath()->count(); ++i) items << editor->RemotePath()->itemText(i);
  QFile::remove(script);
  // rmdir removes a folder only when it is empty, so other content would be left alone.
  QDir().rmdir(QFileInfo(script).path());
  // An entry is the path below Remote with dots for slashes and without the extension:
  // ZzTest/Board.lua becomes ZzTest.Board.
  EXPECT_TRUE(items.contains("ZzTest.Board")) << items.join(' ').toStdString();
  EXPECT_EQ(items.first(), QString());
  EXPECT_EQ(items.last(), "tabbedGUI");
}

// A script that loops stops at the block window's instruction limit with its message,
// and the editor stays usable.
TEST_F(GenericBlockEditor, EndlessApplyAndStepStopWithTheirMessageAndTheEditorGoesOn) {
  auto editor = Open();
  // Both apply() and the module's step loop for ever, while init() and stop return at once. That
  // way the test can reach each loop and can call something harmless afterwards.
  editor->Editor()->SetSource(
      "generic = { init = function() end, apply = function() while true do end end,\n"
      "  generate = function() return 'return {step = function() while true do end end, stop = function() end}' end }\n");
  editor->ButtonCallInitClick(false);
  ASSERT_NE(editor->GenericState(), nullptr);
  editor->ButtonCallGenerateClick();
  editor->ButtonTestSourceCheckClick();
  ASSERT_NE(editor->SourceState(), nullptr);
  editor->EditParameterStep()->setText("1");
  editor->ButtonTestSourceStepClick();
  ASSERT_EQ(LuaErrors.Messages.size(), 1u);
  ASSERT_NE(editor->SourceState(), nullptr);
  // Called on the same state whose step was just cut off. An unchanged message count means the
  // state still works after being stopped.
  editor->ButtonTestSourceStopClick();
  EXPECT_EQ(LuaErrors.Messages.size(), 1u) << "the state takes the next call";
  // The two benches differ here: a failing step keeps the module's state, while a failing apply()
  // drops the generic state, and init() has to be called again.
  editor->ButtonCallApplyClick();
  ASSERT_EQ(LuaErrors.Messages.size(), 2u);
  EXPECT_EQ(editor->GenericState(), nullptr) << "a failing apply resets the bench";
  EXPECT_EQ(editor->ApplyColor(), 0u);
  EXPECT_TRUE(editor->Editor()->IsModified());
  editor->ButtonCallInitClick(false);
  EXPECT_NE(editor->GenericState(), nullptr);
}

TEST_F(GenericBlockEditor, BenchErrorsAreReportedWithoutLeavingTheEditor) {
  TWindowServices services;
  auto editor = Open();
  // One module text, the parameter text for its start function, and a piece of the message that
  // must appear.
  struct TCase {
    const char* Module;
    const char* Parameters;
    const char* Expected;
  };
  // The faults sit at different stages: a module result of the wrong type, a parameter text that
  // does not parse, a call inside start, and a require that runs while the module itself is
  // loaded.
  const TCase cases[] = {
      {"return 42", "", "Result must be a table not number"},
      {"return {start = function() end}", "1,", "Parameters: "},
      {"return {start = function() sys.exit() end}", "", "sys"},
      {"return {start = function() return io.open('x') end}", "", "io"},
      // Libraries that reach outside the program are refused by the bench, which says so.
      {"return {start = function() require('report') end}", "", "Library 'report' is not available in the block test bench"},
      {"return {start = function() require('socket.core') end}", "", "Library 'socket.core' is not available in the block test bench"},
      {"local zip = require('zip') return {}", "", "Library 'zip' is not available in the block test bench"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Module);
    services.Errors.clear();
    LuaErrors.Messages.clear();
    // The module text is set directly, so these cases need no generic block and no generate()
    // call.
    editor->ModuleEditor()->SetSource(c.Module);
    editor->EditParameterStart()->setText(c.Parameters);
    editor->ButtonTestSourceCheckClick();
    editor->ButtonTestSourceStartClick();
    // Errors can arrive as a message box or through the Lua error display. Both lists are joined
    // and must hold exactly one entry, although two buttons were pressed: a failed check must not
    // be followed by a second complaint from start.
    std::vector<std::string> all = services.Errors;
    all.insert(all.end(), LuaErrors.Messages.begin(), LuaErrors.Messages.end());
    ASSERT_EQ(all.size(), 1u);
    EXPECT_NE(all[0].find(c.Expected), std::string::npos) << all[0];
  }
  // A script error of init() marks its line and shows the message in the summary.
  editor->Editor()->SetSource("generic = {\n  init = function() error('no pins') end\n}\n");
  LuaErrors.Messages.clear();
  editor->ButtonCallInitClick(false);
  EXPECT_EQ(editor->GenericState(), nullptr);
  ASSERT_EQ(LuaErrors.Messages.size(), 1u);
  // Counted from 1: init() with its error() call is on the second line of the script.
  EXPECT_EQ(editor->Editor()->ErrorLine(), 2);
  EXPECT_TRUE(editor->Summary()->text().contains("no pins"));
}

TEST_F(GenericBlockEditor, SavingIsConfinedToTheChosenFolderAndTheModifiedCheckAsks) {
  TWindowServices services;
  auto editor = Open();
  editor->Editor()->SetSource(GainSource);
  editor->Editor()->SetModified(true);
  // A link in the library folder that leads out of it is not written through.
  QTemporaryDir outside;
  const QString victim = outside.filePath("victim");
  {
    QFile file(victim);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("keep");
  }
  // The link has an ordinary name inside Math, and its target lies in another temporary folder.
  ASSERT_TRUE(QFile::link(victim, Library + "/Math/Linked"));
  editor->SetFileName(Library + "/Math/Linked");
  // The exception leaves the click method itself, so a caller other than the button has to catch
  // it. The flag checked below stays set: text that was not written must not count as saved.
  EXPECT_THROW(editor->ButtonSaveClick(false), TError) << "the button's handler shows it";
  EXPECT_EQ(FileText(victim), "keep");
  EXPECT_TRUE(editor->Editor()->IsModified());

  // A blank name is offered as "_".
  QString offered;
  // The returned path is not needed here, as the file is looked up by name below.
  SaveAs(*editor, " ", &offered);
  EXPECT_EQ(offered, "_");
  EXPECT_TRUE(QFileInfo(Library + "/Math/_").isFile());

  // Closing a modified editor asks; Cancel keeps it open, No closes it.
  editor->show();
  editor->Editor()->SetModified(true);
  // The answers are button codes: 2 is Cancel, and 7 further down is No.
  services.Answer = 2;
  editor->reject();
  EXPECT_TRUE(editor->isVisible());
  ASSERT_EQ(services.Texts.size(), 1u);
  EXPECT_EQ(services.Texts[0], "Block was modifyed. Save the block?");
  services.Answer = 7;
  editor->reject();
  EXPECT_FALSE(editor->isVisible());
  // The default "none" would come back if nothing had been stored, so "0" proves that closing
  // wrote the entry.
  EXPECT_EQ(GetUsul().SettingsFile().ReadString("GenericBlockEditor", "WindowState", "none"), "0");
}

TEST_F(GenericBlockEditor, APickedLibraryBlockLoadsIntoTheEditor) {
  TWindowServices services;
  QFile file(Library + "/Math/Gain");
  ASSERT_TRUE(file.open(QIODevice::WriteOnly));
  file.write(GainSource);
  // Closing flushes the buffered text to disk before the editor reads the file.
  file.close();
  TDialogGenericBlockEditor editor(nullptr, Library);
  ASSERT_TRUE(editor.FrameLibrary()->SelectNode({"Math"}));
  ASSERT_TRUE(editor.FrameLibrary()->SelectBlock("Gain"));
  editor.FrameLibraryListViewClick(true);
  EXPECT_EQ(editor.Editor()->GetSource(), GainSource);
  EXPECT_EQ(editor.FileName(), Library + "/Math/Gain");
  EXPECT_NE(editor.GenericState(), nullptr) << "Ctrl on the pick runs init() at once";
  EXPECT_TRUE(services.Texts.empty());

  // With auto save (Shift on Save) a changed block is saved without asking when another
  // is picked; without it the editor asks.
  QFile other(Library + "/Math/Other");
  ASSERT_TRUE(other.open(QIODevice::WriteOnly));
  other.write("generic = {}\n");
  other.close();
  // The file was made after the browser had listed Math, so the list has to be read again before
  // "Other" can be selected.
  editor.FrameLibrary()->RefreshList();
  // With true the call switches auto save over: on here, and off again with the same call further
  // down.
  editor.ButtonSaveClick(true);
  EXPECT_TRUE(editor.AutoSave());
  editor.Editor()->SetSource(std::string(GainSource) + "-- changed\n");
  editor.Editor()->SetModified(true);
  ASSERT_TRUE(editor.FrameLibrary()->SelectBlock("Other"));
  editor.FrameLibraryListViewClick(false);
  EXPECT_TRUE(services.Texts.empty());
  // The changed text went to the file it was loaded from before the new block replaced it in the
  // editor.
  EXPECT_EQ(FileText(Library + "/Math/Gain"), std::string(GainSource) + "-- changed\n");
  EXPECT_EQ(editor.Editor()->GetSource(), "generic = {}\n");
  editor.ButtonSaveClick(true);
  EXPECT_FALSE(editor.AutoSave());
  editor.Editor()->SetModified(true);
  // Cancel. The browser already has "Gain" selected by the time of the question, but the text in
  // the editor must stay that of "Other".
  services.Answer = 2;
  ASSERT_TRUE(editor.FrameLibrary()->SelectBlock("Gain"));
  editor.FrameLibraryListViewClick(false);
  EXPECT_EQ(services.Texts.size(), 1u);
  EXPECT_EQ(editor.Editor()->GetSource(), "generic = {}\n") << "Cancel keeps the changed text";
  // Clears the flag, so that no unsaved change is left when the editor goes out of scope.
  editor.Editor()->SetModified(false);
}

// A library block picked from a folder this account may not write (the library of an
// installed vela): "Save as..." starts in the user's documents folder with the block's
// name, and the copy is saved there; from a folder it may write, there as before.
TEST_F(GenericBlockEditor, SaveAsOfABlockOfAnInstalledLibraryStartsInAFolderTheUserMayWrite) {
  TWindowServices services;
  const QString sources = Library + "/Math";
  {
    QFile file(sources + "/Gain");
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(GainSource);
  }
  const QString documents = GetUsul().DocumentsFolder();
  // The same steps run twice, first with the folder closed to writing and then open. Just the
  // expected start folder differs.
  for (const bool installed : {true, false}) {
    SCOPED_TRACE(installed ? "installed" : "writable");
    // Removed in each pass, so that a copy from the pass before cannot satisfy the checks.
    QDir(documents).removeRecursively();
    // Mode 0555 takes the write right away from the owner too; 0755 gives it back.
    ASSERT_EQ(::chmod(QFile::encodeName(sources).constData(), installed ? 0555 : 0755), 0);
    const QString expected = installed ? documents : sources;
    QString started, name;
    {
      // Held for as long as the editor lives. Mode bits alone do not stop a process that runs as
      // root.
      const TOwnFileRightsOnly rights;
      TDialogGenericBlockEditor editor(nullptr, Library);
      ASSERT_TRUE(editor.FrameLibrary()->SelectNode({"Math"}));
      ASSERT_TRUE(editor.FrameLibrary()->SelectBlock("Gain"));
      editor.FrameLibraryListViewClick(false);
      ASSERT_EQ(editor.FileName(), sources + "/Gain");
      TScopedModalAnswerer answer([&](QDialog& dialog) {
        auto* files = dynamic_cast<QFileDialog*>(&dialog);
        if (!files) return false;
        // Noted before a file is selected, since selecting can change the dialog's folder. The
        // copy is then named inside the folder noted, so it lands wherever the dialog opened.
        started = files->directory().absolutePath();
        if (!files->selectedFiles().isEmpty()) name = QFileInfo(files->selectedFiles().first()).fileName();
        files->selectFile(QDir(started).filePath("Copied"));
        dialog.accept();
        return true;
      });
      editor.ButtonSaveAsClick();
      EXPECT_EQ(editor.LastSaved(), expected + "/Copied");
    }
    EXPECT_EQ(started, expected);
    EXPECT_EQ(name, "Gain");
    EXPECT_EQ(FileText(expected + "/Copied"), GainSource);
    EXPECT_TRUE(services.Texts.empty());
  }
  ASSERT_EQ(::chmod(QFile::encodeName(sources).constData(), 0755), 0);
  // The last pass removed this folder and saved elsewhere, so it is made again.
  ASSERT_TRUE(QDir().mkpath(documents));
}

TEST_F(GenericBlockEditor, TheEditorsGUIWizardItemOpensTheWizardAndSetsTheGUIBookmarks) {
  auto editor = Open();
  editor->Editor()->SetSource(GainSource);
  QStringList seen;
  {
    TScopedModalAnswerer answer([&](QDialog& dialog) {
      seen << dialog.metaObject()->className();
      // Ends the wizard with result 8 without filling anything in. The bookmark checked below
      // comes from the editor's side of the call.
      dialog.done(8);
      return true;
    });
    // The menu item reaches the wizard through this registration, so it has to be in place before
    // the trigger and is taken back right after.
    TDialogGUIWizard::Register();
    editor->Editor()->Action("MenuItemGUIWizard")->trigger();
    TDialogGUIWizard::Unregister();
  }
  EXPECT_EQ(seen, QStringList{"TDialogGUIWizard"});
  EXPECT_EQ(editor->Editor()->FindBookmarkLine(6), 12) << "on the last gui.add line";
}

TEST_F(GenericBlockEditor, OpenLoadsAFileAndShowInNewEditorWindowShowsTheEntrysFile) {
  TWindowServices services;
  const QString path = Library + "/Math/Gain";
  QFile file(path);
  ASSERT_TRUE(file.open(QIODevice::WriteOnly));
  file.write(GainSource);
  file.close();
  TDialogGenericBlockEditor editor(nullptr, Library);
  {
    TScopedModalAnswerer answer([&](QDialog& dialog) {
      auto* files = dynamic_cast<QFileDialog*>(&dialog);
      if (!files) return false;
      // Selected by its full path, so the folder the dialog starts in does not matter.
      files->selectFile(path);
      dialog.accept();
      return true;
    });
    editor.ButtonOpenClick();
  }
  EXPECT_EQ(editor.Editor()->GetSource(), GainSource);
  EXPECT_EQ(editor.FileName(), path);
  // Loading sets the text but must not count as a change, or closing would ask to save an
  // untouched block.
  EXPECT_FALSE(editor.Editor()->IsModified());

  // The menu item works on the entry selected in the browser and not on the file loaded above, so
  // the entry is selected first.
  ASSERT_TRUE(editor.FrameLibrary()->SelectNode({"Math"}));
  ASSERT_TRUE(editor.FrameLibrary()->SelectBlock("Gain"));
  editor.MenuItemShowInNewEditorWindowClick();
  // Found among the editor's children, so the new window belongs to the editor and is deleted with
  // it.
  auto* memo = editor.findChild<TDialogMemoEdit*>();
  ASSERT_NE(memo, nullptr);
  EXPECT_TRUE(memo->isVisible());
  EXPECT_TRUE(services.Errors.empty());
}

TEST_F(GenericBlockEditor, TheLibraryBrowsersNewButtonOpensTheEditor) {
  TDialogGenericBlockEditor::Register();
  TFrameLibrary frame(nullptr, Library);
  frame.Init();
  ASSERT_TRUE(frame.SelectNode({"Math"}));
  // The idle handler sets the button states, and a click on a disabled button does nothing in Qt.
  frame.ApplicationEventsIdle();
  QStringList seen;
  {
    TScopedModalAnswerer answer([&](QDialog& dialog) {
      seen << dialog.metaObject()->className();
      // The editor opens as a modal dialog, so it must be closed here for click() to return.
      dialog.reject();
      return true;
    });
    frame.Button("ButtonNewLibrary")->click();
  }
  TDialogGenericBlockEditor::Unregister();
  EXPECT_EQ(seen, QStringList{"TDialogGenericBlockEditor"});
}

// On a screen of 1280 × 1024 the editor opens inside the screen, as wide as the room
// there is and as high as its own size; it can be made as narrow as a screen 1024 wide
// needs, and at every width from its least to the screen's each panel keeps its buttons
// in sight on each page of the test panel: the library, the editor's tool bar (avatar,
// file, generic, simulation and GUI groups) and the bench's buttons.
TEST_F(GenericBlockEditor, OpensInsideTheScreenAndKeepsEveryButtonInSightWhenNarrowed) {
  auto editor = Open();
  // Has to come before show(), as it acts on the first showing.
  PlaceOnFirstShow(*editor);
  editor->show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(editor.get()));
  const QRect available = editor->screen()->availableGeometry();
  // The widths and heights below are worked out for this screen size. On another one the test
  // stops here with a clear reason.
  ASSERT_EQ(available.size(), QSize(1280, 1024)) << "the tests' screen";
  const QMargins margins = editor->windowHandle()->frameMargins();
  EXPECT_TRUE(available.contains(editor->frameGeometry()));
  // The size without the window frame: 1280 less the left and right frame margins. With margins of
  // 4 on each side, for example, that is 1272.
  EXPECT_EQ(editor->size(), QSize(available.width() - margins.left() - margins.right(), 667));
  ExpectFitsScreen(*editor);
  // The least size plus the frame is what a small screen must hold, here one of 1024 × 768.
  EXPECT_LE(editor->minimumSizeHint().grownBy(margins).width(), 1024);
  EXPECT_LE(editor->minimumSizeHint().grownBy(margins).height(), 768);

  auto* splitter = editor->findChild<QSplitter*>("Splitter");
  ASSERT_NE(splitter, nullptr);
  // From the opening width down to the least one. The third value is a window that fills a screen
  // 1024 wide, its frame included.
  for (int width : {editor->width(), 1100, 1024 - margins.left() - margins.right(), editor->minimumSizeHint().width()}) {
    SCOPED_TRACE(width);
    editor->resize(width, 667);
    for (int page = 0; page < editor->PageControlTest()->count(); ++page) {
      SCOPED_TRACE(page);
      editor->PageControlTest()->setCurrentIndex(page);
      // Lets the layout settle for the new width and page before anything is measured.
      QCoreApplication::processEvents();
      // A page that needs more room would push the window wider than asked, and this would show
      // it.
      EXPECT_EQ(editor->width(), width);
      // A splitter gives a collapsed panel the size 0, so each panel must have more than that.
      for (int panel = 0; panel < splitter->count(); ++panel)
        EXPECT_GT(splitter->sizes()[panel], 0) << "panel " << panel << " is in sight";
      ExpectFitsScreen(*editor);
      for (const char* name : {"ButtonCallAvatar", "ButtonOpen", "ButtonSaveAs", "ButtonCallInit", "ButtonCallGenerate",
                               "ButtonCallOpen", "ButtonCallApply", "ButtonCallClose"})
        EXPECT_TRUE(editor->Button(name)->isVisible()) << name;
    }
  }
}

TEST_F(GenericBlockEditor, ControlImageSummary) {
  auto editor = Open();
  editor->Editor()->SetSource(GainSource);
  editor->ButtonCallInitClick(false);
  // The page is chosen explicitly, so the image does not depend on which page init() leaves in
  // front.
  editor->PageControlTest()->setCurrentIndex(0);
  SaveControlImageOf(*editor);
}

TEST_F(GenericBlockEditor, ControlImageSource) {
  auto editor = Open();
  editor->Editor()->SetSource(GainSource);
  editor->ButtonCallInitClick(false);
  editor->ButtonCallGenerateClick();
  editor->ButtonTestSourceCheckClick();
  // The same text the editor starts with, written out so that the image keeps showing 1 + 2 + 3 =
  // 6 if the default changes.
  editor->EditParameterStart()->setText("1,2,3");
  editor->ButtonTestSourceStartClick();
  SaveControlImageOf(*editor);
}

TEST_F(GenericBlockEditor, ControlImageAvatar) {
  auto editor = Open();
  editor->Editor()->SetSource(GainSource);
  // Quick mode ends on the avatar page, so no page has to be chosen here.
  editor->ButtonCallInitClick(true);
  editor->CheckBox("CheckBoxTestAvatarShowDragBoxes")->setChecked(true);
  SaveControlImageOf(*editor);
}

// The editor as narrow as a screen 1024 wide holds: the tool bar and the bench's
// buttons wrap into rows, all in sight.
TEST_F(GenericBlockEditor, ControlImageNarrow) {
  auto editor = Open();
  editor->Editor()->SetSource(GainSource);
  editor->ButtonCallInitClick(false);
  editor->ButtonCallGenerateClick();
  editor->ButtonTestSourceCheckClick();
  editor->ButtonTestSourceStartClick();
  editor->PageControlTest()->setCurrentIndex(1);
  // Makes the native window. Before that windowHandle() is null, as this editor has not been
  // shown.
  editor->winId();
  const QMargins margins = editor->windowHandle()->frameMargins();
  // The width is that of a window filling a screen 1024 wide, less its frame, but not below the
  // least width the editor accepts.
  editor->resize(std::max(editor->minimumSizeHint().width(), 1024 - margins.left() - margins.right()), 667);
  SaveControlImageOf(*editor);
}

}  // namespace
