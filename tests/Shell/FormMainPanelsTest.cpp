// The main window's project browser on copies of the sample project: it shows the open
// project, adds blocks through the model (refusing kinds this build lacks), deletes and
// snapshots blocks through the model, and follows the folder; plus its control image.
#include "Shell/FormMain.h"

#include "Base/LazyPage.h"
#include "Blocks/Block.h"
#include "Blocks/BlockPool.h"
#include "Blocks/Forms/BlockForms.h"
#include "Core/IniFile.h"
#include "Core/Usul.h"
#include "Core/Utils.h"
#include "Frames/FrameModelStructure.h"
#include "Frames/FrameProject.h"
#include "Frames/FrameRunFiles.h"
#include "Libraries/LibraryDlg.h"
#include "Libraries/LibraryFrm.h"
#include "Libraries/LibraryServices.h"
#include "Model/Main.h"
#include "Model/Model.h"
#include "Model/Project.h"
#include "Base/ModalAnswerer.h"
#include "Shell/MainModel.h"
#include "TestProgram.h"
#include "common/ControlImage.h"
#include "common/TestSupport.h"

#include <QDialog>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QInputDialog>
#include <QListWidget>
#include <QLabel>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QTreeWidget>

#include <gtest/gtest.h>

#include <memory>

namespace {

// Each test works on its own copy of the sample in a temporary folder, so it may add and delete
// blocks freely. SetUp prepares only the folder and the dialog handler; the window exists once a
// test has called Create().
class FormMainPanelsTest : public TTestProgramSuite {
protected:
  static void SetUpTestSuite() {
    RegisterProgramBlocks();
    TTestProgramSuite::SetUpTestSuite();
  }
  void SetUp() override {
    Usul->SettingsFile().WriteInteger("Licence", "Level", 4);
    // The test program has no resources folder beside it: diagram windows take the
    // repository's avatar modules.
    SetDiagramPackagePath((TestDataPath("../../resources/Lua") + "/?.lua").toStdString());
    // Tests compare this path as a plain string with the folders the window reports, hence the
    // cleaned form.
    Project = QDir::cleanPath(Folder.path()) + "/FirstRun";
    ASSERT_TRUE(CopyDirectory(TestDataPath("../../samples/FirstRun"), Project));
    // The handler adds one entry to Shown per dialog, the title and label texts joined by spaces,
    // before it answers. So Shown.size() counts dialogs. It reads InputName when the dialog opens,
    // which lets a test change the name between two commands.
    Answerer = std::make_unique<TScopedModalAnswerer>([this](QDialog& dialog) {
      QStringList texts{dialog.windowTitle()};
      for (QLabel* label : dialog.findChildren<QLabel*>()) texts << label->text();
      Shown << texts.join(' ');
      if (auto* input = qobject_cast<QInputDialog*>(&dialog)) {
        input->setTextValue(InputName);
        dialog.accept();
      } else {
        dialog.reject();
      }
      return true;
    });
  }
  void TearDown() override {
    // The window goes first, while the answerer still stands, so a dialog raised during its
    // destruction is answered instead of waiting for a user.
    Window.reset();
    Answerer.reset();
    SetDiagramPackagePath({});
  }
  TFormMain& Create() {
    // Builds and starts the window on the copied project. The terminator is replaced by an empty
    // one before FormCreate, so a request to end the program does not end the test run. The timer
    // is then stopped and one tick run by hand: from here on, ticks come from the test's own
    // TimerTimer calls.
    Window = std::make_unique<TFormMain>(TCommandLine::Parse({"-Project", Project}, QDir::currentPath()));
    Window->SetTerminator([](int) {});
    Window->FormCreate();
    Window->FinishStart();
    Window->Timer()->stop();
    Window->TimerTimer();
    return *Window;
  }
  // Dereferences the window and its project frame, so Create() must have run.
  TFrameProject& Browser() { return *Window->FrameProject(); }
  bool Shows(const QString& relative) { return Browser().FindNode(relative) != nullptr; }
  // Matches a part of the text, in any dialog since the test began or since it last cleared Shown.
  bool WasShown(const QString& text) const {
    for (const QString& s : Shown)
      if (s.contains(text)) return true;
    return false;
  }

