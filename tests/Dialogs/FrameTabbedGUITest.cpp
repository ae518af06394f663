// The tabbed GUI frame over a project built here: which blocks get pages, the program
// written from the tabbed blocks' code and what it starts and steps, the page tokens, a
// build that fails, hidden blocks, the logo, apply, reset, the content file, and the
// window that does not open on a failed build.
#include "Dialogs/DialogMemoEdit.h"
#include "Dialogs/DialogTabbedGUI.h"
#include "Dialogs/FrameTabbedGUI.h"

#include "Base/ModalAnswerer.h"
#include "Blocks/BlockKinds.h"
#include "Blocks/BlockPool.h"
#include "Blocks/BlockServices.h"
#include "Blocks/Generic.h"
#include "Blocks/ShowSubSystem.h"
#include "Core/IniFile.h"
#include "Core/Tokens.h"
#include "Core/UUID.h"
#include "Frames/GUI/GUIFrm.h"
#include "Frames/GUI/LuaLibGUI.h"
#include "Lua/Lua.h"
#include "Lua/LuaError.h"
#include "Lua/LuaLibs/LuaLibToken.h"
#include "Model/LuaLibBlock.h"
#include "Model/Model.h"
#include "Model/Project.h"
#include "common/TestSupport.h"

#include <QApplication>
#include <QCoreApplication>
#include <QDialog>
#include <QFontInfo>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QWindow>

#include <gtest/gtest.h>

extern "C" {
#include <lua.h>
}

namespace {

// A block with a page of its own: one edit field for its value.
const char KnobSource[] = R"(
generic = { parameter = { value = 1 } }
function generic:init() block.setInputsPinCount(0) block.setOutputsPinCount(0) end
function generic:open() gui.add('Edit', 'value', 'Value', {Text = tostring(self.parameter.value)}) end
function generic:apply()
  self.parameter.value = tonumber(gui.get('value')) or 0
  return true
end
function generic:generate(target) return 'return {start = function() end, step = function() end, stop = function() end}' end
)";

// A tabbed block: its tabbed-GUI item counts the starts and steps in globals of the
// frame's program; "mute" gives no code at all.
const char ItemSource[] = R"(
generic = { parameter = { mute = false } }
function generic:init()
  block.setInputsPinCount(0)
  block.setOutputsPinCount(0)
  block.modifyFlags('TabbedGUI', true)
end
function generic:generate(target)
  if target ~= 'tabbedGUI' then return 'return {}' end
  if self.parameter.mute then return end
  return "return {start = function() started = (started or 0) + 1 end, step = function() stepped = (stepped or 0) + 1 end, stop = function() end}"
end
)";

class TTestLibraries final : public TGenericLibraryService {
public:
  TLuaLibrary* CreateLibrary(std::string_view name) override {
    if (name == "GUI") return new TLuaLibGUI;
    if (name == "Token") return new TLuaLibToken;
    return nullptr;
  }
};

class TRecordingLuaErrors final : public TLuaErrorDisplayService {
public:
  void ShowLuaError(const TLuaError& error) override { Messages.push_back(error.Message()); }
  std::vector<std::string> Messages;
};

class FrameTabbedGUITest : public ::testing::Test {
protected:
  void SetUp() override {
    RegisterBlockKinds();
    BlockScript::RegisterFunctionTable();
    BlockServices::SetGenericLibraries(&Libraries);
    LuaServices::SetLuaErrorDisplay(&LuaErrors);
    SetProgramTokens(&Tokens);
    ASSERT_TRUE(Dir.isValid());
    Project.CreateDirectory(Dir.filePath("P"));
    Host.Project = [this] { return &Project; };
  }
  void TearDown() override {
    Project.Close();
    SetProgramTokens(nullptr);
    LuaServices::SetLuaErrorDisplay(nullptr);
    BlockServices::SetGenericLibraries(nullptr);
  }

