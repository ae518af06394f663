// gui.add in a state that runs a project's or library's text outside a run (a library
// preview, a block window's open script, the settings pages): the controls count against
// a number and a memory estimate, and an endless loop stops with a clear error at once.
#include "Frames/GUI/LuaLibGUI.h"

#include "Frames/GUI/GUIFrm.h"
#include "Lua/Lua.h"
#include "Lua/LuaError.h"
#include "common/CpuClock.h"

#include <QCoreApplication>
#include <QElapsedTimer>

#include <gtest/gtest.h>

#include <string>

namespace {

struct TCase {
  const char* Name;
  const char* Script;
  const char* Error;
};

TEST(LuaLibGUILimits, EndlessAddLoopsStopAtTheControlLimits) {
  const TCase cases[] = {
      {"labels", "local i = 0 while true do i = i + 1 gui.add('Label', 'l' .. i, 'x') end",
       "control limit reached: a script may add at most 1000 controls outside a run"},
      {"unnamed", "while true do gui.add('Button') end",
       "control limit reached: a script may add at most 1000 controls outside a run"},
      {"big texts", "local t = string.rep('x', 1000000) local i = 0 while true do i = i + 1 gui.add('Timer', 't' .. i, t) end",
       "control memory limit reached: the controls of a script may take at most 64 MB outside a run"},
      {"caught", "local i = 0 while true do i = i + 1 pcall(gui.add, 'Edit', 'e' .. i) end",
       "instruction limit reached"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    TFrameGUI frame;
    TLua lua(QStringLiteral("preview"), std::string(), TLua::MaskRestricted);
    lua.Sandbox(20'000'000, 64 << 20);
    lua.AddLibrary(new TLuaLibGUI, true);
    TLuaLibGUI::SwapGUI(lua.State(), &frame);
    QElapsedTimer clock;
    clock.start();
    std::string error;
    try {
      lua.RunScript(c.Script, 0);
    } catch (const TLuaError& e) {
      error = std::string(e.what()) + " | " + e.RawMessage();
    }
    EXPECT_NE(error.find(c.Error), std::string::npos) << error;
    EXPECT_LE(frame.ComponentCount(), 1000u);
    EXPECT_LT(clock.elapsed(), 60000 * SanitizerSlowdown);
    TLuaLibGUI::SwapGUI(lua.State(), nullptr);
  }
}

// Removed controls give their share back; a run's state has no such limit.
TEST(LuaLibGUILimits, RemovedControlsFreeTheirShareAndRunsAreNotLimited) {
  TFrameGUI frame;
  TLua lua(QStringLiteral("preview"), std::string(), TLua::MaskRestricted);
  lua.Sandbox(50'000'000, 64 << 20);
  lua.AddLibrary(new TLuaLibGUI, true);
  TLuaLibGUI::SwapGUI(lua.State(), &frame);
  // Each timer is charged for the text it was given (2 MB), 25 of them fill most of the
  // 64 MB.
  const std::string fill =
      "local t = string.rep('x', 1000000) for i = 1, 25 do gui.add('Timer', 't' .. i, t) end";
  lua.RunScript(fill, 0);
  std::string error;
  try {
    lua.RunScript("local t = string.rep('y', 1000000) for i = 1, 25 do gui.add('Timer', 'u' .. i, t) end", 0);
  } catch (const TLuaError& e) {
    error = e.what();
  }
  EXPECT_NE(error.find("control memory limit reached"), std::string::npos) << error;
  lua.RunScript("gui.remove('*')", 0);
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  lua.RunScript(fill, 0);
  EXPECT_EQ(frame.ComponentCount(), 25u);
  TLuaLibGUI::SwapGUI(lua.State(), nullptr);

  TFrameGUI runFrame;
  TLua run(QStringLiteral("run"), std::string(), TLua::MaskAll);
  run.AddLibrary(new TLuaLibGUI, true);
  TLuaLibGUI::SwapGUI(run.State(), &runFrame);
  run.RunScript("for i = 1, 1100 do gui.add('Label', 'l' .. i, 'x') end", 0);
  EXPECT_GE(runFrame.ComponentCount(), 1100u);
  TLuaLibGUI::SwapGUI(run.State(), nullptr);
}

}  // namespace
