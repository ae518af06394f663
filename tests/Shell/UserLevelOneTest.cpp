// At user level 1 the main loop keeps the first top-level block's window open: it opens
// it when it is not open, and the window minimizes instead of closing.
#include "Shell/FormMain.h"

#include "Blocks/BlockFactory.h"
#include "Blocks/ShowSubSystem.h"
#include "Blocks/Forms/FormBase.h"
#include "Core/IniFile.h"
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

TEST_F(UserLevelOneTest, AboveLevelOneNoWindowIsOpenedByItself) {
  Create(2);
  Window->TimerTimer();
  EXPECT_EQ(First()->GetForm(), nullptr);
}

}  // namespace

#include "UserLevelOneTest.moc"