  TBlockGeneric* Generic(TBlockPool& pool, const std::string& className, const std::string& name,
                         const char* source) {
    auto block = std::make_unique<TBlockGeneric>(className, name, QString(), source);
    return static_cast<TBlockGeneric*>(pool.Get(pool.Add(std::move(block))));
  }
  TBlockShowSubSystem* Level(TBlockPool& pool, const std::string& name) {
    return static_cast<TBlockShowSubSystem*>(pool.Get(pool.Add(std::make_unique<TBlockShowSubSystem>(name))));
  }
  TBlockPool& Top() { return *Project.GetModel()->GetBlockPool(); }
  // Two knobs, a sub-system "level" with an item, a nested "inner" with two more, a
  // disabled item, and a sub-system without tabbed blocks.
  void MakeModel() {
    Generic(Top(), "Knob", "knob1", KnobSource);
    Generic(Top(), "Knob", "knob2", KnobSource);
    TBlockShowSubSystem* level = Level(Top(), "level");
    Generic(*level->GetNestedBlockPool(), "Item", "item1", ItemSource);
    TBlockShowSubSystem* inner = Level(*level->GetNestedBlockPool(), "inner");
    Generic(*inner->GetNestedBlockPool(), "Item", "item2", ItemSource);
    Generic(*inner->GetNestedBlockPool(), "Item", "item3", ItemSource);
    Generic(*level->GetNestedBlockPool(), "Item", "off", ItemSource)->SetDisabled(true);
    TBlockShowSubSystem* empty = Level(Top(), "empty");
    Generic(*empty->GetNestedBlockPool(), "Knob", "plain", KnobSource);
    Project.Save();
  }
  double Global(TFrameTabbedGUI& frame, const char* name) {
    lua_State* L = frame.Lua()->State();
    lua_getglobal(L, name);
    const double value = lua_tonumber(L, -1);
    lua_pop(L, 1);
    return value;
  }

  TScopedServices Services;
  TRecordingLuaErrors LuaErrors;
  TTestLibraries Libraries;
  TTokens Tokens;
  TScopedModalAnswerer Answerer{[](QDialog& dialog) {
    dialog.reject();
    return true;
  }};
  QTemporaryDir Dir;
  TProject Project;
  TFrameTabbedGUI::THost Host;
};

}  // namespace

TEST_F(FrameTabbedGUITest, GenericBlocksAndSubSystemsWithTabbedBlocksGetPagesAndTheProgramDrivesThem) {
  MakeModel();
  TFrameTabbedGUI frame;
  frame.SetHost(Host);
  ASSERT_TRUE(frame.Build()) << (LuaErrors.Messages.empty() ? "" : LuaErrors.Messages.front());
  ASSERT_EQ(frame.PageCount(), 3);
  EXPECT_EQ(frame.PageControl()->tabText(0), "knob1");
  EXPECT_EQ(frame.PageControl()->tabText(2), "level");
  EXPECT_FALSE(frame.IsSubSystemPage(0));
  EXPECT_TRUE(frame.IsSubSystemPage(2));
  // The knobs built their pages themselves.
  EXPECT_NE(frame.PageGUI(0)->FindControl("value"), nullptr);
  // The sub-system's three enabled items, nested ones at their place.
  const std::string& program = frame.ProgramText();
  EXPECT_EQ(program.rfind("items = {}\n", 0), 0u);
  EXPECT_NE(program.find("-- Tab 3: level\n"), std::string::npos) << program;
  EXPECT_NE(program.find("  items[3][3] = f()"), std::string::npos);
  EXPECT_EQ(program.find("items[3][4]"), std::string::npos);
  EXPECT_EQ(program.find("Tab 4"), std::string::npos);
  EXPECT_NE(program.find("-- Interface\n"), std::string::npos);
  ASSERT_NE(frame.Lua(), nullptr);
  EXPECT_EQ(Global(frame, "started"), 3);
  EXPECT_TRUE(frame.Timer()->isActive());

  // The active sub-system page names its block in the tokens and is stepped.
  frame.PageControl()->setCurrentIndex(2);
  EXPECT_EQ(Tokens.Get(".tabbedGUI.block.name"), "level");
  EXPECT_EQ(Tokens.Get(".tabbedGUI.block.uuid"), UUIDToString(Top().FindByName("level")->GetUUID()));
  frame.TimerTimer();
  frame.TimerTimer();
  EXPECT_EQ(Global(frame, "stepped"), 6);
  // A generic block's page leaves the tokens as they were and is not stepped.
  frame.PageControl()->setCurrentIndex(0);
  frame.TimerTimer();
  EXPECT_EQ(Global(frame, "stepped"), 6);
  EXPECT_EQ(Tokens.Get(".tabbedGUI.block.name"), "level");

  frame.ClearAll();
  EXPECT_EQ(frame.PageCount(), 0);
  EXPECT_EQ(frame.Lua(), nullptr);
  EXPECT_FALSE(frame.Timer()->isActive());
  EXPECT_EQ(Tokens.Get(".tabbedGUI.block.name"), "");
}

