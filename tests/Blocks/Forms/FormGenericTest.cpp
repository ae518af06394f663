// The generic block window on the sample's Gain: its parameter page built by the
// block's script, apply and Ok, the stored parameter read back and used by the next
// run's code, the source page, and the control image.
#include "Blocks/Forms/FormGeneric.h"

#include "Blocks/BlockKinds.h"
#include "Blocks/BlockFactory.h"
#include "Blocks/BlockPool.h"
#include "Blocks/BlockServices.h"
#include "Blocks/Forms/FormHost.h"
#include "Blocks/Generic.h"
#include "Blocks/ShowSubSystem.h"
#include "Frames/GUI/GUIFrm.h"
#include "Frames/GUI/LuaLibGUI.h"
#include "Lua/Lua.h"
#include "Lua/LuaError.h"
#include "Model/Model.h"
#include "Model/Project.h"
#include "Model/SubSystemCode.h"
#include "common/ControlImage.h"
#include "Core/Error.h"
#include "Core/Services.h"
#include "Core/UUID.h"

#include <QApplication>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

#include <memory>

// From the tests' common support (its header's recording fakes clash with this
// folder's own).
QString TestDataPath(const QString& relative);

namespace {

// Message boxes and errors of the window, recorded.
class TGainWindowServices : public TMessageBoxService, public TErrorDisplayService {
public:
  TGainWindowServices() {
    Services::SetMessageBox(this);
    Services::SetErrorDisplay(this);
  }
  ~TGainWindowServices() override {
    Services::SetMessageBox(nullptr);
    Services::SetErrorDisplay(nullptr);
  }
  int ShowMessageBox(const QString& text, const QString&, unsigned) override {
    Boxes.push_back(text);
    return Answer;
  }
  int Answer = 1;
  void ShowError(const TError& error) override { Errors.push_back(error.Text()); }
  void ShowLuaTextError(const QString&, const std::string& message, const QString&, const std::string&) override {
    Errors.push_back(message);
  }
  std::vector<QString> Boxes;
  std::vector<std::string> Errors;
};

class TGUILibraries : public TGenericLibraryService {
public:
  TLuaLibrary* CreateLibrary(std::string_view name) override { return name == "GUI" ? new TLuaLibGUI : nullptr; }
};

class TRecordingLuaErrors : public TLuaErrorDisplayService {
public:
  TRecordingLuaErrors() { LuaServices::SetLuaErrorDisplay(this); }
  ~TRecordingLuaErrors() override { LuaServices::SetLuaErrorDisplay(nullptr); }
  void ShowLuaError(const TLuaError& error) override { Messages.push_back(error.Message()); }
  std::vector<std::string> Messages;
};

void CopyFolder(const QString& from, const QString& to) {
  QDirIterator it(from, QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot, QDirIterator::Subdirectories);
  while (it.hasNext()) {
    const QString file = it.next();
    const QString target = QDir(to).filePath(QDir(from).relativeFilePath(file));
    QDir().mkpath(QFileInfo(target).path());
    QFile::copy(file, target);
  }
}

std::string ReadBytes(const QString& path) {
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly)) return {};
  return file.readAll().toStdString();
}

class FormGeneric : public ::testing::Test {
protected:
  void SetUp() override {
    ASSERT_TRUE(Dir.isValid());
    RegisterBlockKinds();
    RegisterSubSystemCode();
    BlockServices::SetGenericLibraries(&Libraries);
    BlockServices::SetWindows(&FormBaseWindowService());
    TFormGeneric::Register();
    Folder = Dir.filePath("FirstRun");
    CopyFolder(TestDataPath("../../samples/FirstRun"), Folder);
    Project = std::make_unique<TProject>();
    Project->Open(Folder);
  }
  void TearDown() override {
    if (Gain() && Gain()->GetForm()) delete Gain()->GetForm();
    Project->Close();
    Project.reset();
    TFormGeneric::Unregister();
    BlockServices::SetWindows(nullptr);
    BlockServices::SetGenericLibraries(nullptr);
    BlockFactory::Register(TBlockShowSubSystem::ClassName, nullptr);
    BlockFactory::SetFallback(nullptr);
    BlockServices::SetSubSystemGenerator(nullptr);
  }

  TBlockShowSubSystem* Top() const {
    return dynamic_cast<TBlockShowSubSystem*>(Project->GetModel()->GetBlockPool()->Get(0));
  }
  TBlockGeneric* Gain() const {
    return Project ? dynamic_cast<TBlockGeneric*>(Project->GetModel()->FindBlockByPath("ShowSubSystem.gain")) : nullptr;
  }
  TFormGeneric* OpenGain() {
    Gain()->ShowForm(false);
    return dynamic_cast<TFormGeneric*>(Gain()->GetForm());
  }
  QLineEdit* EditK(TFormGeneric* form) { return qobject_cast<QLineEdit*>(form->FrameGUI()->FindControl("k")); }
  // The gain module the next run would require.
  std::string RunModule() {
    QTemporaryDir run;
    std::string shared;
    Top()->GenerateCode(nullptr, shared, QString(), run.path(), std::string());
    return ReadBytes(run.filePath("ShowSubSystem/gain.lua"));
  }

