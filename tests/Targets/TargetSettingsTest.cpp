// Target selection and settings: the tree of target scripts, the remote target page of
// the simulation settings (which never runs a script when shown) and the target settings
// dialog, both hosting the target script's own GUI.
#include "Targets/DialogTargetSettings.h"
#include "Targets/FrameTarget.h"
#include "Targets/Injector.h"
#include "Targets/TargetTree.h"

#include "Core/Services.h"
#include "Core/Usul.h"
#include "Frames/GUI/GUIFrm.h"
#include "Lua/Lua.h"
#include "Lua/LuaError.h"
#include "Model/Project.h"
#include "common/ControlImage.h"
#include "common/TestSupport.h"

#include <QCheckBox>
#include <QDialog>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLineEdit>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTreeWidget>
#include <QVBoxLayout>

#include <gtest/gtest.h>

#include <memory>

namespace {

// Registers itself on construction, so a question from the code under test returns Answer at once
// instead of waiting for a click. The texts are kept in order, which lets a test check what was
// asked and how often.
class TAnsweringBoxes : public TMessageBoxService {
public:
  TAnsweringBoxes() { Services::SetMessageBox(this); }
  ~TAnsweringBoxes() override { Services::SetMessageBox(nullptr); }
  int ShowMessageBox(const QString& text, const QString&, unsigned) override {
    Texts << text;
    return Answer;
  }
  // 6 lets a reset go ahead and 7 declines it; the test of the default button uses both.
  int Answer = 6;
  QStringList Texts;
};

// Takes the place of the Lua error display for its lifetime and keeps the message of each error,
// so a test can demand that none was shown as well as look for a certain text.
class TRecordingLuaErrors : public TLuaErrorDisplayService {
public:
  TRecordingLuaErrors() { LuaServices::SetLuaErrorDisplay(this); }
  ~TRecordingLuaErrors() override { LuaServices::SetLuaErrorDisplay(nullptr); }
  void ShowLuaError(const TLuaError& error) override { Shown.push_back(error.Message()); }
  std::vector<std::string> Shown;
};

// A target with one edit field for its parameter gain; loading it counts in a global
// the page cannot see, and (where io exists) writes a marker file.
std::string GainTarget(const QString& marker) {
  // The marker file is the proof that a script ran with io at hand. Its path goes into a Lua
  // string in single quotes, so it must hold no quote or backslash. apply() turns the edit's text
  // into a number, hence parameters are later found as "gain = 8" without quotes.
  return "if io then local f = io.open('" + marker.toStdString() + "', 'w') if f then f:write('ran') f:close() end end\n"
         "target = {parameter = {gain = 1, name = 'first'}}\n"
         "function target:init() end\n"
         "function target:open() gui.add('Edit', 'gain', 'Gain', {Text = tostring(self.parameter.gain)}) end\n"
         "function target:apply() self.parameter.gain = tonumber(gui.get('gain')) end\n"
         "function target:inject() end\n";
}

// A program folder whose Resources/Remote holds: Board.lua, sub/x.lua, sub/x.LUA,
// sub/x.txt, .hidden/y.lua and Local/Folder.lua (the shipped script).
class TargetSettings : public ::testing::Test {
protected:
  // The TUsul has to be set before the first Write, because Write asks GetResourcesPath() for its
  // folder.
  void SetUp() override {
    ASSERT_TRUE(Root.isValid());
    Usul = std::make_unique<TUsul>(Root.path() + "/bin/vela", Root.path() + "/user", Root.path() + "/docs");
    SetUsul(Usul.get());
    Marker = Root.filePath("marker");
    Write("Board.lua", GainTarget(Marker));
    Write("sub/x.lua", GainTarget(Marker));
    // Differs from the file above in case alone; this needs a file system that tells the two names
    // apart, or the second would replace the first.
    Write("sub/x.LUA", GainTarget(Marker));
    Write("sub/x.txt", "text");
    Write(".hidden/y.lua", GainTarget(Marker));
    const QString local = TInjector::TargetScriptPath("Local.Folder");
    // QFile::copy makes no folders, so Remote/Local must exist before the shipped script is copied
    // in.
    QDir().mkpath(QFileInfo(local).path());
    ASSERT_TRUE(QFile::copy(TestDataPath("../../resources/Remote/Local/Folder.lua"), local));
    // The page ignores double clicks while disabled, so the tests start enabled; the one about the
    // disabled page switches this off again.
    Remote.FEnabled = true;
  }
  // Clears the global while the TUsul it points to is still alive; the members go after TearDown.
  void TearDown() override { SetUsul(nullptr); }

