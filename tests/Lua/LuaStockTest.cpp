// States made ahead by a stock's helper thread: a script sees the same state as in one
// made where it is asked for, a chunk compiled ahead serves only its own script, and
// states and objects cross between the threads without loss.
#include "Lua/LuaStock.h"

#include "Lua/LuaError.h"
#include "Lua/LuaPool.h"
#include "Lua/LuaPrivate.h"
#include "ScriptSeen.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {

constexpr unsigned Mask = TLua::MaskRestricted;
constexpr TLua::TOpening Opening = TLua::TOpening::OnFirstUse;

// A script that shows what its state holds: the globals (sorted), a library opened on
// first use, and a failure whose line and trace are kept.
const std::string Script =
    "generic = { k = 2 }\n"
    "function describe()\n"
    "  local names = {}\n"
    "  for name in pairs(_G) do names[#names + 1] = tostring(name) end\n"
    "  table.sort(names)\n"
    "  return table.concat(names, ',') .. ' ' .. string.format('%d', generic.k * 21) .. ' ' ..\n"
    "         tostring(getmetatable('').__index == string)\n"
    "end\n"
    "function fail()\n"
    "  local t = nil\n"
    "  return t.field\n"
    "end\n";

// Takes states until one came from the stock (the helper may not have made one yet),
// or one that also holds its script compiled ahead.
std::unique_ptr<TLua> TakeStocked(TLuaStock& stock, const TSharedText& script, bool compiled = false) {
  for (int tries = 0; tries < 2000; ++tries) {
    const std::size_t before = stock.Taken();
    std::unique_ptr<TLua> lua = TLuaStock::NewState("Stocked", script, Mask, Opening);
    if (stock.Taken() > before && (!compiled || lua->HoldsCompiledScript())) return lua;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return nullptr;
}

}  // namespace

TEST(LuaStock, AStockedStateShowsAScriptWhatAStateMadeHereShows) {
  const TSharedText script = TSharedText::Intern(Script);
  TLua direct("Direct", Script, Mask, Opening);
  const TScriptSeen expected = RunDescribeAndFail(direct);
  ASSERT_NE(expected.Result.find(" 42 true"), std::string::npos) << expected.Result;
  EXPECT_EQ(expected.Line, 11);

  TLuaStock stock(3000, Mask, Opening);
  // The first states tell the helper which script to compile ahead; later ones hold it.
  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE(round);
    std::unique_ptr<TLua> lua = TakeStocked(stock, script, round > 0);
    ASSERT_TRUE(lua) << "the helper made no state";
    EXPECT_EQ(lua->Name(), "Stocked");
    const TScriptSeen seen = RunDescribeAndFail(*lua);
    EXPECT_EQ(seen.Result, expected.Result);
    EXPECT_EQ(seen.Message, expected.Message);
    EXPECT_EQ(seen.Line, expected.Line);
    ASSERT_EQ(seen.Trace.size(), expected.Trace.size());
    for (std::size_t i = 0; i < seen.Trace.size(); ++i) {
      EXPECT_EQ(seen.Trace[i].Line, expected.Trace[i].Line);
      EXPECT_EQ(seen.Trace[i].Source, expected.Trace[i].Source);
    }
  }
}

TEST(LuaStock, AChunkCompiledAheadServesOnlyItsOwnScript) {
  // Scripts alternate, so the chunk a state holds is often that of the other script.
  const TSharedText first = TSharedText::Intern("value = 'first'");
  const TSharedText second = TSharedText::Intern("value = 'second'");
  const TSharedText broken = TSharedText::Intern("value = = 'broken'");
  TLuaStock stock(200, Mask, Opening);
  for (int i = 0; i < 60; ++i) {
    const TSharedText& script = i % 3 == 0 ? first : i % 3 == 1 ? second : broken;
    std::unique_ptr<TLua> lua = TLuaStock::NewState("Alternating", script, Mask, Opening);
    if (&script == &broken) {
      EXPECT_THROW(lua->Run(0), TLuaError);
      continue;
    }
    lua->Run(0);
    lua_getglobal(lua->State(), "value");
    EXPECT_EQ(std::string(lua_tostring(lua->State(), -1)), i % 3 == 0 ? "first" : "second") << i;
    if (i % 10 == 0) std::this_thread::sleep_for(std::chrono::milliseconds(2));  // lets the helper catch up
  }
  // A script run again in the same state (RunScript) is compiled from its own text.
  std::unique_ptr<TLua> lua = TakeStocked(stock, first);
  ASSERT_TRUE(lua);
  lua->RunScript(std::string("value = 'third'"), 0);
  lua_getglobal(lua->State(), "value");
  EXPECT_EQ(std::string(lua_tostring(lua->State(), -1)), "third");
}