  // Declared before the window, so it is destroyed after it: the project folder is removed from
  // disk only when nothing has it open.
  QTemporaryDir Folder;
  QString Project;
  QString InputName;
  QStringList Shown;
  std::unique_ptr<TScopedModalAnswerer> Answerer;
  std::unique_ptr<TFormMain> Window;
};

TEST_F(FormMainPanelsTest, TheProjectPageShowsTheOpenProject) {
  Create();
  ASSERT_NE(Window->FrameProject(), nullptr);
  EXPECT_EQ(Browser().ListedFolder(), Project);
  EXPECT_TRUE(Shows("Project.vela"));
  EXPECT_TRUE(Shows("ShowSubSystem--ShowSubSystem"));
  EXPECT_FALSE(Shows("desktop.ini"));
  EXPECT_EQ(Browser().ImageIndex(Browser().FindNode("ShowSubSystem--ShowSubSystem")), TFrameProject::ImageBlock);
  EXPECT_TRUE(Browser().TreeView()->isEnabled());
  // Double-clicking the block goes through the block's own window path without error.
  Browser().TreeView()->setCurrentItem(Browser().FindNode("ShowSubSystem--ShowSubSystem"));
  Browser().TreeViewDblClick();
  EXPECT_FALSE(WasShown("Error")) << Shown.join("\n").toStdString();
}

TEST_F(FormMainPanelsTest, NewAddsBlocksOfBuiltKindsAndRefusesTheOthers) {
  Create();
  InputName = "Second";
  // The name comes from InputName through the fixture's handler. Class and name together give the
  // file name: "ShowSubSystem" and "Second" become "ShowSubSystem--Second".
  Browser().NewSubSystem();
  TBlockPool* pool = Window->Main()->GetProject().GetModel()->GetBlockPool();
  EXPECT_NE(pool->FindByClassAndName("ShowSubSystem", "Second"), nullptr);
  EXPECT_TRUE(QFileInfo::exists(Project + "/ShowSubSystem--Second"));
  EXPECT_TRUE(Window->MainModel().IsProjectModified());
  // The pool and the file are checked straight after the command, but the tree follows the folder
  // with a delay, so this check waits up to 10 seconds.
  EXPECT_TRUE(QTest::qWaitFor([&] { return Shows("ShowSubSystem--Second"); }, 10000));

  InputName = "Editor1";
  Browser().NewEditor();
  EXPECT_NE(pool->FindByClassAndName("LuaEditor", "Editor1"), nullptr);
  EXPECT_FALSE(WasShown("not available"));
  EXPECT_TRUE(QFileInfo::exists(Project + "/LuaEditor--Editor1"));

  // New > Library...: the picked library block joins the top level with its file and its
  // window, under the name the user gave.
  ASSERT_TRUE(QFile::copy(TestDataPath("../../library/Math/Gain"), GetLibraryPath() + "/Gain"));
  bool pick = true;
  // (This answerer replaces the fixture's for the rest of the test.)
  TScopedModalAnswerer answer([&pick](QDialog& dialog) {
    auto* library = qobject_cast<TDialogLibrary*>(&dialog);
    auto* input = qobject_cast<QInputDialog*>(&dialog);
    // The command opens two dialogs, first the picker and then the name input, and this one
    // handler serves both. The picker is accepted only if "Gain" could be selected; with pick
    // false every dialog is rejected.
    if (pick && library && library->FrameLibrary()->SelectBlock("Gain")) {
      dialog.accept();
    } else if (pick && input) {
      input->setTextValue("LibGain");
      input->accept();
    } else {
      dialog.reject();
    }
    return true;
  });
  // The blocks added above already marked the project as modified. Without this reset the check
  // after the library block would pass even if that command left the flag alone.
  Window->MainModel().SetProjectModified(false);
  Browser().NewLibraryBlock();
  // The class of the new block is the library block's name, "Gain", while "LibGain" is the name
  // typed in, so its file is "Gain--LibGain".
  TBlock* gain = pool->FindByClassAndName("Gain", "LibGain");
  ASSERT_NE(gain, nullptr);
  EXPECT_TRUE(QFileInfo::exists(Project + "/Gain--LibGain"));
  EXPECT_NE(gain->GetForm(), nullptr);
  EXPECT_TRUE(Window->MainModel().IsProjectModified());
  // Cancelled, the picker adds nothing.
  pick = false;
  const int count = pool->Count();
  Browser().NewLibraryBlock();
  EXPECT_EQ(pool->Count(), count);
  EXPECT_FALSE(WasShown("not available"));
}

// The library browser's test-case projects replace the open project only after the
// browser's command has returned (closing the project closes the windows that may hold
// the browser).
TEST_F(FormMainPanelsTest, TestcaseProjectsReplaceTheOpenProjectAfterTheCommand) {
  Create();
  const QString folder = QDir::cleanPath(Folder.path()) + "/Samples/Testcases/Gain/Case";
  bool filled = false;
  LibraryServices::Project().CreateProject(folder, [&](TModel& model) {
    filled = true;
    model.AddBlock(model.GetBlockPool(), "ShowSubSystem", false, "Testcase");
  });
  // Directly after the call neither the fill function has run nor the project changed. The wait
  // below runs the event loop, and there the replacement takes place.
  EXPECT_FALSE(filled);
  EXPECT_EQ(Window->MainModel().ProjectDirectory(), Project);
  ASSERT_TRUE(QTest::qWaitFor([&] { return filled; }, 10000));
  EXPECT_EQ(Window->MainModel().ProjectDirectory(), folder);
  EXPECT_TRUE(QFileInfo::exists(folder + "/Project.vela"));
  EXPECT_TRUE(QFileInfo::exists(folder + "/ShowSubSystem--Testcase"));
  EXPECT_TRUE(Window->MainModel().IsProjectModified());

  // The filled project counts as modified. With the flag cleared, closing it has no changes to ask
  // about, and the fixture's handler would reject such a question.
  Window->MainModel().SetProjectModified(false);
  LibraryServices::Project().OpenProject(Project);
  EXPECT_EQ(Window->MainModel().ProjectDirectory(), folder);
  EXPECT_TRUE(QTest::qWaitFor([&] { return Window->MainModel().ProjectDirectory() == Project; }, 10000));
}

TEST_F(FormMainPanelsTest, DeleteAndSnapshotGoThroughTheModel) {
  Create();
  TRecordingMessageBox answers;
  answers.Answer = 6;
  Services::SetMessageBox(&answers);
  QTreeWidgetItem* block = Browser().FindNode("ShowSubSystem--ShowSubSystem");
  ASSERT_NE(block, nullptr);
  Browser().TreeView()->setCurrentItem(block);
  // Both commands act on the tree's current item. The snapshot has to come first, because the
  // delete takes the block's file out of the project folder.
  Browser().MenuItemSnapShootClick();
  // Stored copies carry a prefix and a space before the block's file name, which the leading "* "
  // of the pattern matches; exactly one copy is expected.
  EXPECT_EQ(QDir(Project + "/.snapshoot").entryList({"* ShowSubSystem--ShowSubSystem"}, QDir::Files).size(), 1);
  Browser().MenuItemDeleteClick();
  // The service was given the address of a local object, so it is taken back before that object
  // goes out of scope.
  Services::SetMessageBox(nullptr);
  EXPECT_FALSE(QFileInfo::exists(Project + "/ShowSubSystem--ShowSubSystem"));
  EXPECT_EQ(QDir(Project + "/.deleted").entryList({"* ShowSubSystem--ShowSubSystem"}, QDir::Files).size(), 1);
  // The sub-system is the sample's only top-level block, so the pool is empty after the delete.
  EXPECT_EQ(Window->Main()->GetProject().GetModel()->GetBlockPool()->Count(), 0);
  EXPECT_TRUE(QTest::qWaitFor([&] { return !Shows("ShowSubSystem--ShowSubSystem"); }, 10000));
}

TEST_F(FormMainPanelsTest, TheStructurePanelShowsTheModelAndFindMarksNodesByName) {
  Create();
  auto* structure = Window->findChild<TFrameModelStructure*>();
  ASSERT_NE(structure, nullptr);
  structure->ButtonRefreshClick();
  QTreeWidgetItem* root = structure->TreeList()->topLevelItem(0);
  ASSERT_NE(root, nullptr);
  EXPECT_EQ(root->text(0), "Model");
  EXPECT_EQ(TFrameModelStructure::Image(root), 1);
  ASSERT_EQ(root->childCount(), 1);
  QTreeWidgetItem* blocks = root->child(0);
  EXPECT_EQ(blocks->text(0), "Blocks");
  EXPECT_TRUE(blocks->isExpanded());
  ASSERT_GE(blocks->childCount(), 1);
  EXPECT_EQ(blocks->child(0)->text(0), "ShowSubSystem");
  EXPECT_EQ(TFrameModelStructure::Image(blocks->child(0)), 3);

  // The blocks inside the sub-system are nodes too; Find opens the way to them.
  int marked = 0;
  structure->Find("gain");
  // The iterator also visits nodes inside collapsed branches, so a mark is found wherever it sits.
  for (QTreeWidgetItemIterator it(structure->TreeList()); *it; ++it) {
    if (TFrameModelStructure::Overlay(*it) != 1) continue;
    ++marked;
    EXPECT_EQ((*it)->text(0), "gain");
    // Climbs from the marked node to the root: a single collapsed ancestor would keep the match
    // out of sight.
    for (QTreeWidgetItem* p = (*it)->parent(); p; p = p->parent()) EXPECT_TRUE(p->isExpanded());
  }
  // Guards the loop above, which would pass without checking anything if no node were marked.
  EXPECT_EQ(marked, 1);
  // A name no node carries: all collapsed, nothing marked.
  structure->Find("nothing");
  for (QTreeWidgetItemIterator it(structure->TreeList()); *it; ++it) {
    EXPECT_EQ(TFrameModelStructure::Overlay(*it), 0);
    EXPECT_FALSE((*it)->isExpanded());
  }
  // Show avatar of the "Blocks" node: the model says there is no such block.
  structure->TreeList()->setCurrentItem(blocks);
  // Earlier dialogs are dropped, so the text looked for can only come from the avatar command.
  Shown.clear();
  structure->MenuItemShowAvatarClick();
  EXPECT_TRUE(WasShown("Block 'Blocks' not found"));

  // The name pool's page is made when first asked for.
  auto* pages = Window->findChild<QTabWidget*>(QStringLiteral("PageControlInfo"));
  ASSERT_NE(pages, nullptr);
  // The page must not exist yet. ContentOf below creates it, and the later findChild shows that
  // the same object now belongs to the window.
  EXPECT_EQ(Window->findChild<TFrameNamePool*>(), nullptr);
  int tab = 0;
  while (tab < pages->count() && pages->tabText(tab) != "Name Pool") ++tab;
  // If no tab has the title, the search stops with tab equal to the count, for which widget()
  // would return null.
  ASSERT_LT(tab, pages->count());
  auto* names = dynamic_cast<TFrameNamePool*>(TLazyPage::ContentOf(pages->widget(tab)));
  ASSERT_NE(names, nullptr);
  EXPECT_EQ(Window->findChild<TFrameNamePool*>(), names);
  names->ButtonRefreshClick();
  EXPECT_FALSE(names->ListBox()->findItems("ShowSubSystem", Qt::MatchFixedString).isEmpty());
}

TEST_F(FormMainPanelsTest, TheRunFilesPanelIsHiddenUntilAFolderIsSetAndShowsItsFiles) {
  Create();
  TFrameRunFiles* files = Window->FrameRunFiles();
  ASSERT_NE(files, nullptr);
  // The window is never shown in this test, so isVisible() would be false in any case; isHidden()
  // tells whether the list itself was hidden.
  EXPECT_TRUE(files->DirectoryListBox()->isHidden());
  EXPECT_TRUE(files->FileListBox()->isHidden());
  const QString run = Project + "/.run";
  ASSERT_TRUE(QDir().mkpath(run + "/modules"));
  QFile startup(run + "/startup.lua");
  ASSERT_TRUE(startup.open(QIODevice::WriteOnly));
  startup.write("print('run')\n");
  startup.close();
  files->SetDirectory(run);
  EXPECT_FALSE(files->FileListBox()->isHidden());
  // The folder holds one file and one subfolder. A count of 1 shows that "modules" is left out of
  // the file list; it appears in the directory tree instead.
  ASSERT_EQ(files->FileListBox()->count(), 1);
  EXPECT_EQ(files->FileListBox()->item(0)->text(), "startup.lua");
  EXPECT_EQ(files->DirectoryListBox()->topLevelItem(0)->child(0)->text(0), "modules");
  files->FileListBox()->setCurrentRow(0);
  Shown.clear();
  files->FileListBoxDblClick();
  // One entry per dialog, so the double click opened exactly one.
  EXPECT_EQ(Shown.size(), 1);
}

TEST_F(FormMainPanelsTest, ARunPointsTheRunFilesPanelAtItsRunFolder) {
  Create();
  Window->StartSimulation();
  bool ended = false;
  // Create() stopped the timer, so the loop supplies the ticks, and qWait lets events through
  // between them. It gives up after 600 rounds of 50 ms, about 30 seconds. Both conditions must
  // hold in the same round: the run is over and the panel points at its folder.
  for (int i = 0; i < 600 && !ended; ++i) {
    Window->TimerTimer();
    ended = !Window->IsSimulationRunning() && Window->FrameRunFiles()->Directory() == Project + "/.run";
    QTest::qWait(50);
  }
  for (int i = 0; i < 3; ++i) Window->TimerTimer();
  ASSERT_TRUE(ended);
  TFrameRunFiles* files = Window->FrameRunFiles();
  EXPECT_FALSE(files->FileListBox()->isHidden());
  EXPECT_FALSE(files->FileListBox()->findItems("startup.lua", Qt::MatchFixedString).isEmpty());
}

// The control image: the main window with the project browser showing the sample.
TEST_F(FormMainPanelsTest, ScreenshotOfTheProjectBrowser) {
  Create();
  // A fixed size keeps the pictures of different runs comparable.
  Window->resize(1000, 600);
  Window->show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(Window.get()));
  for (int i = 0; i < 3; ++i) {
    Window->TimerTimer();
    QTest::qWait(50);  // a short settle of the ticks before the picture
  }
  Browser().TreeView()->setCurrentItem(Browser().FindNode("ShowSubSystem--ShowSubSystem"));
  if (auto* structure = Window->findChild<TFrameModelStructure*>()) structure->ButtonRefreshClick();
  QTest::qWait(50);  // a short settle for late paints before the picture
  const QImage image = Window->grab().toImage();
  ASSERT_FALSE(image.isNull());
  SaveControlImage(image);
}

}  // namespace