  // Takes a path relative to Resources/Remote and makes missing folders on the way. A failing
  // ASSERT leaves just this helper, not the calling test, which goes on with the failure recorded.
  void Write(const QString& relative, const std::string& text) {
    const QString path = QDir(GetResourcesPath()).filePath("Remote/" + relative);
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(text.data(), qint64(text.size()));
  }

  // Finds a node by its dotted path, one level per part: "sub.x" looks for "sub" at the top and
  // then for "x" below it. Null when a part is missing, so a caller that uses the result directly
  // relies on the node being there. Of siblings with the same text the last one is taken.
  static QTreeWidgetItem* Node(QTreeWidget* tree, const QString& path) {
    QTreeWidgetItem* node = nullptr;
    for (const QString& part : path.split('.')) {
      QTreeWidgetItem* next = nullptr;
      const int count = node ? node->childCount() : tree->topLevelItemCount();
      for (int i = 0; i < count; ++i) {
        QTreeWidgetItem* child = node ? node->child(i) : tree->topLevelItem(i);
        if (child->text(0) == part) next = child;
      }
      if (!next) return nullptr;
      node = next;
    }
    return node;
  }

  // Null when the GUI has no control named gain, which is how the tests see that no script has
  // built its page.
  static QLineEdit* Gain(TFrameGUI* frame) { return qobject_cast<QLineEdit*>(frame->FindControl("gain")); }

