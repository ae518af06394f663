// The diagram's script state (which the library browser also draws its symbols with)
// keeps a viewed project's avatar scripts from hanging the window or reading files.
#include "Frames/Diagram/DiagramScript.h"

#include "Avatar/Avatar.h"
#include "Lua/LuaLibs/LuaLibDraw.h"
#include "Lua/LuaReadable.h"
#include "SampleLevel.h"
#include "common/TestSupport.h"

#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

const TUUID A("00000000-0000-0000-0000-00000000000a");

// An avatar whose source runs code while it is attached: a function called at once
// that does something, then gives a plain avatar.
std::string AvatarDoing(const std::string& code) {
  return "(function() " + code + " return {name = 'a', onDraw = function() end} end)()";
}

class DiagramScriptRestrictTest : public ::testing::Test {
protected:
  DiagramScriptRestrictTest() : Pool("ShowSubSystem") { Pool.Add(new TAvatar(TRect{0, 0, 50, 50}, A)); }
  TScopedServices Services;
  TAvatarPool Pool;
  TDraw Draw;
  TDiagramScript Script{&Pool, &Draw, RepositoryPackagePath(), TDiagramScript::TLimits{100'000'000, 30.0}};
};

// Finalizers run without hooks: an endless one would hang the window for good once the
// collector ran, so an avatar cannot set one.
TEST_F(DiagramScriptRestrictTest, AnAvatarCannotSetAFinalizer) {
  std::string message;
  EXPECT_FALSE(Script.Attach(
      A, AvatarDoing("setmetatable({}, {__gc = function() while true do end end}) collectgarbage()"), message));
  EXPECT_NE(message.find("finalizers (__gc) are not available outside a run"), std::string::npos) << message;
  EXPECT_TRUE(Script.Attach(A, AvatarDoing("setmetatable({}, {__index = {}}) collectgarbage()"), message)) << message;
}

// An avatar reads files only inside the project, library and Resources folders.
TEST_F(DiagramScriptRestrictTest, AnAvatarReadsFilesOnlyInsideTheReadableFolders) {
  QTemporaryDir project, outside;
  ASSERT_TRUE(project.isValid() && outside.isValid());
  for (const QString& path : {project.filePath("part.lua"), outside.filePath("part.lua")}) {
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("return 7");
  }
  TLuaReadableFolder readable(project.path());
  std::string message;
  EXPECT_TRUE(Script.Attach(A, AvatarDoing("assert(dofile('" + project.filePath("part.lua").toStdString() + "') == 7)"),
                            message))
      << message;
  const std::string calls[] = {
      "dofile('/etc/passwd')",
      "assert(loadfile('" + outside.filePath("part.lua").toStdString() + "'))",
      "dofile('" + project.path().toStdString() + "/../" + QFileInfo(outside.path()).fileName().toStdString() +
          "/part.lua')",
      "package.path = '" + outside.path().toStdString() + "/?.lua' require('part')",
  };
  for (const std::string& call : calls) {
    SCOPED_TRACE(call);
    EXPECT_FALSE(Script.Attach(A, AvatarDoing(call), message));
    EXPECT_NE(message.find("outside a run, scripts read only inside the project, library and Resources folders"),
              std::string::npos)
        << message;
  }
}

// One call of Lua's matcher raises no hook event, where the step limit is counted: a
// pattern that would backtrack for minutes ends after a bounded number of matching
// steps.
TEST_F(DiagramScriptRestrictTest, AnAvatarCannotKeepThePatternMatcherBusy) {
  std::string message;
  EXPECT_FALSE(Script.Attach(A, AvatarDoing("(('a'):rep(200000)):find('a*a*a*a*b')"), message));
  EXPECT_NE(message.find("string.find: the pattern backtracks too long"), std::string::npos) << message;
  EXPECT_TRUE(Script.Attach(A, AvatarDoing("assert(('name = x'):match('^(%w+)%s*=%s*(.-)%s*$') == 'name')"), message))
      << message;
}

}  // namespace
