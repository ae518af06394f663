// The Lua state: standard-library masks, print, item slots, the trace, the watchdog,
// host exceptions through the trampoline, and expression evaluation.
#include "Lua/Lua.h"

#include "Core/Error.h"
#include "Lua/LuaError.h"
#include "Lua/LuaLibrary.h"
#include "common/TestSupport.h"

#include <QFile>
#include <QStringList>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <memory>
#include <thread>
#include <limits>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

std::set<std::string> Globals(lua_State* L) {
  std::set<std::string> names;
  lua_rawgeti(L, LUA_REGISTRYINDEX, LUA_RIDX_GLOBALS);
  lua_pushnil(L);
  while (lua_next(L, -2)) {
    lua_pop(L, 1);
    if (lua_type(L, -1) == LUA_TSTRING) names.insert(lua_tostring(L, -1));
  }
  lua_pop(L, 1);
  return names;
}

const std::set<std::string> BaseGlobals = {
    "_G", "_VERSION", "assert", "collectgarbage", "dofile", "error", "getmetatable", "ipairs", "load", "loadfile",
    "next", "pairs", "pcall", "print", "rawequal", "rawget", "rawlen", "rawset", "select", "setmetatable",
    "tonumber", "tostring", "type", "xpcall"};

TEST(LuaState, MasksOpenExactlyTheirLibraries) {
  const char* const libraries[] = {"_G", "package", "coroutine", "table", "io", "os",
                                   "string", "math", "utf8", "debug", "bit32"};
  auto expected = [&](unsigned mask) {
    std::set<std::string> names;
    for (int bit = 0; bit < 11; ++bit) {
      if (!(mask & (1u << bit))) continue;
      if (bit == 0)
        names.insert(BaseGlobals.begin(), BaseGlobals.end());
      else
        names.insert(libraries[bit]);
      if (bit == 1) names.insert("require");
    }
    return names;
  };
  std::vector<unsigned> masks = {0xFFFF, 0x5CF, 0x488, 0, 0xF800};
  for (int bit = 0; bit < 11; ++bit) masks.push_back(1u << bit);
  for (unsigned mask : masks) {
    TLua lua("Mask", "", mask);
    EXPECT_EQ(Globals(lua.State()), expected(mask)) << std::hex << mask;
  }
  // The named masks in words.
  const auto restricted = Globals(TLua("R", "", TLua::MaskRestricted).State());
  EXPECT_FALSE(restricted.count("io") || restricted.count("os") || restricted.count("debug"));
  EXPECT_TRUE(restricted.count("bit32") && restricted.count("string") && restricted.count("utf8"));
  EXPECT_EQ(Globals(TLua("E", "", TLua::MaskEvaluate).State()),
            (std::set<std::string>{"table", "math", "bit32"}));
}

// A state whose libraries open on first use gives scripts the same libraries, reached
// every way a script reaches them; only a raw look at _G shows what is not open yet.
TEST(LuaState, LibrariesOpenedOnFirstUseAnswerEveryWayOfReachingThem) {
  const struct {
    const char* Case;
    const char* Script;
    const char* Result;
  } cases[] = {
      {"a global", "return math.floor(2.5) .. ',' .. table.concat({1, 2}, '-')", "2,1-2"},
      {"a method of a string first", "return ('x'):rep(3) .. string.upper('a')", "xxxA"},
      {"require", "local s = require('string'); return tostring(s == string) .. tostring(package.loaded.math == math)",
       "truetrue"},
      {"package.loaded", "return tostring(package.loaded.utf8 == utf8) .. tostring(next(package.preload))",
       "truenil"},
      {"package.loaded shows no metatable", "return tostring(getmetatable(package.loaded))", "nil"},
      {"coroutines with their guard", "local co = coroutine.create(function(a) return a + 1 end); "
                                      "return select(2, coroutine.resume(co, 1))", "2"},
      {"_G shows no metatable", "return tostring(getmetatable(_G))", "nil"},
      {"a string shows the string library", "return tostring(getmetatable('').__index == string)", "true"},
      {"an own metatable on _G", "setmetatable(_G, {__index = function(_, k) return 'own ' .. k end}); "
                                 "return math.pi > 3 and xyz", "own xyz"},
      {"not open before use", "return tostring(rawget(_G, 'math')) .. ',' .. tostring(rawget(_G, 'table'))",
       "nil,nil"},
      {"unknown names stay nil", "return tostring(nothing) .. tostring(io) .. tostring(os)", "nilnilnil"},
  };
  for (const auto& c : cases) {
    TLua lua("Lazy", c.Script, TLua::MaskRestricted, TLua::TOpening::OnFirstUse);
    ASSERT_EQ(lua.Run(1), 1) << c.Case;
    EXPECT_STREQ(lua_tostring(lua.State(), -1), c.Result) << c.Case;
  }
  // Once every library is open, _G is as an eagerly opened state's.
  TLua lua("Lazy", "local _ = coroutine, table, string, math, utf8, bit32", TLua::MaskRestricted,
           TLua::TOpening::OnFirstUse);
  lua.Run(0);
  EXPECT_EQ(Globals(lua.State()), Globals(TLua("Eager", "", TLua::MaskRestricted).State()));
  lua_rawgeti(lua.State(), LUA_REGISTRYINDEX, LUA_RIDX_GLOBALS);
  EXPECT_FALSE(lua_getmetatable(lua.State(), -1));
  // A mask without them has nothing pending.
  TLua evaluate("Lazy", "return math.max(1, 2)", TLua::MaskEvaluate, TLua::TOpening::OnFirstUse);
  ASSERT_EQ(evaluate.Run(1), 1);
  EXPECT_EQ(lua_tointeger(evaluate.State(), -1), 2);
}

namespace {

// What a script reads of the package library, in one line.
const char* const PackageDescription =
    "return table.concat({package.path, package.cpath, package.config, #package.searchers, type(package.loadlib), "
    "type(package.searchpath), type(require), tostring(package.loaded.package == package), "
    "tostring(package.preload == package.loaded.package.preload)}, '|')";

int OpenPreloaded(lua_State* L) {
  lua_newtable(L);
  lua_pushliteral(L, "preloaded");
  lua_setfield(L, -2, "name");
  return 1;
}

// Preloads module "pre" (as the script libraries do).
class TPreloadLibrary : public TLuaLibrary {
public:
  void Open(lua_State* L) override { LuaLibPreloadFunction(L, "pre", &LuaTrampoline<OpenPreloaded>); }
};

}  // namespace

// In a state whose libraries open on first use, package (and its global require) wait
// too: a script that names either, or any other library, finds package as an eagerly
// opened state has it, restricted or not and sandboxed or not; the host's paths and
// preloads meanwhile reach it as if it were open.
TEST(LuaState, PackageOpensOnFirstUseAsAnEagerStateHasIt) {
  for (const unsigned mask : {unsigned(TLua::MaskRestricted), unsigned(TLua::MaskAll)}) {
    for (const bool sandboxed : {false, true}) {
      SCOPED_TRACE(std::to_string(mask) + (sandboxed ? " sandboxed" : ""));
      const auto describe = [&](TLua& lua) {
        if (sandboxed) lua.Sandbox(1'000'000, 8 << 20);
        EXPECT_EQ(lua.Run(1), 1);
        return std::string(lua_tostring(lua.State(), -1));
      };
      TLua eager("Eager", PackageDescription, mask);
      const std::string expected = describe(eager);
      EXPECT_TRUE(expected.ends_with("|function|true|true")) << expected;  // require, loaded and preload
      // Reached first through package, through require, or through another library.
      for (const char* first : {"", "local _ = require ", "local _ = string "}) {
        TLua lazy("Lazy", std::string(first) + PackageDescription, mask, TLua::TOpening::OnFirstUse);
        EXPECT_EQ(describe(lazy), expected) << first;
      }
      // The host's view while it waits.
      TLua waiting("Lazy", "", mask, TLua::TOpening::OnFirstUse);
      if (sandboxed) waiting.Sandbox(1'000'000, 8 << 20);
      EXPECT_EQ(LuaGetPackagePath(waiting.State()), LuaGetPackagePath(eager.State()));
      EXPECT_EQ(LuaGetPackageCPath(waiting.State()), LuaGetPackageCPath(eager.State()));
    }
  }
  const struct {
    const char* Case;
    const char* Script;
    const char* Result;
  } cases[] = {
      {"not open before use", "return tostring(rawget(_G, 'package')) .. tostring(rawget(_G, 'require'))", "nilnil"},
      {"require opens it", "local r = require; return type(r) .. type(rawget(_G, 'package')) .. tostring(r == require)",
       "functiontabletrue"},
      {"another library opens it", "local _ = math; return type(rawget(_G, 'package')) .. type(rawget(_G, 'require'))",
       "tablefunction"},
      {"a host preload waits in it", "local before = rawget(_G, 'package'); return tostring(before) .. ' ' .. "
                                     "require('pre').name .. ' ' .. tostring(package.loaded.pre ~= nil)",
       "nil preloaded true"},
      {"an own require", "require = 5; return tostring(require) .. type(rawget(_G, 'package'))", "5nil"},
      {"an own require stays", "require = 5; local _ = math; return tostring(require) .. type(package.loaded)",
       "5table"},
      {"an own package stays", "package = 5; local _ = math; return tostring(package) .. type(require)",
       "5function"},
      {"a failing require names the preload", "return select(2, pcall(require, 'none')):match('no field [^\\n]*')",
       "no field package.preload['none']"},
  };
  for (const auto& c : cases) {
    TLua lua("Lazy", c.Script, TLua::MaskRestricted, TLua::TOpening::OnFirstUse);
    lua.AddLibrary(new TPreloadLibrary, true);
    ASSERT_EQ(lua.Run(1), 1) << c.Case;
    EXPECT_STREQ(lua_tostring(lua.State(), -1), c.Result) << c.Case;
  }
  // The host sets the path of a package that waits: the script finds it.
  TLua lua("Lazy", "return package.path", TLua::MaskRestricted, TLua::TOpening::OnFirstUse);
  lua.SetPackagePath("/nowhere/?.lua");
  ASSERT_EQ(lua.Run(1), 1);
  EXPECT_STREQ(lua_tostring(lua.State(), -1), "/nowhere/?.lua");
}