TEST(LuaStock, OnlyMatchingStatesOfThisThreadComeFromTheStock) {
  const TSharedText script = TSharedText::Intern("x = 1");
  TLuaStock stock(100, Mask, Opening);
  ASSERT_TRUE(TakeStocked(stock, script));
  const std::size_t taken = stock.Taken();
  // Another mask, another opening, another thread: made where asked for.
  TLuaStock::NewState("Other mask", script, TLua::MaskAll, Opening)->Run(0);
  TLuaStock::NewState("Other opening", script, Mask, TLua::TOpening::AtOnce)->Run(0);
  std::thread([&] { TLuaStock::NewState("Other thread", script, Mask, Opening)->Run(0); }).join();
  EXPECT_EQ(stock.Taken(), taken);
  {
    // An inner stock serves while it is open; the outer one again afterwards.
    TLuaStock inner(100, Mask, Opening);
    ASSERT_TRUE(TakeStocked(inner, script));
    EXPECT_EQ(stock.Taken(), taken);
  }
  ASSERT_TRUE(TakeStocked(stock, script));
}

// The stock's helper builds states with their collector stopped (its cycles would run
// through each growing state); every state handed out, from the stock or made on the
// spot, collects again: a script that makes garbage in a loop stays small.
TEST(LuaStock, EveryStateHandedOutCollectsItsGarbage) {
  const TSharedText script = TSharedText::Intern("x = 1");
  TLuaStock stock(100, Mask, Opening);
  std::vector<std::pair<std::string, std::unique_ptr<TLua>>> states;
  states.emplace_back("from the stock", TakeStocked(stock, script));
  ASSERT_TRUE(states.back().second);
  states.emplace_back("made here, opening on first use", std::make_unique<TLua>("Here", "x = 1", Mask, Opening));
  states.emplace_back("made here, opening at once",
                      std::make_unique<TLua>("Here", "x = 1", Mask, TLua::TOpening::AtOnce));
  states.emplace_back("made by a thread without the stock",
                      std::async(std::launch::async, [&] { return TLuaStock::NewState("Thread", script, Mask, Opening); }).get());
  for (auto& [what, lua] : states) {
    SCOPED_TRACE(what);
    lua->Run(0);
    lua_State* L = lua->State();
    EXPECT_EQ(lua_gc(L, LUA_GCISRUNNING, 0), 1);
    // 200,000 tables of at least 56 bytes each: over 10 MiB if none were collected.
    lua->DoString("for i = 1, 200000 do local t = {i} end");
    EXPECT_LT(lua_gc(L, LUA_GCCOUNT, 0), 2048);  // KiB
  }
}

TEST(LuaStock, StatesLeftInTheStockCloseWithIt) {
  // Under the sanitizers this also shows that nothing of them stays behind.
  for (int round = 0; round < 5; ++round) {
    TLuaStock stock(1000, Mask, Opening);
    TLuaStock::NewState("One", TSharedText::Intern("y = 2"), Mask, Opening)->Run(0);
    std::this_thread::sleep_for(std::chrono::milliseconds(round));  // the stock closes at other moments of its helper
  }
  TLuaStock empty(0, Mask, Opening);
  EXPECT_EQ(empty.Taken(), 0u);
  TLuaStock::NewState("None left", TSharedText::Intern("y = 3"), Mask, Opening)->Run(0);
  EXPECT_EQ(empty.Taken(), 0u);
}

TEST(LuaPool, ObjectsFreedByOneThreadWhileAHelperAllocatesComeBack) {
  // The helper takes objects from its own slabs; the other thread frees them while a
  // helper uses that set, so they go through the list of remote frees, which the helper
  // empties as it allocates and when its thread ends.
  constexpr int Count = 20000;
  std::vector<void*> made(Count);
  std::thread helper([&] {
    LuaPoolUseHelperSlabs();
    for (int i = 0; i < Count; ++i) {
      made[std::size_t(i)] = LuaPoolAllocate(nullptr, nullptr, 0, std::size_t(16 + i % 200));
      std::memset(made[std::size_t(i)], i & 0xFF, std::size_t(16 + i % 200));
    }
  });
  helper.join();
  std::thread freeing([&] {
    for (int i = 0; i < Count; i += 2) LuaPoolAllocate(nullptr, made[std::size_t(i)], std::size_t(16 + i % 200), 0);
  });
  std::thread allocating([&] {
    LuaPoolUseHelperSlabs();
    std::vector<void*> more;
    for (int i = 0; i < Count; ++i) more.push_back(LuaPoolAllocate(nullptr, nullptr, 0, 48));
    for (void* p : more) LuaPoolAllocate(nullptr, p, 48, 0);
  });
  freeing.join();
  allocating.join();
  // The objects not freed still hold what was written into them.
  for (int i = 1; i < Count; i += 2) {
    const auto* bytes = static_cast<const unsigned char*>(made[std::size_t(i)]);
    ASSERT_TRUE(std::all_of(bytes, bytes + 16 + i % 200, [i](unsigned char b) { return b == (i & 0xFF); })) << i;
    LuaPoolAllocate(nullptr, made[std::size_t(i)], std::size_t(16 + i % 200), 0);
  }
}

