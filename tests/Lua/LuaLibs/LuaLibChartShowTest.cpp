// The chartShow and tableShow libraries against recording receivers: argument counts with
// their exact texts, the id check, and what reaches the receiver.
#include "Lua/Lua.h"
#include "Lua/LuaLibs/LuaLibChartShow.h"
#include "Lua/LuaLibs/LuaLibTableShow.h"
#include "Lua/LuaLibs/ShowSinks.h"
#include "common/TestSupport.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace {

// Records each call as a word, with the stack size the receiver saw.
struct TRecorder final : TChartShowSink, TTableShowSink {
  std::string Log;
  void Start() override { Log += "start "; }
  void Stop() override { Log += "stop "; }
  void Set(lua_State* L) override { Log += "set" + std::to_string(lua_gettop(L)) + " "; }
  void Add(lua_State* L) override {
    // The id is gone: the first value is what the script passed second.
    Log += "add" + std::to_string(lua_gettop(L)) + (lua_gettop(L) ? ":" + std::string(luaL_typename(L, 1)) : "") + " ";
  }
  void Clear() override { Log += "clear "; }
  void Reset() override { Log += "reset "; }
};

class ShowLibrariesTest : public ::testing::Test {
protected:
  ShowLibrariesTest() : lua("Show test", "", TLua::MaskAll) {
    lua.AddLibrary(new TLuaLibChartShow, true);
    lua.AddLibrary(new TLuaLibTableShow, true);
    ChartId = ShowSinks::Register(std::static_pointer_cast<TChartShowSink>(Recorder));
    TableId = ShowSinks::Register(std::static_pointer_cast<TTableShowSink>(Recorder));
    Run("chartShow = require 'chartShow' tableShow = require 'tableShow' "
        "function err(f, ...) local ok, e = pcall(f, ...) if ok then return 'no error' end "
        "return (tostring(e):gsub('^%[string \".-\"%]:%d+: ', '')) end "
        "C = " + std::to_string(ChartId) + " T = " + std::to_string(TableId) + " return 0");
  }
  ~ShowLibrariesTest() override {
    ShowSinks::Unregister(ChartId);
    ShowSinks::Unregister(TableId);
  }
  std::string Run(const std::string& chunk) {
    lua.RunScript(chunk, 1);
    lua_State* L = lua.State();
    const std::string result = lua_isnil(L, -1) ? "nil" : luaL_tolstring(L, -1, nullptr);
    lua_settop(L, 0);
    return result;
  }

  TScopedServices services;
  TLua lua;
  std::shared_ptr<TRecorder> Recorder = std::make_shared<TRecorder>();
  std::int64_t ChartId = 0;
  std::int64_t TableId = 0;
};

}  // namespace

TEST_F(ShowLibrariesTest, EveryFunctionReachesItsReceiverWithoutTheId) {
  Run("chartShow.start(C) chartShow.add(C, 1, {2}) chartShow.set(C, 5) chartShow.clear(C, 1, 2) "
      "chartShow.reset(C) chartShow.stop(C) tableShow.start(T) tableShow.add(T, true, 2, 3) tableShow.stop(T) "
      "return 0");
  EXPECT_EQ(Recorder->Log, "start add2:number set1 clear reset stop start add3:boolean stop ");
}

TEST_F(ShowLibrariesTest, ArgumentCountsGiveTheErrorsWithEmptyParentheses) {
  const struct {
    const char* Call;
    const char* Message;
  } cases[] = {
      {"chartShow.start, C, 1", "Got 2 arguments expected 1 ()"},
      {"chartShow.stop", "Got 0 arguments expected 1 ()"},
      {"chartShow.add", "Got 0 arguments expected 1 to 254 ()"},
      {"chartShow.set, C, table.unpack(big)", "Got 301 arguments expected 1 to 254 ()"},
      {"chartShow.add, C, table.unpack(big)", "Got 301 arguments expected 1 to 254 ()"},
      {"tableShow.start, T, 2", "Got 2 arguments expected 1 ()"},
      {"tableShow.add, T, table.unpack(big)", "Got 301 arguments expected 1 to 254 ()"},
  };
  Run("big = {} for i = 1, 300 do big[i] = i end return 0");
  for (const auto& c : cases) EXPECT_EQ(Run(std::string("return err(") + c.Call + ")"), c.Message) << c.Call;
  // 253 values after the id are still taken; clear ignores its extra values.
  EXPECT_EQ(Run("local v = {} for i = 1, 253 do v[i] = i end chartShow.add(C, table.unpack(v)) "
                "return err(chartShow.clear, C, 1, 2, 3)"),
            "no error");
  EXPECT_NE(Recorder->Log.find("add253:number clear"), std::string::npos);
}

// An id is an opaque number from the registry: any other number, a float without an
// integer value, or the id of the other kind is refused, and nothing reaches a receiver.
TEST_F(ShowLibrariesTest, OnlyRegisteredIdsOfTheRightKindAreAccepted) {
  EXPECT_EQ(Run("return err(chartShow.add, T, 1)"), "chartShow: no chart block has the id " + std::to_string(TableId));
  EXPECT_EQ(Run("return err(tableShow.add, C, 1)"),
            "tableShow: no table-show block has the id " + std::to_string(ChartId));
  EXPECT_EQ(Run("return err(chartShow.start, 12345)"), "chartShow: no chart block has the id 12345");
  EXPECT_NE(Run("return err(chartShow.start, 1.5)").find("number has no integer representation"), std::string::npos);
  EXPECT_EQ(Recorder->Log, "");
  // A receiver that went away takes its id with it.
  ShowSinks::Unregister(ChartId);
  EXPECT_EQ(Run("return err(chartShow.stop, C)"), "chartShow: no chart block has the id " + std::to_string(ChartId));
}

TEST_F(ShowLibrariesTest, LibrariesIntroduceThemselves) {
  const std::string chart = Run("return chartShow:introduce()");
  for (const char* name : {"start()", "stop()", "set()", "add()", "clear()", "reset()"})
    EXPECT_NE(chart.find(name), std::string::npos) << name << " in " << chart;
  const std::string table = Run("return tableShow:introduce()");
  EXPECT_NE(table.find("add()"), std::string::npos) << table;
  EXPECT_EQ(table.find("reset()"), std::string::npos) << table;
}
