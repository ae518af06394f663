// The generic block window on the sample's Gain: its parameter page built by the
// block's script, apply and Ok, the stored parameter read back and used by the next
// run's code, the source page, and the control image.
#include "Blocks/Forms/FormGeneric.h"

#include "Blocks/BlockKinds.h"
#include "Blocks/BlockPlaceholder.h"
#include "Blocks/BlockFactory.h"
#include "Blocks/BlockPool.h"
#include "Blocks/BlockServices.h"
#include "Blocks/Forms/FormHost.h"
#include "Blocks/Forms/FramePinEdit.h"
#include "Dialogs/DialogListBrowser.h"
#include "Dialogs/DialogMemoEdit.h"
#include "Frames/FrameAdvMemo.h"
#include "Base/ModalAnswerer.h"
#include "Blocks/Generic.h"
#include "Blocks/ShowSubSystem.h"
#include "Frames/GUI/GUIFrm.h"
#include "Frames/GUI/LuaLibGUI.h"
#include "Lua/Lua.h"
#include "Lua/LuaError.h"
#include "Model/LuaLibBlock.h"
#include "Model/Model.h"
#include "Pins/PinPool.h"
#include "Model/Project.h"
#include "Model/SubSystemCode.h"
#include "common/ControlImage.h"
#include "Core/Error.h"
#include "Core/Services.h"
#include "Core/UUID.h"
#include "Core/Utils.h"

#include <QApplication>
#include <QLineEdit>
#include <QDir>
#include <QDirIterator>
#include <QFileDialog>
#include <QFile>
#include <QLineEdit>
#include <QPushButton>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QGroupBox>
#include <QLabel>
#include <QImage>
#include <QTest>

#include <Qsci/qsciscintilla.h>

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
    BlockScript::RegisterFunctionTable();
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
  EXPECT_EQ(Services.Boxes.back(), QStringLiteral("Gain k must be a number"));
  EXPECT_EQ(Gain()->GetParameterText(), "k = 2.0,");
}

// The parameter pages of the shipped library's blocks take what fits and name what does
// not; Sum's signs also set its inputs.
TEST_F(FormGeneric, TheLibraryBlocksPagesCheckTheirValues) {
  const struct {
    const char* Path;
    std::vector<std::pair<const char*, const char*>> Typed;
    const char* Box;  // null: taken
    int Inputs;
  } cases[] = {
      {"Math/Sum", {{"signs", "+-+"}}, nullptr, 3},
      {"Math/Sum", {{"signs", "+x"}}, "Signs (+ or - for each input) must be made of + and -", 2},
      {"Math/Product", {{"signs", "/"}}, nullptr, 1},
      {"Math/Limit", {{"lower", "2"}, {"upper", "1"}}, "The lower bound must not be above the upper bound", 1},
      {"Sources/Pulse", {{"period", "1"}, {"width", "2"}}, "The pulse width must lie between 0 and the period", 0},
      {"Logic/Compare", {{"op", "=<"}}, "Operator (<, <=, >, >=, ==, ~=) must be one of <, <=, >, >=, == and ~=", 2},
      {"Logic/Compare", {{"op", "~="}}, nullptr, 2},
      {"Sources/Step", {{"time", "soon"}}, "Step time in s must be a number", 0},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Path);
    const std::string name = "page" + std::to_string(++n);
    const std::string file = c.Path;
    TBlockPool& pool = *Top()->GetNestedBlockPool();
    auto* block = static_cast<TBlockGeneric*>(pool.Get(pool.Add(std::make_unique<TBlockGeneric>(
        file.substr(file.find('/') + 1), name, QString::fromStdString(file),
        ReadBytes(TestDataPath(QStringLiteral("../../library/") + c.Path))))));
    ASSERT_NE(block->Lua(), nullptr);
    const std::string before = block->GetParameterText();
    block->ShowForm(false);
    auto* form = dynamic_cast<TFormGeneric*>(block->GetForm());
    ASSERT_NE(form, nullptr);
    for (const auto& [field, text] : c.Typed) {
      auto* edit = qobject_cast<QLineEdit*>(form->FrameGUI()->FindControl(field));
      ASSERT_NE(edit, nullptr) << field;
      edit->setText(QString::fromUtf8(text));
    }
    const std::size_t boxes = Services.Boxes.size();
    form->ButtonApply()->click();
    if (c.Box) {
      ASSERT_EQ(Services.Boxes.size(), boxes + 1);
      EXPECT_EQ(Services.Boxes.back(), QString::fromUtf8(c.Box));
      EXPECT_EQ(block->GetParameterText(), before);
    } else {
      EXPECT_EQ(Services.Boxes.size(), boxes);
      for (const auto& [field, text] : c.Typed)
        EXPECT_NE(block->GetParameterText().find(std::string(field) + " = '" + text + "'"), std::string::npos)
            << block->GetParameterText();
    }
    EXPECT_EQ(block->Inputs().Count(), c.Inputs);
    delete form;
  }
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
  EXPECT_NE(form->SourceEditor()->Text().indexOf(QStringLiteral("function generic:open()")), -1);
  form->SourceEditor()->AddLine(QStringLiteral("-- edited"));
  form->UpdateState();
  EXPECT_TRUE(form->ButtonSave()->isEnabled());
  form->ButtonSave()->click();
  EXPECT_EQ(form->PageControl()->currentIndex(), 0);
  EXPECT_NE(Gain()->GetSource().find("-- edited"), std::string::npos);
  ASSERT_NE(EditK(form), nullptr) << "the GUI was built again";
  EXPECT_EQ(EditK(form)->text(), QStringLiteral("3"));
  EXPECT_NE(ReadBytes(Gain()->GetOwnDataPath(false)).find("-- edited"), std::string::npos) << "stored";
}