namespace {

int OpenTrampolined(lua_State* L) {
  lua_newtable(L);
  lua_pushliteral(L, "trampolined");
  lua_setfield(L, -2, "name");
  return 1;
}

// Preloads of every kind a library may add: through the trampoline, plain, a stand-in
// for a library this build lacks, and one name given twice (the later one counts).
class TPreloadKindsLibrary : public TLuaLibrary {
public:
  explicit TPreloadKindsLibrary(bool reversed) : FReversed(reversed) {}
  void Open(lua_State* L) override {
    if (FReversed) TLuaLibUnavailable("absent").Open(L);
    LuaLibPreload(L, "viaTrampoline", &OpenTrampolined);
    LuaLibPreloadFunction(L, "pre", &LuaTrampoline<OpenPreloaded>);
    LuaLibPreloadFunction(L, "twice", &LuaTrampoline<OpenPreloaded>);
    LuaLibPreload(L, "twice", &OpenTrampolined);
    if (!FReversed) TLuaLibUnavailable("absent").Open(L);
  }

private:
  bool FReversed;
};

}  // namespace

// A state whose package library waits holds no preload table: the preloads the host
// adds meanwhile wait outside the state and reach package.preload when it opens, where
// a script finds the names and values an eagerly opened state has.
TEST(LuaState, PreloadsWaitForPackageAndReachItAsAnEagerStateHasThem) {
  const std::string script =
      "local names = {} for name, value in pairs(package.preload) do names[#names + 1] = name .. ':' .. type(value) end "
      "table.sort(names) return table.concat(names, ' ') .. ' | ' .. require('viaTrampoline').name .. ' ' .. require('pre').name .. "
      "' ' .. require('twice').name .. ' | ' .. select(2, pcall(require, 'absent'))";
  for (const bool reversed : {false, true}) {
    SCOPED_TRACE(reversed ? "reversed" : "in order");
    TLua eager("Eager", script, TLua::MaskRestricted);
    eager.AddLibrary(new TPreloadKindsLibrary(reversed), true);
    ASSERT_EQ(eager.Run(1), 1);
    const std::string expected = lua_tostring(eager.State(), -1);
    EXPECT_NE(expected.find("absent:function pre:function twice:function viaTrampoline:function | trampolined preloaded trampolined | Library 'absent' is not available in this build"),
              std::string::npos)
        << expected;
    // Two lazy states given the same preloads share their waiting list; each fills its
    // own table.
    for (int i = 0; i < 2; ++i) {
      TLua lazy("Lazy", script, TLua::MaskRestricted, TLua::TOpening::OnFirstUse);
      lazy.AddLibrary(new TPreloadKindsLibrary(reversed), true);
      lua_State* L = lazy.State();
      EXPECT_EQ(lua_getfield(L, LUA_REGISTRYINDEX, LUA_PRELOAD_TABLE), LUA_TNIL);
      lua_pop(L, 1);
      ASSERT_EQ(lazy.Run(1), 1);
      EXPECT_EQ(std::string(lua_tostring(L, -1)), expected);
    }
  }
  // Preloads added once package is open go straight into its table.
  TLua lazy("Lazy", "return require('pre').name .. ' ' .. require('twice').name", TLua::MaskRestricted,
            TLua::TOpening::OnFirstUse);
  lazy.SetPackagePath("/nowhere/?.lua");
  lazy.AddLibrary(new TPreloadKindsLibrary(false), true);
  ASSERT_EQ(lazy.Run(1), 1);
  EXPECT_STREQ(lua_tostring(lazy.State(), -1), "preloaded trampolined");
}

// A state of the pool holds no garbage after its script's first run: the thousands of a
// project each keep only what their script left.
TEST(LuaState, AStateOfThePoolCollectsItsGarbageAfterItsFirstRun) {
  TLua lua("Pool", "local t = {} for i = 1, 5000 do t[i] = {i} end t = nil kept = {1, 2, 3}",
           TLua::MaskRestricted, TLua::TOpening::OnFirstUse);
  lua.Run(0);
  lua_State* L = lua.State();
  const int after = lua_gc(L, LUA_GCCOUNT, 0);
  lua_gc(L, LUA_GCCOLLECT, 0);
  EXPECT_LE(after, lua_gc(L, LUA_GCCOUNT, 0) + 1);  // KiB: nothing was left to collect
  EXPECT_LT(after, 64);  // the 5,000 tables are gone
  lua_getglobal(L, "kept");
  EXPECT_EQ(luaL_len(L, -1), 3);
}

// A chunk that has run is garbage unless the script keeps it: the hook's cache of
// function sources must not keep it alive. Each case notes the chunk in a table of weak
// keys; the chunk of the last case keeps itself in a global and must stay.
TEST(LuaState, AChunkThatHasRunIsNotKeptByTheState) {
  const std::string note = "local f = debug.getinfo(1, 'f').func\nnoted = setmetatable({}, {__mode = 'k'})\nnoted[f] = true\n";
  struct TCase {
    const char* Name;
    TLua::TOpening Opening;
    bool ByDoString;
    const char* Tail;
    bool Kept;
  };
  const TCase cases[] = {
      {"run, pool state", TLua::TOpening::OnFirstUse, false, "", false},
      {"run, own state", TLua::TOpening::AtOnce, false, "", false},
      {"DoString", TLua::TOpening::AtOnce, true, "", false},
      {"run, chunk kept by the script", TLua::TOpening::OnFirstUse, false, "keep = f\n", true},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    const std::string script = note + c.Tail + "local function later() return 1 end\nlater()\n";
    TLua lua("Chunk", c.ByDoString ? std::string() : script, TLua::MaskAll, c.Opening);
    if (c.ByDoString) {
      lua.Run(0);  // the hook is in place from the first run on
      lua.DoString(script);
    } else
      lua.Run(0);
    lua_State* L = lua.State();
    lua_gc(L, LUA_GCCOLLECT, 0);
    lua_getglobal(L, "noted");
    lua_pushnil(L);
    const bool kept = lua_next(L, -2) != 0;
    lua_settop(L, 0);
    EXPECT_EQ(kept, c.Kept);
    // The trace still names the chunk's lines, and later runs trace as before.
    const auto ran = lua.Trace().NewestFirst();
    EXPECT_TRUE(std::any_of(ran.begin(), ran.end(), [&](const auto& line) {
      return line.Line == 1 && line.Source == script.substr(0, 79);
    }));
    lua.DoString("function g()\n  return 1\nend");
    lua.RunScript("g()", 0);
    const auto lines = lua.Trace().NewestFirst();
    ASSERT_GE(lines.size(), 2u);
    EXPECT_EQ(lines[0].Line, 2);
    EXPECT_EQ(lines[0].Source, "function g()\n  return 1\nend");
    EXPECT_EQ(lines[1].Source, "g()");
  }
}

// A script library that counts its openings and sets the global (or math field) it is
// named after; "fail" raises from Open.
class TFirstUseLibrary : public TLuaLibrary {
public:
  TFirstUseLibrary(const char* parent, const char* name, int& opened) : FParent(parent), FName(name), FOpened(opened) {}
  void Open(lua_State* L) override {
    ++FOpened;
    if (std::string(FName) == "fail") throw TError("Lua\\Test", 1, std::string("cannot open fail"));
    lua_newtable(L);
    lua_pushstring(L, FName);
    lua_setfield(L, -2, "name");
    if (FParent) {
      lua_getglobal(L, FParent);
      lua_pushvalue(L, -2);
      lua_setfield(L, -2, FName);
      lua_pop(L, 2);
    } else {
      lua_setglobal(L, FName);
    }
  }

private:
  const char* FParent;
  const char* FName;
  int& FOpened;
};

