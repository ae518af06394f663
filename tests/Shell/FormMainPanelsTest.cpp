// The main window's project browser on copies of the sample project: it shows the open
// project, adds blocks through the model (refusing kinds this build lacks), deletes and
// snapshots blocks through the model, and follows the folder; plus its control image.
#include "Shell/FormMain.h"

#include "Blocks/BlockPool.h"
#include "Core/IniFile.h"
#include "Core/Usul.h"
#include "Core/Utils.h"
#include "Frames/FrameProject.h"
#include "Model/Main.h"
#include "Model/Model.h"
#include "Model/Project.h"
#include "Shell/Base/ModalAnswerer.h"
#include "Shell/MainModel.h"
#include "TestProgram.h"
#include "common/ControlImage.h"
#include "common/TestSupport.h"

#include <QDialog>
#include <QDir>
#include <QFileInfo>
#include <QImage>
#include <QInputDialog>
#include <QLabel>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QTreeWidget>

#include <gtest/gtest.h>

#include <memory>

namespace {

class FormMainPanelsTest : public TTestProgramSuite {
protected:
  static void SetUpTestSuite() {
    RegisterProgramBlocks();
    TTestProgramSuite::SetUpTestSuite();
  }
  void SetUp() override {
    Usul->SettingsFile().WriteInteger("Licence", "Level", 4);
    Project = QDir::cleanPath(Folder.path()) + "/FirstRun";
    ASSERT_TRUE(CopyDirectory(TestDataPath("../../samples/FirstRun"), Project));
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
    Window.reset();
    Answerer.reset();
  }
  TFormMain& Create() {
    Window = std::make_unique<TFormMain>(TCommandLine::Parse({"-Project", Project}, QDir::currentPath()));
    Window->SetTerminator([](int) {});
    Window->FormCreate();
    Window->Timer()->stop();
    Window->TimerTimer();
    return *Window;
  }
  TFrameProject& Browser() { return *Window->FrameProject(); }
  bool Shows(const QString& relative) { return Browser().FindNode(relative) != nullptr; }
  bool WasShown(const QString& text) const {
    for (const QString& s : Shown)
      if (s.contains(text)) return true;
    return false;
  }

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
  EXPECT_FALSE(WasShown("Error"));
}

TEST_F(FormMainPanelsTest, NewAddsBlocksOfBuiltKindsAndRefusesTheOthers) {
  Create();
  InputName = "Second";
  Browser().NewSubSystem();
  TBlockPool* pool = Window->Main()->GetProject().GetModel()->GetBlockPool();
  EXPECT_NE(pool->FindByClassAndName("ShowSubSystem", "Second"), nullptr);
  EXPECT_TRUE(QFileInfo::exists(Project + "/ShowSubSystem--Second"));
  EXPECT_TRUE(Window->MainModel().IsProjectModified());
  EXPECT_TRUE(QTest::qWaitFor([&] { return Shows("ShowSubSystem--Second"); }, 10000));

  InputName = "Editor1";
  Browser().NewEditor();
  EXPECT_EQ(pool->FindByName("Editor1"), nullptr);
  EXPECT_TRUE(WasShown("not available in this build"));
  Shown.clear();
  Browser().NewLibraryBlock();
  EXPECT_TRUE(WasShown("not available in this build"));
}

TEST_F(FormMainPanelsTest, DeleteAndSnapshotGoThroughTheModel) {
  Create();
  TRecordingMessageBox answers;
  answers.Answer = 6;
  Services::SetMessageBox(&answers);
  QTreeWidgetItem* block = Browser().FindNode("ShowSubSystem--ShowSubSystem");
  ASSERT_NE(block, nullptr);
  Browser().TreeView()->setCurrentItem(block);
  Browser().MenuItemSnapShootClick();
  EXPECT_EQ(QDir(Project + "/.snapshoot").entryList({"* ShowSubSystem--ShowSubSystem"}, QDir::Files).size(), 1);
  Browser().MenuItemDeleteClick();
  Services::SetMessageBox(nullptr);
  EXPECT_FALSE(QFileInfo::exists(Project + "/ShowSubSystem--ShowSubSystem"));
  EXPECT_EQ(QDir(Project + "/.deleted").entryList({"* ShowSubSystem--ShowSubSystem"}, QDir::Files).size(), 1);
  EXPECT_EQ(Window->Main()->GetProject().GetModel()->GetBlockPool()->Count(), 0);
  EXPECT_TRUE(QTest::qWaitFor([&] { return !Shows("ShowSubSystem--ShowSubSystem"); }, 10000));
}

// The control image: the main window with the project browser showing the sample.
TEST_F(FormMainPanelsTest, ScreenshotOfTheProjectBrowser) {
  Create();
  Window->resize(1000, 600);
  Window->show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(Window.get()));
  for (int i = 0; i < 3; ++i) {
    Window->TimerTimer();
    QTest::qWait(50);
  }
  Browser().TreeView()->setCurrentItem(Browser().FindNode("ShowSubSystem--ShowSubSystem"));
  const QImage image = Window->grab().toImage();
  ASSERT_FALSE(image.isNull());
  SaveControlImage(image);
}

}  // namespace