  TGainWindowServices Services;
  TRecordingLuaErrors LuaErrors;
  TGUILibraries Libraries;
  QTemporaryDir Dir;
  QString Folder;
  std::unique_ptr<TProject> Project;
};

TEST_F(FormGeneric, DoubleClickOpensTheGainsParameterPage) {
  ASSERT_NE(Gain(), nullptr);
  TFormGeneric* form = OpenGain();
  ASSERT_NE(form, nullptr);
  EXPECT_EQ(form->windowTitle(), QStringLiteral("Gain--gain"));
  QLineEdit* k = EditK(form);
  ASSERT_NE(k, nullptr);
  EXPECT_EQ(k->text(), QStringLiteral("2.0"));
  EXPECT_EQ(form->PageControl()->currentIndex(), 0);
  EXPECT_EQ(form->ParameterTextAtOpen(), "k = 2.0,");
  EXPECT_EQ(TLuaLibGUI::GetGUI(Gain()->Lua()->State()), form->FrameGUI());
  EXPECT_TRUE(Services.Errors.empty());
  EXPECT_TRUE(LuaErrors.Messages.empty()) << LuaErrors.Messages.front();
}

TEST_F(FormGeneric, AChangedGainIsAppliedStoredReadBackAndUsedByTheNextRun) {
  TFormGeneric* form = OpenGain();
  ASSERT_NE(form, nullptr);
  EditK(form)->setText(QStringLiteral("5"));
  form->ButtonApply()->click();
  EXPECT_EQ(Gain()->GetParameterText(), "k = 5,");
  // The window menu's "Save" stores the block.
  bool handled = false;
  form->SysCommand(TFormBase::CommandSave, handled);
  EXPECT_TRUE(handled);
  QPointer<TFormGeneric> guarded(form);
  form->ButtonOk()->click();
  QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  EXPECT_TRUE(guarded.isNull() || !guarded->isVisible()) << "Ok closes the window";
  EXPECT_NE(RunModule().find("local k = 5"), std::string::npos);
  // Stored with the project and read back by a fresh open.
  Project->Close();
  Project = std::make_unique<TProject>();
  Project->Open(Folder);
  ASSERT_NE(Gain(), nullptr);
  EXPECT_EQ(Gain()->GetParameterText(), "k = 5,");
  EXPECT_NE(RunModule().find("local k = 5"), std::string::npos);
}

TEST_F(FormGeneric, OkWithAGainThatIsNoNumberKeepsTheWindowAndTheParameters) {
  TFormGeneric* form = OpenGain();
  ASSERT_NE(form, nullptr);
  EditK(form)->setText(QStringLiteral("much"));
  form->ButtonOk()->click();
  EXPECT_TRUE(form->isVisible() || Gain()->GetForm() == form) << "the window stays";
  ASSERT_FALSE(Services.Boxes.empty());
  EXPECT_EQ(Services.Boxes.back(), QStringLiteral("The gain k must be a number"));
  EXPECT_EQ(Gain()->GetParameterText(), "k = 2.0,");
}

// Mended: Ok after an apply that raised restores the parameters the window opened
// with (the rebuilt state would otherwise hold the script's defaults).
TEST_F(FormGeneric, OkAfterAFailingApplyRestoresTheParameters) {
  TFormGeneric* form = OpenGain();
  ASSERT_NE(form, nullptr);
  EditK(form)->setText(QStringLiteral("7"));
  form->ButtonApply()->click();
  Gain()->Lua()->DoString("function generic:apply() error('broken apply') end");
  form->ButtonOk()->click();
  ASSERT_EQ(LuaErrors.Messages.size(), 1u);
  EXPECT_NE(LuaErrors.Messages[0].find("broken apply"), std::string::npos);
  ASSERT_NE(Gain()->Lua(), nullptr);
  EXPECT_EQ(Gain()->GetParameterText(), "k = 2.0,");
  EXPECT_EQ(Gain()->GetForm(), form) << "the window stays open";
}

TEST_F(FormGeneric, ModifyShowsTheSourceAndSaveRebuildsTheGUIKeepingTheParameters) {
  TFormGeneric* form = OpenGain();
  ASSERT_NE(form, nullptr);
  EditK(form)->setText(QStringLiteral("3"));
  form->ButtonApply()->click();
  form->SysMenuModify();
  EXPECT_EQ(form->PageControl()->currentIndex(), 1);
  EXPECT_FALSE(form->ButtonApply()->isEnabled());
  EXPECT_NE(form->SourceEditor()->toPlainText().indexOf(QStringLiteral("function generic:open()")), -1);
  form->SourceEditor()->appendPlainText(QStringLiteral("-- edited"));
  form->UpdateState();
  EXPECT_TRUE(form->ButtonSave()->isEnabled());
  form->ButtonSave()->click();
  EXPECT_EQ(form->PageControl()->currentIndex(), 0);
  EXPECT_NE(Gain()->GetSource().find("-- edited"), std::string::npos);
  ASSERT_NE(EditK(form), nullptr) << "the GUI was built again";
  EXPECT_EQ(EditK(form)->text(), QStringLiteral("3"));
  EXPECT_NE(ReadBytes(Gain()->GetOwnDataPath(false)).find("-- edited"), std::string::npos) << "stored";
}