// Guards: the window of a block of a kind this vela does not know, closed with Yes (the
// save-all query of a quit saves it so too), saves without a script error. A file of a
// kind of its own keeps all it holds, with the window's change of the block's settings
// where its text holds them as this vela writes them, and says so where it does not; so
// does a file that holds no table of its kind at all (another table, a value under the
// kind's name, no table, no byte); a generic file without a script is stored as the
// block stands. A project save with nothing changed leaves each file as it is, byte for
// byte, and pushes no backup of it.
TEST_F(FormGeneric, TheWindowOfABlockOfAnUnknownKindSavesWithoutAScriptErrorAndKeepsItsFile) {
  const auto ownKind = [](const std::string& name) {
    std::string text = TBlockPlaceholder("Foo", name).FileText().Bytes;
    text.insert(text.rfind('}'), "  colour = 'red',\r\n  sizes = { 1, 2, 3 },\r\n");
    return text;
  };
  const struct {
    const char* Name;
    std::function<std::string(const std::string&)> File;
    bool Taken;        // the settings' change is in the file
    bool Said;         // the user is told that it is not
    const char* Kept;  // what of the kind's own stays, or null
  } cases[] = {
      {"a table of its own kind", ownKind, true, false, "colour = 'red',\r\n  sizes = { 1, 2, 3 },"},
      {"a table of its own kind, written otherwise",
       [&](const std::string& name) {
         std::string text = ownKind(name);
         text.replace(text.find("rateDivider = 0,"), 16, "rateDivider=0,");
         return text;
       },
       false, true, "colour = 'red',"},
      {"a generic table without script",
       [](const std::string& name) { return TBlockGeneric("Foo", name).FileText().Bytes; }, true, false, nullptr},
      {"another table", [](const std::string&) { return std::string("blockBar = {\r\n  colour = 'red',\r\n}\r\n"); },
       false, true, "colour = 'red',"},
      {"another value under the kind's name", [](const std::string&) { return std::string("blockFoo = 5\r\n"); }, false,
       true, "blockFoo = 5"},
      {"no table", [](const std::string&) { return std::string("-- notes\nx = 1\n"); }, false, true, "x = 1"},
      {"0 bytes", [](const std::string&) { return std::string(); }, false, true, nullptr},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    const std::string name = "k" + std::to_string(++n);
    const QString path = Folder + "/Foo--" + QString::fromStdString(name);
    const std::string written = c.File(name);
    {
      QFile file(path);
      ASSERT_TRUE(file.open(QIODevice::WriteOnly));
      file.write(written.data(), qint64(written.size()));
    }
    Project->Close();
    Project = std::make_unique<TProject>();
    Project->Open(Folder);
    TBlock* block = Project->GetModel()->GetBlockPool()->FindByName(name);
    ASSERT_NE(block, nullptr);
    EXPECT_TRUE(Project->Save());
    WaitForBackups();
    EXPECT_EQ(ReadBytes(path), written) << "a save with nothing changed";
    EXPECT_FALSE(QFileInfo::exists(Folder + "/.backup/Foo--" + QString::fromStdString(name) + ".~001"))
        << "no backup pushed";

    block->ShowForm(false);
    auto* form = dynamic_cast<TFormGeneric*>(block->GetForm());
    ASSERT_NE(form, nullptr);
    block->StepRate().SetRequested(4);  // as the settings dialog does
    form->SetModified(true);
    Services.Boxes.clear();
    Services.Answer = 6;  // Yes: save the block
    EXPECT_TRUE(form->close());
    EXPECT_TRUE(LuaErrors.Messages.empty()) << LuaErrors.Messages.front();
    EXPECT_TRUE(Services.Errors.empty()) << Services.Errors.front();
    const std::string now = ReadBytes(path);
    EXPECT_EQ(now.find("rateDivider = 4,") != std::string::npos, c.Taken) << now;
    if (c.Kept) EXPECT_NE(now.find(c.Kept), std::string::npos) << now;
    if (!c.Taken) EXPECT_EQ(now, written);
    bool said = false;
    for (const QString& box : Services.Boxes) said = said || box.contains("is of a kind this vela does not know");
    EXPECT_EQ(said, c.Said);
    QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  }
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

// A script of our own for the Gain block: lines counted from 1, apply fails at line 6.
const char* const FailingSource =
    "generic = {parameter = {k = 1}}\n"
    "function generic:init() end\n"
    "function generic:open()\n"
    "  gui.add('Edit', 'k', 'k')\n"
    "end\n"
    "function generic:apply() error('apply fails here') end\n";

TEST_F(FormGeneric, AScriptErrorIsMarkedAtItsLineInTheSourceEditor) {
  Gain()->SetSource(FailingSource);
  Gain()->CloseLua();
  TFormGeneric* form = OpenGain();
  ASSERT_NE(form, nullptr);
  form->ButtonApply()->click();
  ASSERT_EQ(LuaErrors.Messages.size(), 1u);
  EXPECT_NE(LuaErrors.Messages[0].find("apply fails here"), std::string::npos);
  EXPECT_EQ(Gain()->Lua(), nullptr) << "the failing state is closed";
  // The source page opened afterwards shows the source with the line still marked.
  form->SysMenuModify();
  EXPECT_EQ(form->SourceEditor()->Text().toStdString(), FailingSource);
  EXPECT_EQ(form->SourceEditor()->ErrorLine(), 6);
  EXPECT_TRUE(form->SourceEditor()->ErrorMessage().contains("apply fails here"));
  // Check runs the stored source again and marks nothing new when it is sound.
  LuaErrors.Messages.clear();
  form->SourceEditor()->ClearError();
  form->ButtonInitClick();
  EXPECT_TRUE(LuaErrors.Messages.empty());
  EXPECT_EQ(form->SourceEditor()->ErrorLine(), 0);
  EXPECT_EQ(Gain()->Lua(), nullptr) << "Check closes the state afterwards";
}

// Guards: a script edited into an error fails the window's save: the error is shown,
// nothing is stored (the block would lose its parameters), and a close that asked keeps
// the window open and modified with the edited source, instead of closing it unsaved.
TEST_F(FormGeneric, ASaveWhoseScriptFailsStoresNothingAndKeepsTheWindowOpen) {
  TFormGeneric* form = OpenGain();
  ASSERT_NE(form, nullptr);
  const QString path = Gain()->GetOwnDataPath(false);
  const std::string before = ReadBytes(path);
  form->SysMenuModify();
  form->SourceEditor()->AddLine(QStringLiteral("local x = = 1"));
  form->UpdateState();
  ASSERT_TRUE(form->IsModified());
  Services.Answer = 6;  // Yes: save the block
  EXPECT_FALSE(form->close());
  ASSERT_EQ(LuaErrors.Messages.size(), 1u);
  ASSERT_FALSE(Services.Errors.empty());
  EXPECT_NE(Services.Errors.back().find("was not saved: its script failed"), std::string::npos) << Services.Errors.back();
  EXPECT_EQ(Gain()->GetForm(), form) << "the window stays open";
  EXPECT_TRUE(form->IsModified());
  EXPECT_EQ(ReadBytes(path), before) << "nothing stored";
}

TEST_F(FormGeneric, CheckMarksASyntaxErrorOfTheStoredSource) {
  TFormGeneric* form = OpenGain();
  ASSERT_NE(form, nullptr);
  Gain()->SetSource("generic = {}\nfunction generic:init()\n  local x = = 1\nend\n");
  Gain()->CloseLua();
  form->ButtonInitClick();
  ASSERT_EQ(LuaErrors.Messages.size(), 1u);
  EXPECT_EQ(form->SourceEditor()->ErrorLine(), 3);
  EXPECT_EQ(Gain()->Lua(), nullptr);
}

// "Save as" writes the editor's text to the chosen file, which becomes the block's
// library file; the block's own source stays.
TEST_F(FormGeneric, SaveAsWritesTheEditorTextToTheChosenLibraryFile) {
  TFormGeneric* form = OpenGain();
  ASSERT_NE(form, nullptr);
  const std::string stored = Gain()->GetSource();
  form->SysMenuModify();
  form->SourceEditor()->AddLine(QStringLiteral("-- for the library"));
  const QString target = Dir.filePath("Gain");
  {
    // Cancelled: nothing happens.
    TScopedModalAnswerer answer([](QDialog& dialog) {
      EXPECT_EQ(dialog.objectName(), QStringLiteral("DialogSave"));
      dialog.reject();
      return true;
    });
    form->ButtonSaveAs()->click();
  }
  EXPECT_FALSE(QFile::exists(target));
  const QString libraryBefore = Gain()->GetLibraryPath();
  {
    TScopedModalAnswerer answer([&](QDialog& dialog) {
      auto& files = static_cast<QFileDialog&>(dialog);
      EXPECT_EQ(files.nameFilters(), QStringList({QStringLiteral("Library block (*)"), QStringLiteral("Lua (*.lua)")}));
      files.selectFile(target);
      dialog.accept();
      return true;
    });
    form->ButtonSaveAs()->click();
  }
  EXPECT_NE(ReadBytes(target).find("-- for the library"), std::string::npos);
  EXPECT_EQ(Gain()->GetLibraryPath(), target);
  EXPECT_NE(libraryBefore, target);
  EXPECT_EQ(Gain()->GetSource(), stored) << "the block's source is not changed by Save as";
  EXPECT_TRUE(Services.Errors.empty());
}

TEST_F(FormGeneric, BrowseShowsTheGlobalsOfTheBlocksState) {
  TFormGeneric* form = OpenGain();
  ASSERT_NE(form, nullptr);
  QString caption;
  bool browser = false;
  TScopedModalAnswerer answer([&](QDialog& dialog) {
    browser = dynamic_cast<TDialogListBrowser*>(&dialog) != nullptr;
    caption = dialog.windowTitle();
    dialog.reject();
    return true;
  });
  form->findChild<QPushButton*>(QStringLiteral("ButtonBrowse"))->click();
  EXPECT_TRUE(browser);
  EXPECT_EQ(caption, QStringLiteral("Gain--gain"));
}

TEST_F(FormGeneric, TheSummaryNamesTheBlockItsPathsAndFlags) {
  TFormGeneric* form = OpenGain();
  ASSERT_NE(form, nullptr);
  const QStringList lines = form->SummaryLines();
  ASSERT_EQ(lines.size(), 6);
  EXPECT_EQ(lines[0], QStringLiteral("GetName: 'gain'"));
  EXPECT_EQ(lines[1], QStringLiteral("Modify: no"));
  EXPECT_EQ(lines[2], QStringLiteral("LibraryPath: '") + Gain()->GetLibraryPath() + "'");
  EXPECT_EQ(lines[3], QStringLiteral("MakePath: '") + Gain()->GetOwnDataPath(false) + "'");
  EXPECT_TRUE(lines[4].startsWith(QStringLiteral("MakeDirectory: '")) && lines[4].contains(QStringLiteral(".Gain--gain")));
  QStringList shown;
  TScopedModalAnswerer answer([&](QDialog& dialog) {
    shown = static_cast<TDialogMemoEdit&>(dialog).Editor()->text().split('\n');
    dialog.reject();
    return true;
  });
  form->MenuItemSummeryClick();
  EXPECT_EQ(shown.mid(0, 3), lines.mid(0, 3));
}

// Pin lists placed by the script: they edit the pools of the block in item slot 1 with
// the option bits and new-pin types the script gives.
TEST_F(FormGeneric, TheScriptPlacesTheBlocksPinListsInItsGUI) {
  Gain()->SetSource(
      "generic = {parameter = {}}\n"
      "function generic:init() end\n"
      "function generic:open()\n"
      "  gui.add('InputPinEditor', 'inputs', 0x04, 24)\n"
      "  gui.add('OutputPinEditor', 'outputs')\n"
      "end\n"
      "function generic:apply() return true end\n");
  Gain()->CloseLua();
  TFormGeneric* form = OpenGain();
  ASSERT_NE(form, nullptr);
  EXPECT_TRUE(LuaErrors.Messages.empty()) << LuaErrors.Messages.front();
  struct TCase {
    const char* Name;
    int Rows;
    unsigned Types;
    int Options;
  };
  const TCase cases[] = {{"inputs", Gain()->Inputs().Count(), 24, 0x04}, {"outputs", Gain()->Outputs().Count(), 8, 0}};
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    auto* pins = qobject_cast<TFramePinEdit*>(form->FrameGUI()->FindComponent(c.Name));
    ASSERT_NE(pins, nullptr);
    EXPECT_EQ(pins->property("RowCount").toInt(), c.Rows);
    EXPECT_EQ(pins->NewPinTypes(), c.Types);
    EXPECT_EQ(pins->Options(), c.Options);
    EXPECT_EQ(pins->OwnerWindow(), form);
  }
  // gui.get reaches the lists by name.
  TLua* lua = Gain()->Lua();
  ASSERT_NE(lua, nullptr);
  LuaDoString(lua->State(), "return gui.get('inputs', 'RowCount')", 1);
  EXPECT_EQ(lua_tointeger(lua->State(), -1), Gain()->Inputs().Count());
  lua_pop(lua->State(), 1);
}

