// At user level 1 the main loop keeps the first top-level block's window open: it opens
// it when it is not open, and the window minimizes instead of closing.
#include "Shell/FormMain.h"

#include "Blocks/BlockFactory.h"
#include "Blocks/ShowSubSystem.h"
#include "Blocks/Forms/FormBase.h"
#include "Core/IniFile.h"
#include "Dialogs/DialogNewProject.h"
#include "Core/Usul.h"
#include "Core/Utils.h"
#include "Model/Main.h"
#include "Model/Model.h"
#include "Model/Project.h"
#include "Blocks/BlockPool.h"
#include "Base/ModalAnswerer.h"
#include "TestProgram.h"
#include "common/TestSupport.h"

#include <QDialog>
#include <QFileInfo>
#include <QLineEdit>
#include <QPointer>
#include <QDir>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include <memory>

namespace {

class TLevelOneWindow : public TFormBase {
  Q_OBJECT

public:
  explicit TLevelOneWindow(TBlock* block) : TFormBase(nullptr, block) {}
  void Save() override {}
};

// The sample's sub-system with a window of its own.
class TWindowedSubSystem : public TBlockShowSubSystem {
public:
  using TBlockShowSubSystem::TBlockShowSubSystem;
  TFormBase* CreateForm(bool) override { return new TLevelOneWindow(this); }
};

class UserLevelOneTest : public TTestProgramSuite {
protected:
  static void SetUpTestSuite() {
    RegisterProgramBlocks();
    TTestProgramSuite::SetUpTestSuite();
  }
  void SetUp() override {
    BlockFactory::Register("ShowSubSystem", [](const std::string& name) -> std::unique_ptr<TBlock> {
      return std::make_unique<TWindowedSubSystem>(name);
    });
    Project = QDir::cleanPath(Folder.path()) + "/FirstRun";
    ASSERT_TRUE(CopyDirectory(TestDataPath("../../samples/FirstRun"), Project));
  }
  void TearDown() override {
    Window.reset();
    RegisterProgramBlocks();
  }
  void Create(int level) {
    Usul->SettingsFile().WriteInteger("Licence", "Level", level);
    Window = std::make_unique<TFormMain>(TCommandLine::Parse({"-Project", Project}, QDir::currentPath()));
    Window->SetTerminator([](int) {});
    Window->FormCreate();
    Window->FinishStart();
    Window->Timer()->stop();
  }
  TBlock* First() { return Window->Main()->GetProject().GetModel()->GetBlockPool()->Get(0); }

  QTemporaryDir Folder;
  QString Project;
  TScopedModalAnswerer Answerer{[](QDialog& dialog) {
    dialog.reject();
    return true;
  }};
  std::unique_ptr<TFormMain> Window;
};

TEST_F(UserLevelOneTest, TheFirstBlocksWindowIsOpenedAndOnlyMinimizesWhenClosed) {
  Create(1);
  ASSERT_NE(First(), nullptr);
  EXPECT_EQ(First()->GetForm(), nullptr);
  Window->TimerTimer();
  TFormBase* form = First()->GetForm();
  ASSERT_NE(form, nullptr);
  EXPECT_TRUE(form->isVisible());
  EXPECT_FALSE(form->close());
  EXPECT_EQ(First()->GetForm(), form);
  Window->TimerTimer();
  EXPECT_EQ(First()->GetForm(), form);
}

// Guards: at user level 1 (the level the first dialog proposes) New project closes the
// locked top-level window and makes the new project instead of doing nothing.
TEST_F(UserLevelOneTest, NewProjectClosesTheLockedWindowAndMakesTheProject) {
  Create(1);
  Window->TimerTimer();
  QPointer<TFormBase> form = First()->GetForm();
  ASSERT_NE(form, nullptr);
  ASSERT_FALSE(form->IsClosable());
  const QString path = QDir::cleanPath(Folder.path()) + "/Fresh";
  TScopedModalAnswerer answer([&](QDialog& dialog) {
    auto* ask = dynamic_cast<TDialogNewProject*>(&dialog);
    if (!ask) {
      dialog.reject();
      return true;
    }
    ask->EditDirectory()->setText(QDir::cleanPath(Folder.path()));
    ask->EditName()->setText("Fresh");
    ask->accept();
    return true;
  });
  TScopedServices services;
  Window->NewProject(QString());
  EXPECT_TRUE(services.ErrorDisplay.Errors.empty()) << services.ErrorDisplay.Errors.front();
  EXPECT_TRUE(form.isNull());
  EXPECT_EQ(QDir::cleanPath(Window->Main()->GetProject().GetDirectory()), path);
  EXPECT_TRUE(QFileInfo::exists(path + "/Project.vela"));
  // The new project's start block gets its own locked window at this level.
  Window->TimerTimer();
  ASSERT_NE(First(), nullptr);
  ASSERT_NE(First()->GetForm(), nullptr);
  EXPECT_FALSE(First()->GetForm()->IsClosable());
}

TEST_F(UserLevelOneTest, AboveLevelOneNoWindowIsOpenedByItself) {
  Create(2);
  Window->TimerTimer();
  EXPECT_EQ(First()->GetForm(), nullptr);
}

}  // namespace

#include "UserLevelOneTest.moc"
