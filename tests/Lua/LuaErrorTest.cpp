// The Lua error record: parsing of Lua's messages, the kinds the error dialog
// explains, records of real failing scripts, and the display service.
#include "Lua/LuaError.h"

#include "Core/Error.h"

#include <QStringList>

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

namespace {

TLuaError ParseMessage(const char* message, int status = LUA_ERRRUN, const char* text = "context") {
  lua_State* L = LuaNewBareState();
  if (message) lua_pushstring(L, message); else lua_pushnil(L);
  TLuaError error(L, status, "script", text);
  lua_close(L);
  return error;
}

TEST(LuaErrorParse, MessagesTakenApart) {
  const struct {
    const char* Raw;
    TLuaError::TKind Kind;
    const char* Chunk;
    const char* File;
    int Line;
    const char* Description;
    const char* Message;
    std::vector<std::string> Lines;
  } cases[] = {
      // A chunk loaded from text: the name is in brackets, the file stays empty.
      {"[string \"x = f()\"]:3: attempt to call a nil value (global 'f')", TLuaError::KindPlain, "string \"x = f()\"",
       "", 3, " attempt to call a nil value (global 'f')", " attempt to call a nil value (global 'f') in  line 3", {}},
      // A file, with further lines.
      // A file, with further lines: the description runs to the next colon, the lines
      // follow the line that it ends in.
      {"/home/u/m.lua:12: boom\nstack traceback:\n\t[C]: in ?\n", TLuaError::KindPlain, "", "/home/u/m.lua", 12,
       " boom\nstack traceback", " boom\nstack traceback in /home/u/m.lua line 12", {"\t[C]: in ?"}},
      {"/home/u/m.lua:12: boom: more\nsecond\nthird", TLuaError::KindPlain, "", "/home/u/m.lua", 12, " boom",
       " boom in /home/u/m.lua line 12", {"second", "third"}},
      // An absolute path in the description keeps it whole.
      {"[string \"x\"]:4: /tmp/a.txt: No such file or directory", TLuaError::KindPlain, "string \"x\"", "", 4,
       " /tmp/a.txt: No such file or directory", " /tmp/a.txt: No such file or directory in  line 4", {}},
      {"m.lua:4: cannot open C:\\a\\b.txt: denied", TLuaError::KindPlain, "", "m.lua", 4, " cannot open C:\\a\\b.txt: denied",
       " cannot open C:\\a\\b.txt: denied in m.lua line 4", {}},
      // Without a path the description ends at the next colon.
      {"m.lua:5: first: second", TLuaError::KindPlain, "", "m.lua", 5, " first", " first in m.lua line 5", {}},
      // No position at all.
      {"boom", TLuaError::KindPlain, "", "boom", 0, "", " in boom line 0", {}},
      // The kinds.
      {"m.lua:1: <STOP>", TLuaError::KindStop, "", "m.lua", 1, " <STOP>", "", {}},
      {"m.lua:1: stop <STOP> here", TLuaError::KindStop, "", "m.lua", 1, " stop <STOP> here",
       " stop <STOP> here in m.lua line 1", {}},
      {"[string \"io.write(1)\"]:1: attempt to index a nil value (global 'io')", TLuaError::KindNilGlobal,
       "string \"io.write(1)\"", "", 1, " attempt to index a nil value (global 'io')",
       " attempt to index a nil value (global 'io') in  line 1", {}},
      {"b.lua:2: This block needs a vela version equal or newer then 2.1", TLuaError::KindTooOld, "", "b.lua", 2,
       " This block needs a vela version equal or newer then 2.1",
       " This block needs a vela version equal or newer then 2.1 in b.lua line 2", {}},
      {"m.lua:9: <Terminate>", TLuaError::KindPlain, "", "m.lua", 9, " <Terminate>", "", {}},
      // A library's error under the stopOnError rule: the marker line is no position.
      {"[sys.stopOnError == true]\nRestrained datatype found 'string'. Location sink input x", TLuaError::KindPlain, "",
       "", 0, "Restrained datatype found 'string'. Location sink input x",
       "Restrained datatype found 'string'. Location sink input x", {}},
      {"m.lua:7: [sys.stopOnError == true]\nVariable 'n' not found\nmore", TLuaError::KindPlain, "", "m.lua", 7,
       "Variable 'n' not found", "Variable 'n' not found in m.lua line 7", {"more"}},
  };
  for (const auto& c : cases) {
    const TLuaError e = ParseMessage(c.Raw);
    SCOPED_TRACE(c.Raw);
    EXPECT_EQ(e.Status(), LUA_ERRRUN);
    EXPECT_EQ(e.Kind(), c.Kind);
    EXPECT_EQ(e.Chunk(), c.Chunk);
    EXPECT_EQ(e.File(), c.File);
    EXPECT_EQ(e.Line(), c.Line);
    EXPECT_EQ(e.Description(), c.Description);
    EXPECT_EQ(e.Message(), c.Message);
    EXPECT_EQ(e.Lines(), c.Lines);
    EXPECT_EQ(e.Text(), "context");
    EXPECT_EQ(e.Script(), "script");
  }
}

// What a person reads: a message raised without a position stands as it was raised (no
// place is made of its own words); a message with a position, a marker of the program's
// own and a library error under the stopOnError rule read as the record has them.
TEST(LuaErrorParse, AMessageRaisedWithoutAPositionIsShownAsItWasRaised) {
  const struct {
    const char* Raw;
    int Status;
    const char* Shown;
  } cases[] = {
      {"boom", LUA_ERRRUN, "boom"},
      {"model process 7 ended at its start: Lua error in Model /run/user/1000/t: no port 5: in use\nmore", LUA_ERRRUN,
       "model process 7 ended at its start: Lua error in Model /run/user/1000/t: no port 5: in use"},
      {"The command loop cannot listen on 127.0.0.1 port 11111 (address already in use)", LUA_ERRRUN,
       "The command loop cannot listen on 127.0.0.1 port 11111 (address already in use)"},
      {"m.lua:5: first: second", LUA_ERRRUN, " first in m.lua line 5"},
      {"[string \"x\"]:4: /tmp/a.txt: No such file", LUA_ERRRUN, " /tmp/a.txt: No such file in  line 4"},
      {"m.lua:9: <Terminate>", LUA_ERRRUN, "m.lua:9: <Terminate>"},
      {"[sys.stopOnError == true]\nVariable 'n' not found", LUA_ERRRUN, "Variable 'n' not found"},
      {"x:1: y", LUA_ERRSYNTAX, " y in x line 1"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Raw);
    EXPECT_EQ(LuaErrorShownMessage(ParseMessage(c.Raw, c.Status)), c.Shown);
  }
}

TEST(LuaErrorParse, FailedRequire) {
  // Lua's own message: the module and the searched places as further lines.
  const TLuaError own = ParseMessage(
      "[string \"require 'x.y'\"]:1: module 'x.y' not found:\n\tno field package.preload['x.y']\n\tno file './x/y.lua'");
  EXPECT_EQ(own.Kind(), TLuaError::KindRequire);
  EXPECT_EQ(own.Module(), "x.y");
  EXPECT_EQ(own.Lines(), (std::vector<std::string>{"\tno field package.preload['x.y']", "\tno file './x/y.lua'"}));

  // The require wrapper with a loader message on further lines: file, line and load
  // error from the loader's message; the display message names module and block, never
  // the internal marker.
  const TLuaError wrapped = ParseMessage(
      "<REQUIREFAIL:Common.filter>error loading module 'Common.filter' from file '/r/filter.lua':\n\t/r/filter.lua:5: "
      "unexpected symbol near '+'");
  EXPECT_EQ(wrapped.Kind(), TLuaError::KindRequire);
  EXPECT_EQ(wrapped.Module(), "Common.filter");
  EXPECT_EQ(wrapped.File(), "/r/filter.lua");
  EXPECT_EQ(wrapped.Line(), 5);
  EXPECT_EQ(wrapped.LoadError(), " unexpected symbol near '+'");
  EXPECT_EQ(wrapped.Message(),
            "Module 'Common.filter' of block 'filter' failed to load: /r/filter.lua:5: unexpected symbol near '+'");

  // On one line: the load error, then the ordinary parse of the whole message.
  const TLuaError single = ParseMessage("<REQUIREFAIL:m>/r/m.lua:7: failed here: why");
  EXPECT_EQ(single.Kind(), TLuaError::KindRequire);
  EXPECT_EQ(single.Module(), "m");
  EXPECT_EQ(single.LoadError(), " failed here");
  EXPECT_EQ(single.Line(), 7);
  EXPECT_EQ(single.File(), "<REQUIREFAIL");  // the ordinary parse then cuts at the tag's own colon
  EXPECT_EQ(single.Message(), "Module 'm' of block 'm' failed to load: /r/m.lua:7: failed here");
}

TEST(LuaErrorParse, StatusesWithoutParsing) {
  const TLuaError empty = ParseMessage(nullptr, LUA_ERRRUN, "Try to call function 'f'");
  EXPECT_EQ(empty.RawMessage(), "");
  EXPECT_EQ(empty.Message(), "Try to call function 'f'");

  const TLuaError memory = ParseMessage("not enough memory", LUA_ERRMEM);
  EXPECT_EQ(memory.Message(), "Memory error");
  EXPECT_EQ(memory.RawMessage(), "not enough memory");
  EXPECT_EQ(ParseMessage("x", LUA_ERRGCMM).Message(), "Error in __gc metamethod");
  EXPECT_EQ(ParseMessage("x:1: y", LUA_ERRSYNTAX).Message(), " y in x line 1");
  EXPECT_EQ(ParseMessage("x:1: y", LUA_ERRERR).Message(), " y in x line 1");
  for (int status : {0, 1, 7, -2}) {
    const TLuaError e = ParseMessage("x", status);
    EXPECT_EQ(e.RawMessage(), "Unknown result " + std::to_string(status));
    EXPECT_EQ(e.Message(), e.RawMessage());
  }
}

TEST(LuaErrorParse, AnErrorValueThatIsANumberStaysANumber) {
  // error(42): the record reads the number as text and leaves the value as it was.
  lua_State* L = LuaNewBareState();
  lua_pushinteger(L, 42);
  const TLuaError e(L, LUA_ERRRUN, "script", "");
  EXPECT_EQ(e.RawMessage(), "42");
  EXPECT_EQ(e.File(), "42");
  EXPECT_EQ(lua_gettop(L), 1);
  EXPECT_EQ(lua_type(L, -1), LUA_TNUMBER);
  lua_close(L);
}

// ----------------------------------------------------------------------------
// Records of real failing scripts

TLuaError RunFailing(const char* script, unsigned mask = TLua::MaskAll) {
  TLua lua("Failing", script, mask);
  try {
    lua.Run(0);
  } catch (const TLuaError& e) {
    return e;
  }
  ADD_FAILURE() << "no error: " << script;
  return TLuaError(lua, 0, "");
}

TEST(LuaErrorRecord, SyntaxError) {
  const TLuaError e = RunFailing("x = = 1");
  EXPECT_EQ(e.Status(), LUA_ERRSYNTAX);
  EXPECT_EQ(e.Chunk(), "string \"x = = 1\"");
  EXPECT_EQ(e.Line(), 1);
  EXPECT_EQ(e.Message(), " unexpected symbol near '=' in  line 1");
  EXPECT_EQ(e.StateName(), "Failing");
  EXPECT_EQ(e.Script(), "x = = 1");
  EXPECT_STREQ(e.what(), e.Message().c_str());
}

TEST(LuaErrorRecord, RunTimeError) {
  const TLuaError e = RunFailing("local a\nlocal b = 1\nlocal c = a.x");
  EXPECT_EQ(e.Status(), LUA_ERRRUN);
  EXPECT_EQ(e.Kind(), TLuaError::KindPlain);
  EXPECT_EQ(e.Line(), 3);
  EXPECT_EQ(e.Message(), " attempt to index a nil value (local 'a') in  line 3");
  ASSERT_TRUE(e.Trace().HasEntries());
  EXPECT_EQ(e.Trace().NewestFirst().front().Line, 3);
  EXPECT_NE(e.PackagePath().find("/Resources/lua/?.lua"), std::string::npos);
  EXPECT_FALSE(e.PackageCPath().empty());
}

TEST(LuaErrorRecord, RequireFailure) {
  const TLuaError e = RunFailing("require 'no_such_module_here'");
  EXPECT_EQ(e.Kind(), TLuaError::KindRequire);
  EXPECT_EQ(e.Module(), "no_such_module_here");
  ASSERT_FALSE(e.Lines().empty());
  EXPECT_EQ(e.Lines().front(), "\tno field package.preload['no_such_module_here']");
}

TEST(LuaErrorRecord, UndefinedGlobalOfADisabledLibrary) {
  const TLuaError e = RunFailing("local f = io.open('x')", TLua::MaskRestricted);
  EXPECT_EQ(e.Kind(), TLuaError::KindNilGlobal);
  EXPECT_EQ(e.Global(), "io");
  EXPECT_TRUE(TLua::StandardLibraryNames().contains(QString::fromStdString(e.Global())));
  const TLuaError misspelt = RunFailing("local x = mth.pi");
  EXPECT_EQ(misspelt.Global(), "mth");
  EXPECT_FALSE(TLua::StandardLibraryNames().contains(QString::fromStdString(misspelt.Global())));
}

TEST(LuaErrorRecord, StopSignalAndEmptyError) {
  const TLuaError stop = RunFailing("error('<STOP>')");
  EXPECT_EQ(stop.Kind(), TLuaError::KindStop);
  EXPECT_EQ(stop.Message(), "");
  EXPECT_STREQ(stop.what(), stop.RawMessage().c_str());

  TLua lua("Chunk", "", TLua::MaskAll);
  try {
    lua.DoString("error(nil)");
    FAIL();
  } catch (const TLuaError& e) {
    EXPECT_EQ(e.Message(), "error(nil)");  // the chunk is the context text
  }
}

// Refuses blocks of 64 MB and more, so that a script runs out of memory at once.
void* CappedAlloc(void* ud, void* block, size_t oldSize, size_t newSize) {
  auto original = reinterpret_cast<lua_Alloc>(ud);
  if (newSize >= (64u << 20)) return nullptr;
  return original(nullptr, block, oldSize, newSize);
}

TEST(LuaErrorRecord, MemoryError) {
  TLua lua("Memory", "local s = ('x'):rep(1 << 20)\nfor i = 1, 8 do s = s .. s end", TLua::MaskAll);
  void* ud = nullptr;
  const lua_Alloc original = lua_getallocf(lua.State(), &ud);
  ASSERT_EQ(ud, nullptr);  // the standard allocator
  lua_setallocf(lua.State(), &CappedAlloc, reinterpret_cast<void*>(original));
  TLuaError e(lua, 0, "");
  try {
    lua.Run(0);
    FAIL();
  } catch (const TLuaError& error) {
    e = error;
  }
  EXPECT_EQ(e.Status(), LUA_ERRMEM);
  EXPECT_EQ(e.Message(), "Memory error");
  EXPECT_EQ(e.Line(), 2);  // the trace's last line
}

TEST(LuaErrorRecord, ErrorInAGarbageCollectionMetamethod) {
  const TLuaError e = RunFailing("setmetatable({}, {__gc = function() error('gc') end})\ncollectgarbage()\nlocal t = {}");
  EXPECT_EQ(e.Status(), LUA_ERRGCMM);
  EXPECT_EQ(e.Message(), "Error in __gc metamethod");
}

TEST(LuaErrorRecord, HostExceptions) {
  TLua lua("Thread", "x = 1", TLua::MaskAll);
  lua.Run(0);
  const TLuaError fromError(lua, std::make_exception_ptr(TError("Core\\Any", 3, std::string("bad thing"))));
  EXPECT_EQ(fromError.Status(), -1);
  EXPECT_EQ(fromError.Message(), "VCL Exeption: bad thing");
  EXPECT_TRUE(fromError.Exception());
  EXPECT_EQ(fromError.Line(), 1);
  const TLuaError fromStd(lua, std::make_exception_ptr(std::runtime_error("std thing")));
  EXPECT_EQ(fromStd.Message(), "VCL Exeption: std thing");
  const TLuaError none(lua, std::exception_ptr());
  EXPECT_EQ(none.Message(), "");
}

TEST(LuaErrorRecord, CopiesKeepTheirOwnLines) {
  TLuaError e = ParseMessage("m.lua:1: x\nmore");
  e.AddTextObject(0xFF0000, "first");
  TLuaError copy = e;
  copy.AddTextObject(0x00FF00, "second");
  ASSERT_EQ(e.Extras().size(), 1u);
  ASSERT_EQ(copy.Extras().size(), 2u);
  EXPECT_EQ(copy.Extras()[0].Text, "first");
  EXPECT_EQ(copy.Extras()[1].Tag, 0x00FF00u);
  EXPECT_EQ(copy.Lines(), e.Lines());
}

// ----------------------------------------------------------------------------
// Display

class TRecordingLuaErrorDisplay : public TLuaErrorDisplayService {
public:
  void ShowLuaError(const TLuaError& error) override {
    Messages.push_back(error.Message());
    for (const auto& extra : error.Extras()) Extras.push_back(extra.Text);
  }
  std::vector<std::string> Messages;
  std::vector<QString> Extras;
};

TEST(LuaErrorDisplay, GoesToTheRegisteredService) {
  TLuaError e = RunFailing("local a\nlocal c = a.x");
  e.AddTextObject(0xFFFFFF, "Current directory is '/tmp'");
  TRecordingLuaErrorDisplay display;
  LuaServices::SetLuaErrorDisplay(&display);
  ShowLuaError(e);
  LuaServices::SetLuaErrorDisplay(nullptr);
  EXPECT_EQ(display.Messages, std::vector<std::string>{e.Message()});
  EXPECT_EQ(display.Extras, std::vector<QString>{"Current directory is '/tmp'"});
  ShowLuaError(e);  // the headless default writes to standard error
  EXPECT_EQ(display.Messages.size(), 1u);
}

}  // namespace