TEST_F(FormGeneric, ResetAsksAndRebuildsThePageFromTheScriptsDefaults) {
  TFormGeneric* form = OpenGain();
  ASSERT_NE(form, nullptr);
  EditK(form)->setText(QStringLiteral("9"));
  form->ButtonApply()->click();
  Services.Answer = 7;  // No
  form->SysMenuReset();
  EXPECT_EQ(Gain()->GetParameterText(), "k = 9,");
  Services.Answer = 6;  // Yes
  form->SysMenuReset();
  EXPECT_EQ(Services.Boxes.back(), QStringLiteral("Do you want to reset the block to the default paramters?"));
  EXPECT_EQ(Gain()->GetParameterText(), "k = 2.0,");
  ASSERT_NE(EditK(form), nullptr);
  EXPECT_EQ(EditK(form)->text(), QStringLiteral("2.0"));
  // On the source page reset does nothing.
  form->SysMenuModify();
  Services.Boxes.clear();
  form->SysMenuReset();
  EXPECT_TRUE(Services.Boxes.empty());
}

// Mended: F4 belongs to the window that has the focus, not to every window.
TEST_F(FormGeneric, F4OpensTheSourcePageOfTheFocusedWindowOnly) {
  TFormGeneric* form = OpenGain();
  ASSERT_NE(form, nullptr);
  QWidget other;
  other.show();
  QApplication::setActiveWindow(&other);
  QTest::keyClick(&other, Qt::Key_F4);
  EXPECT_EQ(form->PageControl()->currentIndex(), 0);
  other.hide();
  form->show();
  form->activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(form));
  QTest::keyClick(form->FrameGUI(), Qt::Key_F4);
  EXPECT_EQ(form->PageControl()->currentIndex(), 1);
}

TEST_F(FormGeneric, TheWindowLetsGoOfTheBlocksStateWhenItCloses) {
  TFormGeneric* form = OpenGain();
  ASSERT_NE(form, nullptr);
  delete form;
  EXPECT_EQ(TLuaLibGUI::GetGUI(Gain()->Lua()->State()), nullptr);
  EXPECT_EQ(Gain()->GetForm(), nullptr);
}

// The project as gui.block sees it.
class TModelLookup : public TGUIProjectService {
public:
  explicit TModelLookup(TProject& project) : FProject(project) { GUIServices::SetProject(this); }
  ~TModelLookup() override { GUIServices::SetProject(nullptr); }
  TBlock* FindBlock(const std::string& path) override { return FProject.GetModel()->FindBlockByPath(path); }
  TBlock* FindBlockByUUID(const std::string& text) override {
    TUUID uuid;
    ParseUUIDString(uuid, text);
    return FProject.GetModel()->FindBlockByUUID(uuid);
  }

private:
  TProject& FProject;
};

// Mended: a block proxy names its block by UUID, so one that outlives its block finds
// nothing instead of reaching freed memory.
TEST_F(FormGeneric, ABlockProxyFindsNothingOnceItsBlockIsGone) {
  TModelLookup lookup(*Project);
  TLua* lua = Gain()->GetLua();
  ASSERT_NE(lua, nullptr);
  auto kind = [&](const std::string& expression) {
    LuaDoString(lua->State(), "return " + expression, 1);
    const std::string text = lua_tostring(lua->State(), -1);
    lua_pop(lua->State(), 1);
    return text;
  };
  LuaDoString(lua->State(), "proxy = gui.block('ShowSubSystem.source')", 0);
  EXPECT_EQ(kind("type(proxy.getLibraryPath)"), "function");
  EXPECT_EQ(kind("type(proxy.noSuchFunction)"), "nil");
  TBlockPool* pool = Top()->GetNestedBlockPool();
  pool->Remove(pool->FindByName("source"));
  EXPECT_EQ(kind("type(proxy.getLibraryPath)"), "nil");
  EXPECT_EQ(kind("select(2, pcall(gui.block, 'ShowSubSystem.source'))"),
            "[sys.stopOnError == true]\nCant' find block 'ShowSubSystem.source'");
}

// The control image: the Gain block's window as a user sees it after a double click.
TEST_F(FormGeneric, ControlImageOfTheGainWindow) {
  if (qEnvironmentVariableIsEmpty("VELA_SCREENSHOT")) GTEST_SKIP() << "only under Xvfb";
  TFormGeneric* form = OpenGain();
  ASSERT_NE(form, nullptr);
  form->show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(form));
  QTest::qWait(200);
  const QImage image = form->grab().toImage();
  EXPECT_EQ(image.width(), form->width());
  SaveControlImage(image);
}

}  // namespace