// Between 256 bytes and 2 KiB the room of an object is its size rounded up to 16 bytes
// (a state's own record of 1,552 bytes among them): objects of one such size that share
// a slab lie a whole number of rooms apart.
TEST(LuaPool, MediumObjectsTakeTheirSizeRoundedTo16Bytes) {
  constexpr std::size_t Slab = 32 * 1024;
  for (const std::size_t size : {std::size_t(264), std::size_t(1000), std::size_t(1040), std::size_t(1552),
                                 std::size_t(2032), std::size_t(2048)}) {
    SCOPED_TRACE(size);
    const std::size_t room = (size + 15) / 16 * 16;
    std::vector<void*> made;
    for (int i = 0; i < 64; ++i) made.push_back(LuaPoolAllocate(nullptr, nullptr, 0, size));
    int pairs = 0;
    for (std::size_t i = 0; i < made.size(); ++i)
      for (std::size_t j = i + 1; j < made.size(); ++j) {
        const auto a = reinterpret_cast<std::uintptr_t>(made[i]), b = reinterpret_cast<std::uintptr_t>(made[j]);
        if (a / Slab != b / Slab) continue;
        EXPECT_EQ((a > b ? a - b : b - a) % room, 0u);
        ++pairs;
      }
    EXPECT_GT(pairs, 0);
    for (void* p : made) LuaPoolAllocate(nullptr, p, size, 0);
  }
}

// Once the program's end is announced, states still close as before (their scripts'
// finalizers run) and new states still work; only the freed memory stays where it is.
// In a process of its own: the announcement lasts to the end of the process.
TEST(LuaPoolDeathTest, AtTheProgramsEndStatesStillCloseWithTheirFinalizers) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        const auto run = [](const char* chunk) {
          TLua lua(QString(), std::string(), TLua::MaskRestricted, TLua::TOpening::OnFirstUse);
          lua_register(lua.State(), "mark", [](lua_State* L) {
            std::fprintf(stderr, "%s\n", lua_tostring(L, 1));
            return 0;
          });
          if (LuaDoString(lua.State(), chunk, 0) != 0) std::exit(2);
        };
        run("keep = setmetatable({}, {__gc = function() mark('before') end})");
        LuaPoolKeepFreedMemory();
        run("keep = setmetatable({}, {__gc = function() mark('finalized ' .. #string.rep('x', 5000)) end})\n"
            "local t = {} for i = 1, 1000 do t[i] = {i} end");
        run("local t = {} for i = 1, 1000 do t[i] = tostring(i) end\n"
            "keep = setmetatable({}, {__gc = function() mark('again ' .. #t) end})");
        std::exit(0);
      },
      ::testing::ExitedWithCode(0), "before\nfinalized 5000\nagain 1000");
}

TEST(LuaPool, ObjectsOfEverySizeKeepTheirBytesWhileTheyGrowAndShrink) {
  // Every size up to past the largest class, each object filled with its own byte: no
  // two objects may overlap, and a resize across any class boundary keeps the bytes.
  constexpr std::size_t Largest = 9000;
  std::vector<void*> made;
  for (std::size_t size = 1; size <= Largest; ++size) {
    void* p = LuaPoolAllocate(nullptr, nullptr, 0, size);
    ASSERT_NE(p, nullptr) << size;
    ASSERT_EQ(reinterpret_cast<std::uintptr_t>(p) % alignof(double), 0u) << size;
    std::memset(p, int(size & 0xFF), size);
    made.push_back(p);
  }
  for (std::size_t size = 1; size <= Largest; ++size) {
    const auto* bytes = static_cast<const unsigned char*>(made[size - 1]);
    ASSERT_TRUE(std::all_of(bytes, bytes + size, [size](unsigned char b) { return b == (size & 0xFF); })) << size;
  }
  // Grow each by a third and shrink it back to half: the bytes it had stay.
  for (std::size_t size = 1; size <= Largest; size += 7) {
    void*& p = made[size - 1];
    const std::size_t grown = size + size / 3 + 1;
    p = LuaPoolAllocate(nullptr, p, size, grown);
    ASSERT_NE(p, nullptr) << size;
    std::memset(static_cast<char*>(p) + size, int(size & 0xFF), grown - size);
    const std::size_t shrunk = grown / 2 + 1;
    p = LuaPoolAllocate(nullptr, p, grown, shrunk);
    ASSERT_NE(p, nullptr) << size;
    const auto* bytes = static_cast<const unsigned char*>(p);
    ASSERT_TRUE(std::all_of(bytes, bytes + shrunk, [size](unsigned char b) { return b == (size & 0xFF); })) << size;
    LuaPoolAllocate(nullptr, p, shrunk, 0);
    p = nullptr;
  }
  for (std::size_t size = 1; size <= Largest; ++size)
    if (made[size - 1]) LuaPoolAllocate(nullptr, made[size - 1], size, 0);
}