TEST_F(FrameTabbedGUITest, AnItemWithoutCodeFailsTheBuildAndTheWindowDoesNotOpen) {
  TBlockShowSubSystem* level = Level(Top(), "level");
  Generic(*level->GetNestedBlockPool(), "Item", "good", ItemSource);
  Generic(*level->GetNestedBlockPool(), "Item", "mute", ItemSource)->SetParameterText("mute = true");
  Project.Save();
  {
    TFrameTabbedGUI frame;
    frame.SetHost(Host);
    EXPECT_FALSE(frame.Build());
    ASSERT_FALSE(Services.ErrorDisplay.Errors.empty());
    EXPECT_NE(Services.ErrorDisplay.Errors.front().find("generic:generate('tabbedGUI') must return a result"),
              std::string::npos);
    // The page stays; the program that cannot start is gone and nothing ticks.
    EXPECT_EQ(frame.PageCount(), 1);
    EXPECT_EQ(frame.Lua(), nullptr);
    EXPECT_FALSE(frame.Timer()->isActive());
    EXPECT_EQ(frame.ProgramWindow(), nullptr) << "the program that cannot start is not shown";
  }
  TDialogTabbedGUI window(nullptr, Host);
  EXPECT_FALSE(window.Built());
}

TEST_F(FrameTabbedGUITest, HiddenBlocksGetNoPageAndTheLogoNeedsItsPicture) {
  MakeModel();
  Project.GetSettings().ToggleHiddenName("knob2");
  QFile html(QDir(Project.GetDirectory()).filePath(".logo.html"));
  ASSERT_TRUE(html.open(QIODevice::WriteOnly));
  html.write("<b>Plant</b> <a href='https://example.org'>site</a>");
  html.close();
  TFrameTabbedGUI frame;
  frame.SetHost(Host);
  ASSERT_TRUE(frame.Build());
  EXPECT_EQ(frame.PageCount(), 2);
  EXPECT_EQ(frame.PageControl()->tabText(1), "level");
  EXPECT_TRUE(frame.LogoPanel()->isHidden());

  QImage logo(40, 30, QImage::Format_RGB32);
  logo.fill(Qt::darkBlue);
  ASSERT_TRUE(logo.save(QDir(Project.GetDirectory()).filePath(".logo.bmp"), "BMP"));
  ASSERT_TRUE(frame.Build());
  EXPECT_FALSE(frame.LogoPanel()->isHidden());
  EXPECT_EQ(frame.LogoPanel()->width(), 40);
}

TEST_F(FrameTabbedGUITest, TheLogosCreditShowsTheColoursItNames) {
  MakeModel();
  QImage logo(40, 30, QImage::Format_RGB32);
  logo.fill(Qt::darkBlue);
  ASSERT_TRUE(logo.save(QDir(Project.GetDirectory()).filePath(".logo.bmp"), "BMP"));
  QFile html(QDir(Project.GetDirectory()).filePath(".logo.html"));
  ASSERT_TRUE(html.open(QIODevice::WriteOnly));
  html.write("<font color=\"clRed\"><b>Plant</b></font> <font bgcolor=\"clYellow\">lab</font>");
  html.close();
  TFrameTabbedGUI frame;
  frame.SetHost(Host);
  ASSERT_TRUE(frame.Build());
  auto* credit = frame.findChild<QLabel*>(QStringLiteral("HTMLCredit"));
  ASSERT_NE(credit, nullptr);
  EXPECT_TRUE(credit->text().contains(QStringLiteral("color=\"#FF0000\""))) << credit->text().toStdString();
  EXPECT_TRUE(credit->text().contains(QStringLiteral("background-color:#FFFF00"))) << credit->text().toStdString();
  EXPECT_FALSE(credit->text().contains(QStringLiteral("\"cl"))) << credit->text().toStdString();
}