  // Members are built in this order and destroyed in reverse, so the two recorders register after
  // this object exists and unregister before it goes. Keep it ahead of them.
  TScopedServices Services;
  TAnsweringBoxes Boxes;
  TRecordingLuaErrors LuaErrors;
  QTemporaryDir Root;
  std::unique_ptr<TUsul> Usul;
  QString Marker;
  // The page works on this object itself: Apply() writes its results here, so it must outlive the
  // pages, which are locals of the tests.
  ProjectSettings::TRemote Remote;
};

TEST_F(TargetSettings, TheTreeShowsFoldersAndLuaScriptsWithTheirDottedNames) {
  QTreeWidget tree;
  FillTargetTree(&tree, nullptr, QString());
  QStringList top;
  for (int i = 0; i < tree.topLevelItemCount(); ++i) top << tree.topLevelItem(i)->text(0);
  // Sorted by name, and .hidden is left out although it holds a Lua script.
  EXPECT_EQ(top, (QStringList{"Board", "Local", "sub"}));
  QTreeWidgetItem* sub = Node(&tree, "sub");
  ASSERT_NE(sub, nullptr);
  ASSERT_EQ(sub->childCount(), 1) << "x.LUA and x.txt give no node";
  EXPECT_EQ(TargetNodeName(sub->child(0)), "sub.x");
  EXPECT_EQ(TargetNodeImage(sub->child(0)), TargetScriptImage);
  EXPECT_EQ(TargetNodeName(sub), "") << "a folder is no target";
  EXPECT_EQ(TargetNodeName(nullptr), "");
  EXPECT_EQ(TargetNodeName(Node(&tree, "Local.Folder")), "Local.Folder");
  EXPECT_FALSE(QFileInfo::exists(Marker)) << "listing runs no script";

  // Bold only for the current target's script, never for folders; gray when disabled.
  const struct {
    std::string Current;
    bool Enabled;
    bool BoardBold, SubXBold, SubBold;
  } cases[] = {
      {"sub.x", true, false, true, false}, {"", true, false, false, false}, {"sub", true, false, false, false},
      {"Board", true, true, false, false}, {"Board", false, false, false, false},
  };
  // One tree is redrawn for all cases, so the bold type of the case before must also be taken
  // away: sub.x is bold in the first case and plain in the second.
  for (const auto& c : cases) {
    DrawTargetTree(&tree, c.Current, c.Enabled);
    EXPECT_EQ(Node(&tree, "Board")->font(0).bold(), c.BoardBold) << c.Current;
    EXPECT_EQ(Node(&tree, "sub.x")->font(0).bold(), c.SubXBold) << c.Current;
    EXPECT_EQ(Node(&tree, "sub")->font(0).bold(), c.SubBold) << c.Current;
    // Compares two truth values, so it demands gray when disabled and also forbids it when
    // enabled.
    EXPECT_EQ(Node(&tree, "Board")->foreground(0).color() == QColor(0x80, 0x80, 0x80), !c.Enabled) << c.Current;
  }
}

TEST_F(TargetSettings, TheTargetsLuaVersionIsOneOfFiveOneToFiveFourElseFiveThree) {
  const struct {
    const char* Script;
    int Version;
  } cases[] = {{"target = {lua = 5.1}", 51}, {"target = {lua = 5.4}", 54}, {"target = {lua = 5.2}", 52},
               {"target = {lua = 5.5}", 53}, {"target = {lua = '5.1'}", 53}, {"target = {}", 53}, {"", 53}};
  // Just a number from 5.1 to 5.4 counts. 5.5 lies outside, '5.1' is a string, and the last two
  // scripts give no lua field or no target at all; these four fall back to 53.
  for (const auto& c : cases) {
    TLua lua(QStringLiteral("test"), c.Script, TLua::MaskRestricted);
    // The version is read from the global target table, which exists only once the script has run.
    lua.Run(0);
    EXPECT_EQ(TargetLuaVersion(lua.State()), c.Version) << c.Script;
  }
}

TEST_F(TargetSettings, ShowingThePageRunsNoScriptEvenWithATargetSelected) {
  Remote.FTarget = "Board";
  // Stored parameters are the inside of a Lua table as text. The odd blank and the comma make it
  // visible later whether the text was kept as it was or written anew.
  Remote.SetParameter("Board", " gain = 7,");
  TFrameTarget page(nullptr);
  page.SetRemote(Remote, 3);
  EXPECT_FALSE(page.HasState());
  // The frame for the script's GUI is there from the start, but stays empty until a target is
  // loaded.
  EXPECT_EQ(Gain(page.FrameGUI()), nullptr);
  EXPECT_FALSE(QFileInfo::exists(Marker));
  EXPECT_TRUE(LuaErrors.Shown.empty());
  EXPECT_EQ(page.Target(), "Board");
  // Bold shows the current target.
  EXPECT_TRUE(Node(page.Tree(), "Board")->font(0).bold());
  // Apply without a loaded state keeps the stored parameters.
  page.Apply();
  EXPECT_EQ(Remote.GetParameter("Board"), " gain = 7,");
}

TEST_F(TargetSettings, DoubleClickLoadsATargetAndSwitchingBackRestoresItsParameters) {
  Remote.FTarget = "Board";
  Remote.SetParameter("Board", " gain = 7,");
  TFrameTarget page(nullptr);
  page.SetRemote(Remote, 3);
  page.SelectNode(Node(page.Tree(), "Board"));
  ASSERT_TRUE(page.HasState());
  ASSERT_NE(Gain(page.FrameGUI()), nullptr);
  // The stored gain = 7 wins over the script's own gain = 1.
  EXPECT_EQ(Gain(page.FrameGUI())->text(), "7");
  EXPECT_FALSE(QFileInfo::exists(Marker)) << "the settings state has no io";
  // Changes the edit alone; the value reaches the parameters when the target is left or the page
  // applied.
  Gain(page.FrameGUI())->setText("8");

  // Another target: the one left keeps its edit, the new one shows its own values.
  page.SelectNode(Node(page.Tree(), "sub.x"));
  EXPECT_EQ(page.Target(), "sub.x");
  EXPECT_TRUE(page.Parameter("Board").find("gain = 8") != std::string::npos) << page.Parameter("Board");
  ASSERT_NE(Gain(page.FrameGUI()), nullptr);
  // Nothing is stored for sub.x, so its edit shows the 1 from the script.
  EXPECT_EQ(Gain(page.FrameGUI())->text(), "1");
  EXPECT_TRUE(Node(page.Tree(), "sub.x")->font(0).bold());
  EXPECT_FALSE(Node(page.Tree(), "Board")->font(0).bold());
  page.SelectNode(Node(page.Tree(), "Board"));
  // The 8 comes from the page's own copy of the parameters, as the settings still hold 7 at this
  // point.
  EXPECT_EQ(Gain(page.FrameGUI())->text(), "8");

  // Nothing reaches the settings before the dialog's OK; then all of it does.
  EXPECT_EQ(Remote.FTarget, "Board");
  EXPECT_EQ(Remote.GetParameter("Board"), " gain = 7,");
  page.SelectNode(Node(page.Tree(), "sub.x"));
  page.CheckBoxClearConsole()->setChecked(false);
  // Takes over the chosen target, the check box and the parameters of both targets visited, also
  // those of Board, which is no longer the current one.
  page.Apply();
  EXPECT_EQ(Remote.FTarget, "sub.x");
  EXPECT_FALSE(Remote.FClearConsolBeforeUpload);
  EXPECT_TRUE(Remote.GetParameter("Board").find("gain = 8") != std::string::npos);
  EXPECT_TRUE(Remote.GetParameter("sub.x").find("gain = 1") != std::string::npos) << Remote.GetParameter("sub.x");
}

TEST_F(TargetSettings, DisabledPageIgnoresDoubleClicksAndDefaultShowsTheScriptsDefaults) {
  TFrameTarget page(nullptr);
  Remote.FEnabled = false;
  Remote.FTarget = "Board";
  Remote.SetParameter("Board", " gain = 7,");
  page.SetRemote(Remote, 2);
  // Must be without effect: the target stays Board and no script is loaded.
  page.SelectNode(Node(page.Tree(), "sub.x"));
  EXPECT_EQ(page.Target(), "Board");
  EXPECT_FALSE(page.HasState());
  EXPECT_FALSE(page.Tree()->isEnabled());

  // Ticking the box enables the page, after which the same kind of click loads a target.
  page.CheckBoxEnable()->setChecked(true);
  page.SelectNode(Node(page.Tree(), "Board"));
  // Declined first: the edit keeps the stored 7. Accepted afterwards, it shows the script's 1.
  Boxes.Answer = 7;
  page.ButtonDefaultClick();
  EXPECT_EQ(Gain(page.FrameGUI())->text(), "7");
  Boxes.Answer = 6;
  page.ButtonDefaultClick();
  // An ASSERT, since the next line reads the first text and must not run on an empty list. Both
  // clicks asked, whatever the answer was.
  ASSERT_EQ(Boxes.Texts.size(), 2);
  EXPECT_EQ(Boxes.Texts[0], "Do you want to reset target 'Board' to the default paramter set?");
  EXPECT_EQ(Gain(page.FrameGUI())->text(), "1");
}

TEST_F(TargetSettings, AFailingScriptLeavesTheGUIEmptyAndTheTargetUnchanged) {
  // init() raises an error, so the script itself loads but the target cannot be set up.
  Write("Broken.lua", "target = {}\nfunction target:init() error('no board here') end\n");
  TFrameTarget page(nullptr);
  Remote.FTarget = "Board";
  page.SetRemote(Remote, 3);
  page.SelectNode(Node(page.Tree(), "Broken"));
  ASSERT_EQ(LuaErrors.Shown.size(), 1u);
  // Searched for instead of compared, because Lua's error() puts the place in the script before
  // the text.
  EXPECT_NE(LuaErrors.Shown[0].find("no board here"), std::string::npos);
  EXPECT_FALSE(page.HasState());
  // Broken must not become the current target when it fails to load, or Apply would store a target
  // that cannot be used.
  EXPECT_EQ(page.Target(), "Board");
}

TEST_F(TargetSettings, TheDialogShowsTheCurrentTargetAndOkStoresItsParameters) {
  TProject project;
  // A reference into the project, so the checks below see what the dialog really stored.
  auto& remote = *project.GetSettings().Remote;
  remote.FTarget = "sub.x";
  remote.SetParameter("sub.x", " gain = 3,");
  {
    TDialogTargetSettings dialog(nullptr, project);
    EXPECT_EQ(dialog.windowTitle(), "Target settings");
    // Unlike the settings page, the dialog loads the current target's script on construction,
    // without a click.
    ASSERT_TRUE(dialog.HasState());
    EXPECT_EQ(Gain(dialog.FrameGUI())->text(), "3");
    Gain(dialog.FrameGUI())->setText("5");
    // Closes the first dialog with its edit of 5 thrown away; the second one then starts from the
    // stored 3 again.
    dialog.reject();
  }
  EXPECT_EQ(remote.GetParameter("sub.x"), " gain = 3,") << "Cancel changes nothing";
  TDialogTargetSettings dialog(nullptr, project);
  Gain(dialog.FrameGUI())->setText("5");
  // The click alone runs the whole OK path; the dialog needs no exec() and no event loop for it.
  dialog.ButtonOk()->click();
  EXPECT_EQ(dialog.result(), QDialog::Accepted);
  EXPECT_TRUE(remote.GetParameter("sub.x").find("gain = 5") != std::string::npos) << remote.GetParameter("sub.x");
}

TEST_F(TargetSettings, TheShippedLocalTargetEditsItsFolderAndPort) {
  TProject project;
  auto& remote = *project.GetSettings().Remote;
  remote.FTarget = "Local.Folder";
  TDialogTargetSettings dialog(nullptr, project);
  ASSERT_TRUE(dialog.HasState());
  auto* folder = qobject_cast<QLineEdit*>(dialog.FrameGUI()->FindControl("folder"));
  auto* port = qobject_cast<QLineEdit*>(dialog.FrameGUI()->FindControl("statusPort"));
  // Both casts are checked before use, because FindControl may give nothing or a control of
  // another kind.
  ASSERT_TRUE(folder && port);
  EXPECT_TRUE(folder->text().isEmpty()) << "empty means the default folder";
  // The empty edits show what they stand for, not the edit's own "Text".
  EXPECT_TRUE(folder->placeholderText().contains("vela-target")) << folder->placeholderText().toStdString();
  auto* program = qobject_cast<QLineEdit*>(dialog.FrameGUI()->FindControl("program"));
  ASSERT_NE(program, nullptr);
  EXPECT_EQ(program->placeholderText(), "the vela program of this installation");
  EXPECT_EQ(port->text(), "13536");
  folder->setText("/tmp/elsewhere");
  port->setText("14000");
  dialog.ButtonOk()->click();
  const std::string stored = remote.GetParameter("Local.Folder");
  // The folder is stored as a quoted Lua string, the port below as a plain number, although both
  // were typed as text.
  EXPECT_NE(stored.find("folder = '/tmp/elsewhere'"), std::string::npos) << stored;
  EXPECT_NE(stored.find("statusPort = 14000"), std::string::npos) << stored;
}

using TargetSettingsScreenshot = TargetSettings;

TEST_F(TargetSettingsScreenshot, TheRemoteTargetPage) {
  Remote.FTarget = "Local.Folder";
  QDialog window;
  window.setWindowTitle("Simulation Settings");
  // Owned by the window, which deletes it when it goes out of scope.
  auto* page = new TFrameTarget(&window);
  (new QVBoxLayout(&window))->addWidget(page);
  window.resize(900, 560);
  // Fills the tree, so it has to come before the nodes are looked up.
  page->SetRemote(Remote, 3);
  page->SelectNode(Node(page->Tree(), "Local.Folder"));
  // SelectNode loads the target; this marks its row in the tree, and UpdateControls then brings
  // the buttons in line for the picture.
  page->Tree()->setCurrentItem(Node(page->Tree(), "Local.Folder"));
  page->UpdateControls();
  SaveControlImageOf(window);
}

TEST_F(TargetSettingsScreenshot, TheTargetSettingsDialog) {
  TProject project;
  project.GetSettings().Remote->FTarget = "Local.Folder";
  // No node has to be selected here, as the dialog shows the project's current target by itself.
  TDialogTargetSettings dialog(nullptr, project);
  SaveControlImageOf(dialog);
}

}  // namespace