// Without a registered maker (headless) the pin lists are refused with a clear error.
TEST_F(FormGeneric, PinListsWithoutTheBlockWindowsAreRefused) {
  TFormGeneric::Unregister();
  TFrameGUI frame;
  TLua lua(QStringLiteral("pins"), "", TLua::MaskRestricted);
  lua.AddLibrary(new TLuaLibGUI, true);
  lua.SetSlot(1, static_cast<TBlock*>(Gain()));
  TLuaLibGUI::SwapGUI(lua.State(), &frame);
  LuaDoString(lua.State(), "sys = nil; return select(2, pcall(gui.add, 'InputPinEditor', 'p'))", 1);
  EXPECT_NE(std::string(lua_tostring(lua.State(), -1)).find("Pin editors are not available here"),
            std::string::npos);
  lua_pop(lua.State(), 1);
  TFormGeneric::Register();
}

// The control image of the source page: the Gain block's source in the code editor.
TEST_F(FormGeneric, TheEditPageGroupsItsToolsUnderLuaAndUtilsWithTheRectangleLegend) {
  TFormGeneric* form = OpenGain();
  ASSERT_NE(form, nullptr);
  form->resize(1024, 640);
  form->show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(form));
  form->SysMenuModify();
  QApplication::processEvents();
  auto* lua = form->findChild<QGroupBox*>(QStringLiteral("AdvPanel1"));
  auto* utils = form->findChild<QGroupBox*>(QStringLiteral("AdvPanel2"));
  ASSERT_TRUE(lua && utils);
  EXPECT_EQ(lua->title(), "Lua");
  EXPECT_EQ(utils->title(), "Utils");
  for (const char* name : {"ButtonSave", "ButtonSaveAs"}) EXPECT_NE(lua->findChild<QWidget*>(name), nullptr) << name;
  for (const char* name : {"ButtonInit", "ButtonBrowse", "ButtonUpdate", "CheckBoxShowFreeRect", "LegendFree", "LegendUsed"})
    EXPECT_NE(utils->findChild<QWidget*>(name), nullptr) << name;
  struct TLegend {
    const char* Name;
    const char* Caption;
    QColor Colour;
  };
  for (const TLegend& l : {TLegend{"LegendFree", "Free", QColor(0, 255, 0)}, TLegend{"LegendUsed", "Used", QColor(255, 0, 0)}}) {
    auto* swatch = utils->findChild<QLabel*>(l.Name);
    auto* caption = utils->findChild<QLabel*>(QString::fromLatin1(l.Name) + "Caption");
    ASSERT_TRUE(swatch && caption) << l.Name;
    EXPECT_EQ(caption->text(), l.Caption);
    EXPECT_TRUE(caption->isVisible());
    EXPECT_GE(caption->width(), caption->sizeHint().width()) << "not cut";
    const QImage image = swatch->pixmap().toImage();
    EXPECT_EQ(image.pixelColor(0, 0), l.Colour) << l.Name;
  }
}

TEST_F(FormGeneric, SourcePageControlImage) {
  if (qEnvironmentVariableIsEmpty("VELA_SCREENSHOT"))
    GTEST_SKIP() << "runs in the entry FormGenericSource_screenshot (under Xvfb)";
  TFormGeneric* form = OpenGain();
  ASSERT_NE(form, nullptr);
  form->show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(form));
  form->SysMenuModify();
  form->resize(1024, 640);
  QTest::qWait(300);  // a short settle for late paints before the picture
  SaveControlImage(form->grab().toImage());
}

// The control image: the Gain block's window as a user sees it after a double click.
TEST_F(FormGeneric, ControlImageOfTheGainWindow) {
  if (qEnvironmentVariableIsEmpty("VELA_SCREENSHOT"))
    GTEST_SKIP() << "runs in the entry FormGeneric_screenshot (under Xvfb)";
  TFormGeneric* form = OpenGain();
  ASSERT_NE(form, nullptr);
  form->show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(form));
  QTest::qWait(200);  // a short settle for late paints before the picture
  const QImage image = form->grab().toImage();
  EXPECT_EQ(image.width(), form->width());
  SaveControlImage(image);
}

}  // namespace