// A script library added for first use opens when a script first reaches its global
// (or the standard library it adds to), never before, and scripts see it as if it had
// opened at once; a state that opens everything at once opens it at once.
TEST(LuaState, ScriptLibrariesForFirstUseOpenWhenTheirGlobalIsReached) {
  const struct {
    const char* Case;
    const char* Script;
    const char* Result;  // null: the run fails with this text in Error
    int DemoOpened, ExtraOpened;
    const char* Error;
  } cases[] = {
      {"unused", "return 'none'", "none", 0, 0, nullptr},
      {"the global", "return demo.name .. tostring(rawget(_G, 'demo') == demo)", "demotrue", 1, 0, nullptr},
      {"twice", "local a = demo; return tostring(a == demo)", "true", 1, 0, nullptr},
      {"not before use", "return tostring(rawget(_G, 'demo'))", "nil", 0, 0, nullptr},
      {"the standard library it adds to", "return math.extra.name .. math.floor(1.5)", "extra1", 0, 1, nullptr},
      {"require of that library", "return require('math').extra.name", "extra", 0, 1, nullptr},
      {"require does not find a global", "return tostring(pcall(require, 'demo'))", "false", 0, 0, nullptr},
      {"package.loaded does not show it", "return tostring(package.loaded.demo)", "nil", 0, 0, nullptr},
      {"an own metatable on _G opens all", "setmetatable(_G, {}); return tostring(rawget(_G, 'demo') ~= nil)",
       "true", 1, 1, nullptr},
      {"an own global of that name", "demo = 5; return demo", "5", 0, 0, nullptr},
      {"an Open that fails", "return fail", nullptr, 0, 0, "cannot open fail"},
  };
  for (const auto& c : cases) {
    int demo = 0, extra = 0, failed = 0;
    TLua lua("Deferred", c.Script, TLua::MaskRestricted, TLua::TOpening::OnFirstUse);
    lua.AddLibrary(new TFirstUseLibrary(nullptr, "demo", demo), true, "demo");
    lua.AddLibrary(new TFirstUseLibrary("math", "extra", extra), true, "math");
    if (std::string(c.Case).find("fails") != std::string::npos)
      lua.AddLibrary(new TFirstUseLibrary(nullptr, "fail", failed), true, "fail");
    if (c.Result) {
      ASSERT_EQ(lua.Run(1), 1) << c.Case;
      EXPECT_STREQ(lua_tostring(lua.State(), -1), c.Result) << c.Case;
    } else {
      try {
        lua.Run(0);
        ADD_FAILURE() << c.Case;
      } catch (const TError& e) {  // the library's own error reaches the caller unchanged
        EXPECT_NE(e.Message().find(c.Error), std::string::npos) << c.Case << ": " << e.Message();
      }
    }
    EXPECT_EQ(demo, c.DemoOpened) << c.Case;
    EXPECT_EQ(extra, c.ExtraOpened) << c.Case;
  }
  // Once everything waiting is open, _G carries no metatable any more.
  int demo = 0, extra = 0;
  TLua all("Deferred", "local _ = coroutine, table, string, math, utf8, bit32, demo", TLua::MaskRestricted,
           TLua::TOpening::OnFirstUse);
  all.AddLibrary(new TFirstUseLibrary(nullptr, "demo", demo), true, "demo");
  all.AddLibrary(new TFirstUseLibrary("math", "extra", extra), true, "math");
  all.Run(0);
  EXPECT_EQ(demo + extra, 2);
  lua_rawgeti(all.State(), LUA_REGISTRYINDEX, LUA_RIDX_GLOBALS);
  EXPECT_FALSE(lua_getmetatable(all.State(), -1));
  // A state that opens at once opens such a library at once.
  int eager = 0;
  TLua atOnce("Eager", "", TLua::MaskRestricted);
  atOnce.AddLibrary(new TFirstUseLibrary(nullptr, "demo", eager), true, "demo");
  EXPECT_EQ(eager, 1);
}