TEST_F(FrameTabbedGUITest, ApplyStoresTheKnobsAndResetAllTakesTheDefaultsOfGenericPagesOnly) {
  MakeModel();
  TFrameTabbedGUI frame;
  frame.SetHost(Host);
  ASSERT_TRUE(frame.Build());
  auto* edit = qobject_cast<QLineEdit*>(frame.PageGUI(0)->FindControl("value"));
  ASSERT_NE(edit, nullptr);
  edit->setText("7");
  frame.ApplyAll();
  auto* knob = static_cast<TBlockGeneric*>(Top().FindByName("knob1"));
  EXPECT_NE(knob->GetParameterText().find("value = 7"), std::string::npos) << knob->GetParameterText();
  // Stored: the block reads the value back from its file.
  knob->Reload();
  EXPECT_NE(knob->GetParameterText().find("value = 7"), std::string::npos);

  const double started = Global(frame, "started");
  Services.MessageBox.Answer = 7;  // No
  frame.ResetAll();
  EXPECT_EQ(Services.MessageBox.Texts.back(), "Do you want to reset all pages to the default paramters?");
  EXPECT_NE(knob->GetParameterText().find("value = 7"), std::string::npos);
  Services.MessageBox.Answer = 6;  // Yes
  frame.ResetAll();
  EXPECT_NE(knob->GetParameterText().find("value = 1"), std::string::npos) << knob->GetParameterText();
  EXPECT_EQ(Global(frame, "started"), started);
  frame.ResetPage(0);
  EXPECT_EQ(Services.MessageBox.Texts.back(), "Do you want to reset page 'knob1' to the default parameter set?");
}

TEST_F(FrameTabbedGUITest, TheContentFileKeepsEveryPagesValuesUnderItsCaption) {
  MakeModel();
  TFrameTabbedGUI frame;
  frame.SetHost(Host);
  ASSERT_TRUE(frame.Build());
  auto value = [&](int page) { return qobject_cast<QLineEdit*>(frame.PageGUI(page)->FindControl("value")); };
  ASSERT_NE(value(0), nullptr);
  value(0)->setText("3");
  value(1)->setText("4");
  const QString file = Dir.filePath("content.txt");
  frame.SaveContent(file, -1);
  value(0)->setText("0");
  value(1)->setText("0");
  frame.LoadContent(file, 1);
  EXPECT_EQ(value(0)->text(), "0");
  EXPECT_EQ(value(1)->text(), "4");
  frame.LoadContent(file, -1);
  EXPECT_EQ(value(0)->text(), "3");
}

TEST_F(FrameTabbedGUITest, TheWindowShowsTheQuickStartListOnlyForAnExistingFolder) {
  MakeModel();
  TIniFile settings(Dir.filePath("settings.ini"));
  for (const QString& folder : {QString(), Dir.filePath("missing"), Dir.path()}) {
    SCOPED_TRACE(folder.toStdString());
    settings.WriteString("QuickStart", "Directory", folder);
    TDialogTabbedGUI window(nullptr, Host, &settings);
    ASSERT_TRUE(window.Built());
    auto* quick = window.Frame()->findChild<QWidget*>(QStringLiteral("FrameQuickStartTabbedGUI"));
    ASSERT_NE(quick, nullptr);
    EXPECT_EQ(quick->isHidden(), folder != Dir.path());
  }
}

