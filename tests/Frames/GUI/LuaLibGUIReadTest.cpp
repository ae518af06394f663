// gui.loadFromFile in a state that runs a project's or library's text outside a run (a
// generic block's dialog script): it reads forms only inside the readable folders.
#include "Frames/GUI/LuaLibGUI.h"

#include "Frames/GUI/GUIFrm.h"
#include "Lua/Lua.h"
#include "Lua/LuaError.h"
#include "Lua/LuaReadable.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>
#include <lua.hpp>

#include <string>

namespace {

const char* const Form = "object ScrollBox: TScrollBox\n  object ok: TButton\n    Caption = 'OK'\n  end\nend\n";

// The answer of gui.loadFromFile(path) inside pcall: "true", or "E:" and the error.
std::string LoadFromFile(TLua& lua, const QString& path) {
  const std::string chunk = "local ok, r = pcall(gui.loadFromFile, '" + path.toStdString() +
                            "') if ok then return tostring(r) end return 'E:' .. tostring(r)";
  LuaDoString(lua.State(), chunk, 1);
  std::string text = lua_tostring(lua.State(), -1);
  lua_pop(lua.State(), 1);
  return text;
}

// A block's dialog script outside a run reads form files only inside the project,
// library and Resources folders; a run's state reads them anywhere.
TEST(LuaLibGUIRead, LoadFromFileReadsOnlyInsideTheReadableFoldersOutsideARun) {
  QTemporaryDir project, outside;
  ASSERT_TRUE(project.isValid() && outside.isValid());
  for (const QString& path : {project.filePath("form.dfm"), outside.filePath("form.dfm")}) {
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(Form);
  }
  ASSERT_TRUE(QFile::link(outside.filePath("form.dfm"), project.filePath("link.dfm")));
  TLuaReadableFolder readable(project.path());
  TFrameGUI frame;
  TLua block(QStringLiteral("block"), std::string(), TLua::MaskRestricted);
  block.Sandbox(10'000'000, 64 << 20);
  block.AddLibrary(new TLuaLibGUI, true);
  TLuaLibGUI::SwapGUI(block.State(), &frame);
  EXPECT_EQ(LoadFromFile(block, project.filePath("form.dfm")), "true");
  for (const QString& path : {outside.filePath("form.dfm"), project.filePath("link.dfm"),
                              project.path() + "/../" + QDir(outside.path()).dirName() + "/form.dfm"}) {
    SCOPED_TRACE(path.toStdString());
    const std::string answer = LoadFromFile(block, path);
    EXPECT_NE(answer.find("cannot read '" + path.toStdString() + "': outside a run"), std::string::npos) << answer;
  }
  TFrameGUI runFrame;
  TLua run(QStringLiteral("run"), std::string(), TLua::MaskAll);
  run.AddLibrary(new TLuaLibGUI, true);
  TLuaLibGUI::SwapGUI(run.State(), &runFrame);
  EXPECT_EQ(LoadFromFile(run, outside.filePath("form.dfm")), "true");
}

}  // namespace
