// The korva library's questions answered by the shell on the real main window: the
// dump of its named controls and setting a control's published properties by path.
#include "Shell/ShellKorva.h"

#include "Core/IniFile.h"
#include "Core/Usul.h"
#include "Lua/Lua.h"
#include "Shell/CommandLine.h"
#include "Shell/FormMain.h"
#include "TestProgram.h"
#include "Tools/ImageConverter.h"
#include "common/TestSupport.h"

#include <QAction>
#include <QDir>
#include <QTimer>

#include <gtest/gtest.h>

#include <memory>

namespace {

// Puts questions to TShellKorvaService while a real TFormMain exists, and checks the answers
// against the window's widgets. Each test calls Create first, with the command line it needs, and
// then makes the service. Set runs a Lua chunk in the fixture's state and hands the resulting
// table to GuiSet by stack index.
class ShellKorvaTest : public TTestProgramSuite {
protected:
  // The setting is written here because the window is constructed later, in Create.
  void SetUp() override {
    Usul->SettingsFile().WriteInteger("Licence", "Level", 2);
  }
  // The terminator is replaced before FormCreate runs, and the timer is stopped once the start is
  // finished, so no timer tick changes the window during a test.
  void Create(std::initializer_list<QString> arguments) {
    Window = std::make_unique<TFormMain>(TCommandLine::Parse(QStringList(arguments), QDir::currentPath()));
    Window->SetTerminator([](int) {});
    Window->FormCreate();
    Window->FinishStart();
    Window->Timer()->stop();
  }
  // Calls GuiSet with the table that the chunk returns.
  bool Set(TShellKorvaService& service, const std::string& path, const std::string& table) {
    // The single result is left on top of the stack, so lua_gettop is its index; clearing the
    // stack afterwards lets the next call start from empty.
    lua.RunScript("return " + table, 1);
    const bool found = service.GuiSet(lua.State(), path, lua_gettop(lua.State()));
    lua_settop(lua.State(), 0);
    return found;
  }

  // Members are destroyed in reverse order: the window goes first, then the Lua state, and the
  // services last.
  TScopedServices services;
  TLua lua{"Korva shell test", "", TLua::MaskAll};
  std::unique_ptr<TFormMain> Window;
};

TEST_F(ShellKorvaTest, TheDumpListsNamedControlsUnderTheirParentsPaths) {
  Create({});
  TShellKorvaService service;
  const std::string dump = service.GuiDump();
  // The line breaks are part of the match: the child must come directly after its parent, one path
  // to a line.
  EXPECT_NE(dump.find("FormMain.PanelTop\nFormMain.PanelTop.PageControlButtonBar\n"), std::string::npos) << dump;
  EXPECT_NE(dump.find("FormMain.SplitterDock.PanelArea.PanelMain.PanelProject"), std::string::npos) << dump;
  EXPECT_EQ(dump.find("qt_"), std::string::npos) << "Qt's own parts are no controls";
  // An empty name joined between two dots would show up as two dots in a row.
  EXPECT_EQ(dump.find(".."), std::string::npos) << "no unnamed control in a path";
  EXPECT_FALSE(service.IsSimpleMode());
}

TEST_F(ShellKorvaTest, SetChangesThePublishedPropertiesOfTheControlWithThatPath) {
  Create({});
  // A child widget reports itself visible only when its window is shown, so without this the
  // isVisible checks would fail.
  Window->show();
  TShellKorvaService service;
  QWidget* panel = Window->findChild<QWidget*>("PanelTop");
  ASSERT_NE(panel, nullptr);
  ASSERT_TRUE(panel->isVisible());
  EXPECT_TRUE(Set(service, "FormMain.PanelTop", "{Visible = false}"));
  EXPECT_FALSE(panel->isVisible());
  // The key is lower case here and capitalised above, and both reach the same property.
  EXPECT_TRUE(Set(service, "FormMain.PanelTop", "{visible = true, toolTip = 'top'}"));
  EXPECT_TRUE(panel->isVisible());
  EXPECT_EQ(panel->toolTip(), QStringLiteral("top"));
  // Paths are exact: another case, a partial path or an unknown name finds nothing.
  for (const char* path : {"FormMain.paneltop", "PanelTop", "FormMain.PanelTop.", "FormMain.Nothing"})
    EXPECT_FALSE(Set(service, path, "{Visible = false}")) << path;
  EXPECT_TRUE(panel->isVisible());
  // An unknown property on a control that was found throws, whereas an unknown path only returns
  // false.
  EXPECT_THROW(Set(service, "FormMain.PanelTop", "{NoSuchProperty = 1}"), TError);
}

TEST_F(ShellKorvaTest, TheTabbedGUILayoutIsTheSimpleMode) {
  Create({"-GUI"});
  TShellKorvaService service;
  EXPECT_TRUE(service.IsSimpleMode());
}

TEST_F(ShellKorvaTest, TheToolsMenuOpensTheImageConverter) {
  Create({});
  Window->ApplyUserLevel(9);
  QAction* item = Window->MenuAction(QStringLiteral("MenuItemImageConverter"));
  ASSERT_NE(item, nullptr);
  item->trigger();
  // The converter is found as a child of the window and is already visible, so trigger returned
  // without waiting for it to close.
  TImageConverter* converter = Window->findChild<TImageConverter*>();
  ASSERT_NE(converter, nullptr);
  EXPECT_TRUE(converter->isVisible());
  EXPECT_EQ(converter->windowTitle(), QStringLiteral("Image converter"));
  converter->close();
}

}  // namespace