// The states that open on first use share a pool for their memory: objects of every
// size that grow, shrink and move between size classes keep their contents, in states
// on several threads at once, and states made after others closed work the same.
TEST(LuaState, StatesOfThePoolKeepTheirDataThroughGrowingAndShrinking) {
  const char* script = R"(
    local parts, check = {}, 0
    for n = 1, 1500, 7 do parts[#parts + 1] = string.rep(string.char(65 + n % 26), n) end
    local t = {}
    for i = 1, 3000 do t[i] = i * 3 end            -- grows through every class
    for i = 3000, 11, -1 do t[i] = nil end         -- and shrinks at the next collection
    collectgarbage()
    for i = 1, 10 do check = check + t[i] end
    local h = {}
    for i = 1, 200 do h['k' .. i] = parts[i % #parts + 1] end
    for i = 1, 200, 2 do h['k' .. i] = nil end
    collectgarbage()
    for i = 2, 200, 2 do
      local v = h['k' .. i]
      if v ~= parts[i % #parts + 1] then return 'lost ' .. i end
    end
    for i, p in ipairs(parts) do
      local n = 1 + (i - 1) * 7
      if #p ~= n or p ~= string.rep(string.char(65 + n % 26), n) then return 'changed ' .. i end
    end
    return 'ok ' .. check
  )";
  for (int round = 0; round < 2; ++round) {
    std::vector<std::string> results(4);
    std::vector<std::thread> threads;
    for (int i = 0; i < 4; ++i)
      threads.emplace_back([&results, i, script] {
        for (int k = 0; k < 5; ++k) {
          TLua lua("Pool", script, TLua::MaskRestricted, TLua::TOpening::OnFirstUse);
          lua.Run(1);
          results[i] = lua_tostring(lua.State(), -1);
          if (results[i] != "ok 165") return;
        }
      });
    for (std::thread& t : threads) t.join();
    for (const std::string& r : results) EXPECT_EQ(r, "ok 165") << "round " << round;
  }
}

TEST(LuaState, StatesTakingTurnsOnOneThreadEachRunTheirOwnScript) {
  // Runs that follow each other on one thread share the converted text of the same
  // script; a run of another script, in between or after, loads exactly its own text.
  const std::string first = "local a = 1\r\nreturn 'first' .. a";
  const std::string second = "local b = 2\nreturn 'second' .. b";
  TLua one("One", first, TLua::MaskAll);
  TLua two("Two", second, TLua::MaskAll);
  TLua copy("Copy", std::string(first), TLua::MaskAll);
  TLua own("Own", "", TLua::MaskAll);
  for (int turn = 0; turn < 2; ++turn) {
    for (auto [lua, expected] : {std::pair{&one, "first1"}, std::pair{&two, "second2"}, std::pair{&copy, "first1"}}) {
      ASSERT_EQ(lua->Run(1), 1) << expected;
      EXPECT_STREQ(lua_tostring(lua->State(), -1), expected);
      lua_pop(lua->State(), 1);
    }
    ASSERT_EQ(own.RunScript(turn == 0 ? "return 'own' .. 0" : "return 'own' .. 1", 1), 1);
    EXPECT_EQ(std::string(lua_tostring(own.State(), -1)), "own" + std::to_string(turn));
    lua_pop(own.State(), 1);
  }
  // A line error names the line of the converted text.
  TLua faulty("Faulty", "local x = 1\r\n\r\nerror('here')", TLua::MaskAll);
  try {
    faulty.Run(0);
    ADD_FAILURE() << "no error";
  } catch (const TLuaError& e) {
    EXPECT_NE(e.Message().find("line 3"), std::string::npos) << e.Message();
  }
}

TEST(LuaState, StandardLibraryNamesInBitOrder) {
  EXPECT_EQ(TLua::StandardLibraryNames(), QStringList({"_G", "package", "coroutine", "table", "io", "os", "string",
                                                        "math", "utf8", "debug", "bit32"}));
}

TEST(LuaState, ModulePathsAreSetByTheProgram) {
  TLua lua("Paths", "", TLua::MaskAll);
  const std::string path = LuaGetPackagePath(lua.State());
  const std::string cpath = LuaGetPackageCPath(lua.State());
  EXPECT_NE(path.find("/lua/?.lua;"), std::string::npos);
  EXPECT_NE(path.find(";./?.lua;./?/init.lua;"), std::string::npos);
  EXPECT_TRUE(path.ends_with("/Resources/lua/?.lua")) << path;
  EXPECT_EQ(path.find('\\'), std::string::npos);
  EXPECT_TRUE(cpath.ends_with(";./?.so")) << cpath;
  lua.SetPackagePath("./?.lua");
  EXPECT_EQ(LuaGetPackagePath(lua.State()), "./?.lua");
  // Native code: a full state may load it; a state whose mask leaves out io, os or
  // debug may not.
  const struct {
    unsigned Mask;
    const char* Expected;
  } cases[] = {
      {TLua::MaskAll, "function 4 true"},
      {TLua::MaskRestricted, "nil 2 false"},
      {TLua::MaskAll & ~TLua::LibOS, "nil 2 false"},
      {TLua::MaskAll & ~TLua::LibDebug, "nil 2 false"},
  };
  for (const auto& c : cases) {
    TLua state("Native", "return type(package.loadlib) .. ' ' .. #package.searchers .. ' ' .. tostring(package.cpath ~= '')",
               c.Mask);
    ASSERT_EQ(state.Run(1), 1);
    EXPECT_STREQ(lua_tostring(state.State(), -1), c.Expected) << std::hex << c.Mask;
  }
  TLua restricted("Native", "return require('no_such_module')", TLua::MaskRestricted);
  try {
    restricted.Run(1);
    FAIL();
  } catch (const TLuaError& e) {
    EXPECT_EQ(e.Kind(), TLuaError::KindRequire);
    EXPECT_EQ(e.RawMessage().find(".so'"), std::string::npos) << e.RawMessage();  // no C library was looked for
  }
  // Without the package library both are empty.
  TLua bare("Bare", "", TLua::LibBase);
  EXPECT_EQ(LuaGetPackagePath(bare.State()), "");
  EXPECT_EQ(LuaGetPackageCPath(bare.State()), "");
}

// ----------------------------------------------------------------------------
// print

class TPrintRecorder : public TLua {
public:
  using TLua::TLua;
  std::vector<std::string> Pieces;

protected:
  void DoPrint(lua_State*, const char* text, size_t length) override { Pieces.emplace_back(text, length); }
};

TEST(LuaState, PrintDeliversEachPieceSeparately) {
  TPrintRecorder lua("Print", "print(1, 'a\\0b', nil, 2.5) print() print(setmetatable({}, {__tostring = function() return 'T' end}))",
                     TLua::MaskAll);
  lua.Run(0);
  EXPECT_EQ(lua.Pieces, (std::vector<std::string>{"1", "\t", std::string("a\0b", 3), "\t", "nil", "\t", "2.5", "\n",
                                                  "\n", "T", "\n"}));
}

TEST(LuaState, PrintGoesToTheConsoleByDefault) {
  TScopedServices services;
  TLua lua("Print", "print('x', 1)", TLua::MaskAll);
  lua.Run(0);
  EXPECT_EQ(services.Console.Printed, "x\t1\n");
}

TEST(LuaState, PrintRejectsANonStringFromToString) {
  TPrintRecorder lua("Print", "tostring = function() return {} end print(1)", TLua::MaskAll);
  try {
    lua.Run(0);
    FAIL();
  } catch (const TLuaError& e) {
    EXPECT_NE(e.RawMessage().find("'tostring' must return a string to 'print'"), std::string::npos);
  }
}

// ----------------------------------------------------------------------------
// Item slots and the host record

int CoroutineSlot(lua_State* L) {
  lua_pushinteger(L, reinterpret_cast<intptr_t>(LuaGetSlot(L, 12)));
  return 1;
}

class TRecordingRunner : public TLuaRunner {
public:
  void RunnerHook(lua_State*, lua_Debug*) override { ++Hooks; }
  void RunnerPrint(lua_State*, const char* text, size_t length) override { Printed.append(text, length); }
  int Hooks = 0;
  std::string Printed;
};

TEST(LuaState, ItemSlotsInAndOutOfRange) {
  TRecordingRunner runner;
  TLua lua("Slots", "", &runner, TLua::MaskAll);
  lua_State* L = lua.State();
  int objects[13];
  for (int slot = 0; slot <= 12; ++slot) EXPECT_EQ(LuaGetSlot(L, slot), nullptr);
  for (int slot = 0; slot <= 12; ++slot) LuaSetSlot(L, slot, &objects[slot]);
  for (int slot = 0; slot <= 12; ++slot) EXPECT_EQ(LuaGetSlot(L, slot), &objects[slot]) << slot;
  int other = 0;
  LuaSetSlot(L, 13, &other);
  LuaSetSlot(L, -1, &other);
  LuaSetSlot(L, -2, &other);
  EXPECT_EQ(LuaGetSlot(L, 13), nullptr);
  EXPECT_EQ(LuaGetSlot(L, -3), nullptr);
  EXPECT_EQ(LuaGetSlot(L, -2), &lua);
  EXPECT_EQ(LuaGetSlot(L, -1), static_cast<void*>(&runner));
  EXPECT_EQ(TLua::FromState(L), &lua);
  lua.SetSlot(12, &other);
  EXPECT_EQ(LuaGetSlot(L, 12), &other);

  // Coroutines see the same record.
  lua.Register<CoroutineSlot>("slot12");
  lua.DoString("result = coroutine.wrap(function() return slot12() end)()");
  lua_getglobal(L, "result");
  EXPECT_EQ(lua_tointeger(L, -1), reinterpret_cast<intptr_t>(&other));
  lua_pop(L, 1);

  // A state without user data, and a bare state.
  TLua plain("Plain", "", TLua::MaskAll);
  EXPECT_EQ(LuaGetSlot(plain.State(), -1), nullptr);
  lua_State* bare = LuaNewBareState();
  LuaSetSlot(bare, 0, &other);
  EXPECT_EQ(LuaGetSlot(bare, 0), nullptr);
  EXPECT_EQ(LuaGetSlot(bare, -2), nullptr);
  lua_close(bare);
}

TEST(LuaState, RunnerGetsPrintAndHookOnlyWhenRequested) {
  TRecordingRunner runner;
  TLua lua("Runner", "local x = 1\nx = x + 1\nprint('p', x)", &runner, TLua::MaskAll);
  lua.Run(0);
  EXPECT_EQ(runner.Printed, "p\t2\n");
  EXPECT_EQ(runner.Hooks, 0);
  lua.SetRequests(4);
  EXPECT_EQ(lua.Requests(), 4u);
  lua.Run(0);
  EXPECT_GT(runner.Hooks, 3);
  lua.ClearRequests(4);
  const int hooks = runner.Hooks;
  lua.Run(0);
  EXPECT_EQ(runner.Hooks, hooks);
}

// ----------------------------------------------------------------------------
// Libraries

class TCountingLibrary : public TLuaLibrary {
public:
  explicit TCountingLibrary(int* deleted) : FDeleted(deleted) {}
  ~TCountingLibrary() override { ++*FDeleted; }
  void Open(lua_State* L) override {
    lua_pushinteger(L, 42);
    lua_setglobal(L, "opened");
  }

private:
  int* FDeleted;
};

TEST(LuaState, OwnedLibrariesAreDeletedWithTheState) {
  int deleted = 0;
  TCountingLibrary kept(&deleted);
  {
    TLua lua("Libraries", "return opened", TLua::MaskAll);
    lua.AddLibrary(new TCountingLibrary(&deleted), true);
    lua.AddLibrary(&kept, false);
    EXPECT_EQ(lua.Run(1), 1);
    EXPECT_EQ(lua_tointeger(lua.State(), -1), 42);
  }
  EXPECT_EQ(deleted, 1);
}

// ----------------------------------------------------------------------------
// Running

TEST(LuaState, RunReturnsTheResultsItLeaves) {
  TLua lua("Run", "return 1, 2, 3", TLua::MaskAll);
  EXPECT_EQ(lua.Run(-1), 3);
  EXPECT_EQ(lua.Run(1), 1);
  EXPECT_EQ(lua.Run(0), 0);
  EXPECT_EQ(lua_gettop(lua.State()), 4);
  lua_settop(lua.State(), 0);
  EXPECT_EQ(lua.RunScript("x = 5\r\nreturn x", 1), 1);
  EXPECT_EQ(lua_tointeger(lua.State(), -1), 5);
  EXPECT_EQ(lua.Script(), "x = 5\r\nreturn x");
  lua_settop(lua.State(), 0);
  // Globals are shared between runs and chunks.
  lua.DoString("x = x * 2");
  EXPECT_EQ(LuaDoString(lua.State(), "return x", 1), 1);
  EXPECT_EQ(lua_tointeger(lua.State(), -1), 10);
}

TEST(LuaState, FailuresLeaveTheStackAsItWas) {
  TLua lua("Fail", "error('x')", TLua::MaskAll);
  lua_State* L = lua.State();
  for (int i = 0; i < 100; ++i) {
    EXPECT_THROW(lua.Run(-1), TLuaError);
    EXPECT_THROW(lua.DoString("local = 1"), TLuaError);
    EXPECT_THROW(LuaDoString(L, "error('y')", -1), TLuaError);
  }
  EXPECT_EQ(lua_gettop(L), 0);
}

TEST(LuaState, CheckCompilesWithoutRunning) {
  TLua lua("Check", "ran = true", TLua::MaskAll);
  lua.Check();
  EXPECT_EQ(lua_type(lua.State(), -1), LUA_TFUNCTION);
  lua_getglobal(lua.State(), "ran");
  EXPECT_TRUE(lua_isnil(lua.State(), -1));
  lua_settop(lua.State(), 0);

  TLua bad("Check", "x = = 1", TLua::MaskAll);
  try {
    bad.Check();
    FAIL();
  } catch (const TLuaError& e) {
    EXPECT_EQ(e.Status(), LUA_ERRSYNTAX);
    EXPECT_EQ(e.StateName(), "");  // a bare-state record
    EXPECT_FALSE(e.Trace().HasEntries());
    EXPECT_EQ(e.Script(), "x = = 1");
    EXPECT_EQ(e.Text(), e.RawMessage());
  }
  EXPECT_EQ(lua_gettop(bad.State()), 0);
}

// ----------------------------------------------------------------------------
// Trace

TEST(LuaTrace, RingWrapsAfter256Records) {
  TLua::TTrace trace;
  EXPECT_FALSE(trace.HasEntries());
  for (int line = 1; line <= 300; ++line) trace.Record(line, "source");
  EXPECT_EQ(trace.Count, 300u);
  EXPECT_EQ(trace.Index, 300 % 256);
  EXPECT_EQ(trace.Line(), 300);
  const auto lines = trace.NewestFirst();
  ASSERT_EQ(lines.size(), 256u);
  EXPECT_EQ(lines.front().Line, 300);
  EXPECT_EQ(lines.back().Line, 45);  // 1 to 44 were overwritten
  EXPECT_EQ(lines.front().Source, "source");
  EXPECT_EQ(trace.Guard1, 0xDEADBEEF);
  EXPECT_EQ(trace.Guard2, 0xDEADBEEF);
}

TEST(LuaTrace, ATraceWithoutRecordsReadsAsEmptyAndRecordsItsFirstLine) {
  // The ring is made by the first record; until then every reader sees no entries.
  TLua::TTrace trace;
  EXPECT_EQ(trace.Line(), 0);
  EXPECT_TRUE(trace.NewestFirst().empty());
  auto copy = std::make_unique<TLua::TTraceRecorder>();
  copy->Entries[3].Line = 99;
  trace.CopyTo(*copy);
  EXPECT_EQ(copy->Count, 0u);
  for (const auto& entry : copy->Entries) {
    EXPECT_EQ(entry.Line, 0);
    EXPECT_STREQ(entry.Source, "");
  }
  trace.Record(12, "first");
  EXPECT_EQ(trace.Line(), 12);
  const auto lines = trace.NewestFirst();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines.front().Source, "first");
}

TEST(LuaTrace, RepeatsOfTheLastEntryAreCountedNotStored) {
  TLua::TTrace trace;
  trace.Record(5, "a");
  trace.Record(5, "a");  // repeat
  trace.Record(5, "b");  // same line, other source
  trace.Record(6, "b");
  trace.Record(5, "b");  // not consecutive
  EXPECT_EQ(trace.Count, 5u);
  EXPECT_EQ(trace.Index, 4);
  const auto lines = trace.NewestFirst();
  ASSERT_EQ(lines.size(), 4u);
  EXPECT_EQ(lines[0].Line, 5);
  EXPECT_EQ(lines[1].Line, 6);
  EXPECT_EQ(lines[2].Source, "b");
  EXPECT_EQ(lines[3].Source, "a");

  // After a full turn the entry at the write index is the oldest one: a line equal
  // to it is new and is stored.
  TLua::TTrace full;
  for (int line = 1; line <= 256; ++line) full.Record(line, "s");
  full.Record(1, "s");
  EXPECT_EQ(full.Index, 1);
  EXPECT_EQ(full.NewestFirst().front().Line, 1);
}

TEST(LuaTrace, ManyDifferentSourcesEachStayWithTheirOwnLines) {
  // More texts than the ring holds, in turns: texts of overwritten entries are used
  // again, and every entry still names its own.
  TLua::TTrace trace;
  for (int round = 0; round < 3; ++round)
    for (int line = 1; line <= 700; ++line) trace.Record(line, ("source " + std::to_string(line)).c_str());
  const auto lines = trace.NewestFirst();
  ASSERT_EQ(lines.size(), 256u);
  for (const auto& line : lines) EXPECT_EQ(line.Source, "source " + std::to_string(line.Line));
  EXPECT_EQ(lines.front().Line, 700);
  EXPECT_EQ(trace.Line(), 700);
}

TEST(LuaTrace, SourceIsCutAt79Characters) {
  TLua::TTrace trace;
  const std::string longSource(200, 'x');
  trace.Record(1, longSource.c_str());
  EXPECT_EQ(trace.NewestFirst().front().Source, std::string(79, 'x'));
  TLua::TTraceRecorder copy;
  trace.CopyTo(copy);
  EXPECT_EQ(copy.Count, 1u);
  EXPECT_EQ(copy.NewestFirst().front().Source, std::string(79, 'x'));
}

TEST(LuaTrace, RunRecordsTheExecutedLines) {
  const std::string script = "local a = 1\nlocal function f(x)\n  return x + 1\nend\na = f(a)\na = f(a)\nreturn a";
  TLua lua("Trace", script, TLua::MaskAll);
  lua.Run(0);
  const auto lines = lua.Trace().NewestFirst();
  std::vector<int> numbers;
  for (const auto& line : lines) numbers.push_back(line.Line);
  EXPECT_EQ(numbers, (std::vector<int>{7, 3, 6, 3, 5, 4, 1}));  // a function statement runs at its "end"
  for (const auto& line : lines) EXPECT_EQ(line.Source, script.substr(0, 79));
  EXPECT_EQ(lua.Trace().Line(), 7);

  // Functions of another chunk carry that chunk's text.
  lua.DoString("function g()\n  return 1\nend");
  lua.RunScript("g()", 0);
  const auto after = lua.Trace().NewestFirst();
  EXPECT_EQ(after[0].Line, 2);
  EXPECT_EQ(after[0].Source, "function g()\n  return 1\nend");
  EXPECT_EQ(after[1].Line, 1);
  EXPECT_EQ(after[1].Source, "g()");
}

// Runs `calls` (a chunk of calls) and returns the source of every trace entry that
// has the given line number, newest first.
std::vector<std::string> SourcesAtLine(TLua& lua, const std::string& calls, int line) {
  lua.RunScript(calls, 0);
  std::vector<std::string> sources;
  for (const auto& entry : lua.Trace().NewestFirst())
    if (entry.Line == line) sources.push_back(entry.Source);
  return sources;
}

TEST(LuaTrace, EachLineCarriesTheSourceOfItsOwnFunction) {
  // Many functions of many chunks, called in turn, so that the hook's cache of
  // function sources fills, evicts and refills; every line must still name its chunk.
  TLua lua("Trace", "", TLua::MaskAll);
  constexpr int Chunks = 300;
  for (int i = 0; i < Chunks; ++i)
    lua.DoString("-- chunk " + std::to_string(i) + "\nfunction f" + std::to_string(i) + "()\n  return " +
                 std::to_string(i) + "\nend");
  std::string calls = "local s = 0";  // all on line 1: line 3 is only ever a function's
  for (int round = 0; round < 2; ++round)
    for (int i = 0; i < Chunks; i += 7) calls += " s = s + f" + std::to_string(i) + "()";
  lua.RunScript(calls, 0);
  int checked = 0;
  for (const auto& entry : lua.Trace().NewestFirst()) {
    if (entry.Line != 3) continue;  // the "return" line of some f<i>
    EXPECT_EQ(entry.Source.rfind("-- chunk ", 0), 0u) << entry.Source;
    ++checked;
  }
  EXPECT_GT(checked, 50);
  EXPECT_TRUE(lua.PeeksFunctions()) << "the shortcut to a frame's function holds for this Lua";
}

TEST(LuaTrace, ACollectedFunctionsSourceIsNotTakenForAnother) {
  TLua lua("Trace", "", TLua::MaskAll);
  lua.DoString("-- first\nfunction once()\n  return 1\nend");
  EXPECT_EQ(SourcesAtLine(lua, "once()", 3), (std::vector<std::string>{"-- first\nfunction once()\n  return 1\nend"}));
  // The function goes, the collector runs, and functions of another chunk are made
  // until one may sit where the first was.
  lua.DoString("once = nil; collectgarbage(); collectgarbage()");
  lua.DoString("-- second\nfunctions = {}\nfor i = 1, 2000 do\n  functions[i] = function() return i end\nend");
  lua.RunScript("for i = 1, 2000 do functions[i]() end", 0);
  for (const auto& entry : lua.Trace().NewestFirst())
    if (entry.Line == 4) {
      EXPECT_EQ(entry.Source.rfind("-- second", 0), 0u) << entry.Source;
    }
}

TEST(LuaTrace, CoroutinesRecordTheirOwnFunctions) {
  TLua lua("Trace", "", TLua::MaskAll);
  lua.DoString("-- body\nfunction body()\n  coroutine.yield(1)\n  return 2\nend");
  const auto sources =
      SourcesAtLine(lua, "local co = coroutine.create(body)\ncoroutine.resume(co)\ncoroutine.resume(co)", 4);
  ASSERT_EQ(sources.size(), 1u);
  EXPECT_EQ(sources[0].rfind("-- body", 0), 0u);
}

TEST(LuaTrace, LinesOfCodeWithoutLineInformationAreNotRecorded) {
  // A function dumped without its debug information reports line events without a
  // line (-1): they are no lines of the trace, and the last line stays the caller's.
  // Scripts load text only, so the host loads the stripped chunk itself.
  TLua lua("Trace", "local r = f(3)\nreturn r", TLua::MaskAll);
  lua_State* L = lua.State();
  ASSERT_EQ(luaL_loadstring(L, "return function(n) local s = 0 for i = 1, n do s = s + i end return s end"), LUA_OK);
  ASSERT_EQ(lua_pcall(L, 0, 1, 0), LUA_OK);
  std::string dumped;
  lua_dump(L, [](lua_State*, const void* p, size_t size, void* ud) {
    static_cast<std::string*>(ud)->append(static_cast<const char*>(p), size);
    return 0;
  }, &dumped, 1);
  lua_pop(L, 1);
  ASSERT_EQ(luaL_loadbufferx(L, dumped.data(), dumped.size(), "=stripped", "b"), LUA_OK);
  lua_setglobal(L, "f");
  ASSERT_EQ(lua.Run(1), 1);
  EXPECT_EQ(lua_tointeger(L, -1), 6);
  lua_settop(L, 0);
  std::vector<int> numbers;
  for (const auto& line : lua.Trace().NewestFirst()) numbers.push_back(line.Line);
  EXPECT_EQ(numbers, (std::vector<int>{2, 1}));
  EXPECT_EQ(lua.Trace().Line(), 2);
}

TEST(LuaTrace, CopiesFromAnotherThreadTakeEveryEntryWhole) {
  // Two chunks whose lines do not overlap: every copied entry must pair a line with
  // the text of its own chunk.
  const std::string a = "function a(x)\n  return x + 1\nend";
  const std::string b = "\n\n\n\n\n\n\n\n\nfunction b(x)\n  return a(x) * 2\nend";
  TLua lua("Trace", "", TLua::MaskAll);
  lua.DoString(a);
  lua.DoString(b);
  std::atomic<bool> done{false};
  std::thread runner([&] {
    lua.RunScript("local s = 0\nfor i = 1, 200000 do\n  s = s + b(i)\nend", 0);
    done = true;
  });
  int copies = 0;
  TLua::TTraceRecorder copy;
  while (!done || copies == 0) {
    lua.Trace().CopyTo(copy);
    ++copies;
    for (const auto& entry : copy.Entries) {
      if (entry.Line == 0) continue;
      const std::string source(entry.Source);
      if (entry.Line <= 3 && source == a.substr(0, 79)) continue;
      if (entry.Line >= 10 && source == b.substr(0, 79)) continue;
      if (entry.Line <= 4 && source.starts_with("local s = 0")) continue;
      ADD_FAILURE() << entry.Line << " " << source;
      break;
    }
  }
  runner.join();
  EXPECT_GT(copies, 0);
  EXPECT_EQ(copy.Guard1, 0xDEADBEEF);
}

TEST(LuaTrace, CopiesWhileTextsAreReusedPairEachLineWithItsOwnText) {
  // Thousands of chunks run one after the other, each on a line that its own text
  // names; the texts of passed chunks are used again for new ones. Copies from another
  // thread meanwhile must pair every line with the text of its own chunk: a text used
  // again while an entry still names it, or a copy that took a text just being
  // rewritten, would pair a line with another chunk's text.
  TLua lua("Trace", "", TLua::MaskAll);
  std::atomic<bool> done{false};
  std::thread runner([&] {
    lua.RunScript(
        "for k = 1, 20000 do\n"
        "  local line = 2 + k % 25\n"
        "  load('-- chunk ' .. k .. ' runs at line ' .. line .. string.rep('\\n', line - 1) .. 'local x = k')()\n"
        "end",
        0);
    done = true;
  });
  TLua::TTraceRecorder copy;
  int copies = 0;
  while (!done || copies == 0) {
    lua.Trace().CopyTo(copy);
    ++copies;
    for (const auto& entry : copy.Entries) {
      const std::string source(entry.Source);
      if (entry.Line == 0 || !source.starts_with("-- chunk ")) continue;
      if (source.find(" runs at line " + std::to_string(entry.Line) + "\n") == std::string::npos) {
        ADD_FAILURE() << entry.Line << " " << source;
        break;
      }
    }
  }
  runner.join();
  EXPECT_GT(copies, 0);
}

TEST(LuaTrace, CopiesWhileTheRingGrowsPairEachLineWithItsOwnText) {
  // Fresh traces filled one after the other: each grows its ring several times and
  // then wraps, while another thread copies the trace being filled.
  constexpr int Traces = 200;
  auto traces = std::make_unique<TLua::TTrace[]>(Traces);
  std::atomic<int> current{0};
  std::thread writer([&] {
    for (int t = 0; t < Traces; ++t) {
      current.store(t, std::memory_order_release);
      for (int line = 1; line <= 300; ++line) traces[t].Record(line, ("line " + std::to_string(line)).c_str());
    }
    current.store(Traces, std::memory_order_release);
  });
  auto copy = std::make_unique<TLua::TTraceRecorder>();
  int copies = 0;
  for (int t; (t = current.load(std::memory_order_acquire)) < Traces || copies == 0;) {
    traces[std::min(t, Traces - 1)].CopyTo(*copy);
    ++copies;
    for (const auto& entry : copy->Entries) {
      if (entry.Line == 0 && entry.Source[0] == 0) continue;
      if (entry.Source != "line " + std::to_string(entry.Line)) {
        ADD_FAILURE() << entry.Line << " " << entry.Source;
        break;
      }
    }
  }
  writer.join();
  EXPECT_GT(copies, 0);
  const auto lines = traces[Traces - 1].NewestFirst();
  ASSERT_EQ(lines.size(), 256u);
  EXPECT_EQ(lines.front().Line, 300);
  EXPECT_EQ(lines.back().Line, 45);
  EXPECT_EQ(lines.back().Source, "line 45");
}

// ----------------------------------------------------------------------------
// Watchdog

TEST(LuaWatchdog, StopsAnEndlessLoopThatPcallCannotCatch) {
  TLua lua("Watchdog",
           "caught = 0\n"
           "while true do\n"
           "  if not pcall(function() while true do end end) then caught = caught + 1 end\n"
           "end",
           TLua::MaskAll);
  lua.SetWatchdog(new TLua::TWatchdog(0.05));
  try {
    lua.Run(0);
    FAIL();
  } catch (const TLuaError& e) {
    EXPECT_EQ(e.Status(), LUA_ERRRUN);
    EXPECT_NE(e.RawMessage().find("Watchdog expired after 0.05 seconds"), std::string::npos) << e.RawMessage();
  }
  // It stays expired until another one is set.
  EXPECT_THROW(lua.RunScript("local x = 1", 0), TLuaError);
  lua.SetWatchdog(nullptr);
  EXPECT_NO_THROW(lua.RunScript("local x = 1", 0));
}

namespace {

std::atomic<bool> ReleaseLoops{false};
int LoopsReleased(lua_State* L) {
  lua_pushboolean(L, ReleaseLoops.load());
  return 1;
}

}  // namespace

TEST(LuaWatchdog, EachStateExpiresOnItsOwnDeadline) {
  // Two states run at once: the short watchdog stops its own state only; the other one
  // runs on until it is let go and ends without error.
  ReleaseLoops = false;
  TLua quick("Quick", "while true do end", TLua::MaskAll);
  TLua slow("Slow", "while not released() do end", TLua::MaskAll);
  slow.Register<LoopsReleased>("released");
  quick.SetWatchdog(new TLua::TWatchdog(0.05));
  slow.SetWatchdog(new TLua::TWatchdog(600));
  std::string slowFailure = "not ended";
  std::thread slowRunner([&] {
    try {
      slow.Run(0);
      slowFailure.clear();
    } catch (const TLuaError& e) {
      slowFailure = e.RawMessage();
    }
  });
  EXPECT_THROW(quick.Run(0), TLuaError);
  ReleaseLoops = true;
  slowRunner.join();
  EXPECT_EQ(slowFailure, "");
}

TEST(LuaWatchdog, ReplacedOrRemovedBeforeItsDeadlineItNeverFires) {
  for (bool remove : {false, true}) {
    TLua lua("Watchdog", "local t = os.clock() while os.clock() - t < 0.2 do end", TLua::MaskAll);
    lua.SetWatchdog(new TLua::TWatchdog(0.01));
    lua.SetWatchdog(remove ? nullptr : new TLua::TWatchdog(600));
    EXPECT_NO_THROW(lua.Run(0)) << remove;
  }
  // One that has expired already when it is set stops the very first line.
  TLua expired("Watchdog", "error('not reached')", TLua::MaskAll);
  expired.SetWatchdog(new TLua::TWatchdog(0));
  try {
    expired.Run(0);
    FAIL();
  } catch (const TLuaError& e) {
    EXPECT_NE(e.RawMessage().find("Watchdog expired after 0 seconds"), std::string::npos) << e.RawMessage();
  }
}

TEST(LuaWatchdog, StatesThatCloseBeforeTheirDeadlineAreLeftAlone) {
  // States come and go with pending watchdogs, some expiring while others close: the
  // shared checker must never flag a closed state (the sanitizer builds see it).
  for (int round = 0; round < 50; ++round) {
    std::vector<std::unique_ptr<TLua>> states;
    for (int i = 0; i < 8; ++i) {
      states.push_back(std::make_unique<TLua>("Watchdog", "local x = 1", TLua::MaskAll));
      states.back()->SetWatchdog(new TLua::TWatchdog(i % 2 ? 0.0005 : 600));
    }
    std::this_thread::sleep_for(std::chrono::microseconds(200 * (round % 5)));  // the watchdogs go at other moments
    states.clear();
  }
  TLua last("Watchdog", "local x = 1", TLua::MaskAll);
  last.SetWatchdog(new TLua::TWatchdog(600));
  EXPECT_NO_THROW(last.Run(0));
}

TEST(LuaWatchdog, MessageAndLimits) {
  EXPECT_EQ(TLua::TWatchdog(2).Message(), "Watchdog expired after 2 seconds");
  EXPECT_EQ(TLua::TWatchdog(1.25).Message(), "Watchdog expired after 1.25 seconds");
  EXPECT_TRUE(TLua::TWatchdog(-1).Expired());
  EXPECT_TRUE(TLua::TWatchdog(0).Expired());
  EXPECT_FALSE(TLua::TWatchdog(1e300).Expired());
  EXPECT_FALSE(TLua::TWatchdog(std::numeric_limits<double>::infinity()).Expired());
  EXPECT_FALSE(TLua::TWatchdog(std::nan("")).Expired());
}

// ----------------------------------------------------------------------------
// Host exceptions

int ThrowsError(lua_State*) { throw TError("Test\\Host", 7, std::string("host failure")); }
int ThrowsStd(lua_State*) { throw std::runtime_error("std failure"); }
int ReturnsTwo(lua_State* L) {
  lua_pushinteger(L, 2);
  return 1;
}

TEST(LuaHostException, LeavesRunAsThrownAndTheStateRunsOn) {
  TLua lua("Host", "", TLua::MaskAll);
  lua.Register<ThrowsError>("fail");
  lua.Register("failStd", &ThrowsStd);
  lua.Register("two", &ReturnsTwo);
  // Plain, inside pcall, xpcall, a coroutine and a metamethod: none of them catches it.
  const char* const scripts[] = {
      "fail()",
      "local ok = pcall(fail) error('not reached')",
      "xpcall(fail, function(m) return m end) error('not reached')",
      "coroutine.resume(coroutine.create(function() fail() end)) error('not reached')",
      "local t = setmetatable({}, {__index = function() fail() end}) local x = t.a",
      "tostring(setmetatable({}, {__tostring = fail}))",
  };
  for (int i = 0; i < 1000; ++i) {
    const char* script = scripts[i % std::size(scripts)];
    try {
      lua.RunScript(script, 0);
      FAIL() << script;
    } catch (const TError& e) {
      EXPECT_EQ(e.Message(), "host failure");
      EXPECT_EQ(e.Line(), 7);
    }
    EXPECT_EQ(lua.RunScript("return two() + 1", 1), 1);
    EXPECT_EQ(lua_tointeger(lua.State(), -1), 3);
    lua_settop(lua.State(), 0);
  }
  EXPECT_THROW(lua.RunScript("failStd()", 0), std::runtime_error);
  EXPECT_THROW(lua.DoString("pcall(failStd)"), std::runtime_error);
  EXPECT_THROW(LuaDoString(lua.State(), "fail()", 0), TError);
  EXPECT_EQ(lua_gettop(lua.State()), 0);
  EXPECT_EQ(lua.RunScript("return two()", 1), 1);
}

TEST(LuaHostException, GuardedProtectedCallsBehaveAsLuasOwn) {
  TLua lua("Guards",
           "local r = {}\n"
           "r[1] = select(2, pcall(pcall))\n"
           "r[2] = select(2, xpcall(error, function(m) return 'handled ' .. m end, 'y'))\n"
           "local co = coroutine.wrap(function()\n"
           "  local ok, v = pcall(function() return coroutine.yield(1) + 1 end)\n"
           "  return v\n"
           "end)\n"
           "co()\n"
           "r[3] = co(41)\n"
           "r[4] = select(2, coroutine.resume(coroutine.create(function() error('in', 0) end)))\n"
           "return table.concat(r, '|')",
           TLua::MaskAll);
  ASSERT_EQ(lua.Run(1), 1);
  EXPECT_STREQ(lua_tostring(lua.State(), -1), "bad argument #1 to 'pcall' (value expected)|handled y|42|in");
}

TEST(LuaHostException, PassesThroughBareStates) {
  lua_State* L = LuaNewBareState();
  luaL_openlibs(L);
  LuaPushFunction<ThrowsError>(L);
  lua_setglobal(L, "fail");
  luaL_loadstring(L, "fail()");
  EXPECT_THROW(LuaPCall(L, 0, 0, 0), TError);
  EXPECT_EQ(lua_gettop(L), 0);
  luaL_loadstring(L, "return 1");
  EXPECT_EQ(LuaPCall(L, 0, 1, 0), LUA_OK);
  lua_close(L);
}

TEST(LuaHostException, ScriptErrorsStayLuaErrors) {
  // A Lua error inside a registered function is no host exception.
  TLua lua("Errors", "local ok, m = pcall(error, 'e') assert(not ok and m == 'e') return 1", TLua::MaskAll);
  EXPECT_EQ(lua.Run(1), 1);
}

// ----------------------------------------------------------------------------
// Stack check

TEST(LuaStackCheck, NotesTheTop) {
  TLua lua("Stack", "", TLua::MaskAll);
  lua_pushinteger(lua.State(), 1);
  TLua::TStackCheck check(lua.State(), 2);
  EXPECT_EQ(check.Top(), 1);
  EXPECT_FALSE(check.Holds());
  lua_pushinteger(lua.State(), 2);
  lua_pushinteger(lua.State(), 3);
  EXPECT_TRUE(check.Holds());
}

TEST(LuaStackCheckDeathTest, NullStateIsAProgrammingError) {
  EXPECT_DEATH(TLua::TStackCheck(nullptr, 0), "Assertion failed: .*Lua\\\\LuaThread");
}

TEST(LuaStateDeathTest, StateWithoutOwnerIsAProgrammingError) {
  lua_State* L = LuaNewBareState();
  EXPECT_DEATH(TLua::FromState(L), "Lua\\\\LuaThread");
  lua_close(L);
}

// ----------------------------------------------------------------------------
// Expression evaluation

TEST(EvaluateNumber, Expressions) {
  EXPECT_DOUBLE_EQ(EvaluateNumber("Step", "1 + 2 * 3"), 7);
  EXPECT_DOUBLE_EQ(EvaluateNumber("Step", "math.sqrt(16) / 8"), 0.5);
  EXPECT_DOUBLE_EQ(EvaluateNumber("Step", "'12.5'"), 12.5);  // a numeric string counts
  EXPECT_DOUBLE_EQ(EvaluateNumber("Step", "bit32.band(7, 3)"), 3);
  EXPECT_DOUBLE_EQ(EvaluateNumber("Step", "1e-3\r\n"), 0.001);
  // No result or no number: the same error, also for an empty expression.
  for (const char* expression : {"", "nil", "{}", "'abc'", "true", "nil, 1"}) {
    try {
      EvaluateNumber("End time [s]", expression);
      FAIL() << expression;
    } catch (const TError& e) {
      EXPECT_EQ(e.Message(), "End time [s]: Evaluation gives not a number") << expression;
      EXPECT_EQ(e.SourceName(), "Evaluate");
      EXPECT_NE(OwnSourceLine("Lua/Lua.cpp", e.Line()).find("__LINE__"), std::string::npos);
    }
  }
  // The state has no base library; failing expressions raise the Lua error.
  try {
    EvaluateNumber("Step", "tostring(1)");
    FAIL();
  } catch (const TLuaError& e) {
    EXPECT_EQ(e.Status(), LUA_ERRRUN);
    EXPECT_EQ(e.StateName(), "Evaluate Step");
    EXPECT_EQ(e.Kind(), TLuaError::KindPlain);
  }
  try {
    EvaluateNumber("Step", "1 +");
    FAIL();
  } catch (const TLuaError& e) {
    EXPECT_EQ(e.Status(), LUA_ERRSYNTAX);
  }
}

}  // namespace