TEST_F(FrameTabbedGUITest, AZoomStepSetsTheGridOfEveryPage) {
  MakeModel();
  TFrameTabbedGUI frame;
  frame.SetHost(Host);
  ASSERT_TRUE(frame.Build());
  auto* in = frame.findChild<QPushButton*>(QStringLiteral("ButtonZoomIn"));
  ASSERT_NE(in, nullptr);
  in->click();
  in->click();
  EXPECT_DOUBLE_EQ(frame.Zoom(), 1.2);
  for (int page = 0; page < frame.PageCount(); ++page) EXPECT_EQ(frame.PageGUI(page)->GridSize(), 60);
  // The pages' texts grow with it, the controls on them too, and a page built later
  // starts at the zoom.
  const auto pixels = [&frame] {
    auto* value = qobject_cast<QWidget*>(frame.PageGUI(0)->FindControl("value"));
    return value ? QFontInfo(value->font()).pixelSize() : -1;
  };
  EXPECT_EQ(pixels(), 13);
  ASSERT_TRUE(frame.Build());
  EXPECT_EQ(pixels(), 13);
  auto* out = frame.findChild<QPushButton*>(QStringLiteral("ButtonZoomOut"));
  for (int i = 0; i < 4; ++i) out->click();
  EXPECT_EQ(pixels(), 9);
}

// Guards that the generated program shows in the editor window ("Editor") without
// holding anything back: the build goes on while it is open, and it is not modal. The
// editor comes up over the window the frame lies on and in front, also when the frame is
// built before its window shows (the tabbed-GUI window and the main window build it
// first): it then waits for that window, which would otherwise open over it.
TEST_F(FrameTabbedGUITest, TheGeneratedProgramShowsInTheEditorWindowOverTheFramesWindowWithoutHoldingBack) {
  MakeModel();
  struct TCase {
    const char* Name;
    bool ShownBeforeBuild;
  };
  for (const TCase& c : {TCase{"window shown before the build", true}, TCase{"window shown after the build", false}}) {
    SCOPED_TRACE(c.Name);
    QWidget host;
    host.setObjectName(QStringLiteral("Host"));
    host.resize(900, 600);
    auto* frame = new TFrameTabbedGUI(&host);
    frame->SetHost(Host);
    if (c.ShownBeforeBuild) {
      host.show();
      ASSERT_TRUE(QTest::qWaitForWindowExposed(&host));
    }
    ASSERT_TRUE(frame->Build());
    QPointer<TDialogMemoEdit> editor = frame->ProgramWindow();
    ASSERT_NE(editor, nullptr);
    EXPECT_EQ(editor->windowTitle(), "Editor");
    EXPECT_FALSE(editor->isModal());
    EXPECT_EQ(editor->GetSource(), frame->ProgramText());
    if (!c.ShownBeforeBuild) {
      QCoreApplication::processEvents();
      EXPECT_FALSE(editor->isVisible()) << "no editor before its owner is on the screen";
      host.show();
      ASSERT_TRUE(QTest::qWaitForWindowExposed(&host));
    }
    ASSERT_TRUE(QTest::qWaitFor([&] { return editor && editor->isVisible(); }, 5000));
    ASSERT_TRUE(QTest::qWaitForWindowExposed(editor.data()));
    EXPECT_EQ(editor->parentWidget(), &host);
    ASSERT_NE(editor->windowHandle(), nullptr);
    EXPECT_EQ(editor->windowHandle()->transientParent(), host.windowHandle()) << "kept over its owner";
    EXPECT_TRUE(QTest::qWaitFor([&] { return QApplication::activeWindow() == editor.data(); }, 5000))
        << "in front";
    // A second build shows its text in the same window, in front again.
    host.activateWindow();
    ASSERT_TRUE(QTest::qWaitFor([&] { return QApplication::activeWindow() == &host; }, 5000));
    ASSERT_TRUE(frame->Build());
    EXPECT_EQ(frame->ProgramWindow(), editor.data());
    EXPECT_TRUE(QTest::qWaitFor([&] { return QApplication::activeWindow() == editor.data(); }, 5000));
    editor->close();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_EQ(frame->ProgramWindow(), nullptr);
  }
}