// --- Sandbox and text-only loading -------------------------------------------------

namespace {

std::string DumpedChunk() {
  lua_State* L = luaL_newstate();
  luaL_loadstring(L, "return 42");
  std::string bytes;
  lua_dump(L, [](lua_State*, const void* p, size_t size, void* ud) {
    static_cast<std::string*>(ud)->append(static_cast<const char*>(p), size);
    return 0;
  }, &bytes, 0);
  lua_close(L);
  return bytes;
}

std::string Quoted(const std::string& text) {
  std::string quoted = "'";
  for (char c : text) {
    if (c == '\'' || c == '\\') quoted += '\\';
    quoted += c;
  }
  return quoted + "'";
}

// The message of the error that running the chunk in the state raises; empty when none.
std::string ErrorOf(TLua& lua, const std::string& chunk) {
  try {
    lua.DoString(chunk);
  } catch (const TLuaError& e) {
    return e.RawMessage();
  } catch (const TError& e) {
    return e.Message();
  }
  return {};
}

}  // namespace

// Every state takes text only: load, loadfile, dofile, require and the host's own
// loads refuse a binary chunk (Lua 5.3 does not verify byte code). Only the file the
// host allows loads as binary, and only through loadfile with mode "b".
TEST(LuaTextOnly, EveryLoaderRefusesBinaryChunksButTheAllowedFile) {
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  const std::string binary = dir.filePath("chunk.lua").toStdString();
  const std::string allowed = dir.filePath("startup.lua").toStdString();
  for (const std::string& path : {binary, allowed}) {
    QFile file(QString::fromStdString(path));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    const std::string bytes = DumpedChunk();
    file.write(bytes.data(), qint64(bytes.size()));
  }
  for (unsigned mask : {unsigned(TLua::MaskAll), unsigned(TLua::MaskRestricted)}) {
    SCOPED_TRACE(mask);
    TLua lua("TextOnly", "", mask);
    lua.AllowBinaryFile(allowed);
    const std::string cases[] = {
        "assert(load(string.dump(function() end)))",
        "assert(load(string.dump(function() end), 'c', 'b'))",
        "assert(load(string.dump(function() end), 'c', 'bt'))",
        "local s = string.dump(function() end) assert(load(function() local r = s s = nil return r end))",
        "assert(loadfile(" + Quoted(binary) + "))",
        "assert(loadfile(" + Quoted(binary) + ", 'b'))",
        "assert(loadfile(" + Quoted(allowed) + "))",  // binary only where asked for
        "dofile(" + Quoted(binary) + ")",
        "dofile(" + Quoted(allowed) + ")",
        "package.path = " + Quoted(dir.path().toStdString() + "/?.lua") + " require 'chunk'",
    };
    for (const std::string& chunk : cases) {
      SCOPED_TRACE(chunk);
      EXPECT_NE(ErrorOf(lua, chunk).find("attempt to load a binary chunk"), std::string::npos) << ErrorOf(lua, chunk);
    }
    EXPECT_NE(ErrorOf(lua, DumpedChunk()).find("attempt to load a binary chunk"), std::string::npos);
    // Text still loads everywhere, and the allowed file loads as binary.
    EXPECT_EQ(ErrorOf(lua, "assert(load('return 1', 'c', 'b')() == 1)"), "");
    EXPECT_EQ(ErrorOf(lua, "assert(loadfile(" + Quoted(allowed) + ", 'b')() == 42)"), "");
    // Only once: later loads of the same file are text only again.
    EXPECT_NE(ErrorOf(lua, "assert(loadfile(" + Quoted(allowed) + ", 'b'))").find("attempt to load a binary chunk"),
              std::string::npos);
    EXPECT_NE(ErrorOf(lua, "dofile('/dev/zero')").find("not a regular file"), std::string::npos);
    EXPECT_EQ(ErrorOf(lua, "local f, m = loadfile('/dev/zero') assert(not f and m:find('not a regular file'))"), "");
    QFile module(dir.filePath("textmodule.lua"));
    ASSERT_TRUE(module.open(QIODevice::WriteOnly));
    module.write("return { answer = 42 }");
    module.close();
    EXPECT_EQ(ErrorOf(lua, "package.path = " + Quoted(dir.path().toStdString() + "/?.lua") +
                               " assert(require('textmodule').answer == 42)"),
              "");
    EXPECT_NE(ErrorOf(lua, "require 'no.such.module'").find("no file '"), std::string::npos);
  }
}

// The limits of a sandboxed state hold for each outermost call of the host, cannot be
// caught by the script, and leave the state usable for the next call.
TEST(LuaSandbox, InstructionAndMemoryLimitsStopEachCall) {
  TLua lua("Sandbox", "", TLua::MaskRestricted);
  lua.Sandbox(1'000'000, 8 << 20);
  EXPECT_TRUE(lua.Sandboxed());
  EXPECT_TRUE(TLua::Sandboxed(lua.State()));
  const struct {
    const char* Chunk;
    const char* Expected;
    bool Instructions;
  } cases[] = {
      {"while true do end", "instruction limit reached", true},
      {"while true do pcall(function() while true do end end) end", "instruction limit reached", true},
      {"while true do pcall(error) end", "instruction limit reached", true},
      {"local co = coroutine.create(function() while true do end end) coroutine.resume(co) while true do end",
       "instruction limit reached", true},
      {"local t = {} for i = 1, 1e7 do t[i] = {} end", "memory limit reached", false},
      {"local s = ('x'):rep(16 << 20)", "memory limit reached", false},
      {"setmetatable({}, { __gc = function() end })", "finalizers (__gc) are not available", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Chunk);
    const std::string message = ErrorOf(lua, c.Chunk);
    EXPECT_NE(message.find(c.Expected), std::string::npos) << message;
    EXPECT_EQ(lua.InstructionLimitHit(), c.Instructions);
    // The next call starts with its whole budget.
    EXPECT_EQ(ErrorOf(lua, "local n = 0 for i = 1, 100000 do n = n + i end"), "");
    EXPECT_FALSE(lua.InstructionLimitHit());
    EXPECT_FALSE(lua.MemoryLimitHit());
  }
  // Between calls the host is not held to the cap: what the script keeps stays.
  EXPECT_EQ(ErrorOf(lua, "keep = ('y'):rep(3 << 20)"), "");
  lua_pushlstring(lua.State(), std::string(4 << 20, 'z').data(), 4 << 20);
  lua_pop(lua.State(), 1);
  // Nothing that opens files to probe them is left (opening a pipe blocks).
  EXPECT_EQ(ErrorOf(lua, "assert(package.searchpath == nil)"), "");
  // Metatables without a finalizer are fine.
  EXPECT_EQ(ErrorOf(lua, "assert(getmetatable(setmetatable({}, { __index = {} }))) "), "");
  // A plain state has no limits.
  TLua plain("Plain", "", TLua::MaskRestricted);
  EXPECT_FALSE(plain.Sandboxed());
  EXPECT_EQ(ErrorOf(plain, "local n = 0 for i = 1, 2000000 do n = n + 1 end setmetatable({}, { __gc = function() end })"), "");
}

// Calls nested through the host (a C function calling back into the same state) share
// the budget of the outermost call.
TEST(LuaSandbox, NestedCallsShareTheOutermostBudget) {
  TLua lua("Nested", "", TLua::MaskRestricted);
  lua.Sandbox(1'000'000, std::numeric_limits<std::size_t>::max());
  lua.Register("again", [](lua_State* L) -> int {
    TLua::FromState(L)->Call("spin");
    return 0;
  });
  lua.DoString("function spin() for i = 1, 200000 do end end");
  EXPECT_EQ(ErrorOf(lua, "again()"), "");
  EXPECT_NE(ErrorOf(lua, "for i = 1, 20 do again() end").find("instruction limit reached"), std::string::npos);
}
