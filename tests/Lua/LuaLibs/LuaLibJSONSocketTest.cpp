// The json and socket preloads: Debian's lua-cjson and LuaSocket, found by require with
// no file on the module path; a loopback exchange with bounded waits.
#include "Lua/Lua.h"
#include "Lua/LuaLibs/LuaScriptText.h"
#include "Lua/LuaLibs/LuaLibJSON.h"
#include "Lua/LuaLibs/LuaLibParallel.h"
#include "Lua/LuaLibs/LuaLibZip.h"
#include "Lua/LuaLibs/SV/LuaLibSV.h"
#include "Lua/LuaLibs/LuaLibSocket.h"
#include "common/TestSupport.h"

#include <gtest/gtest.h>

namespace {

// Each test runs Lua chunks against the library preloads and compares the text that comes back.
// The fixture registers the json and socket libraries in a state whose module search paths lead
// nowhere, so a successful require can only come from a preload. Two tests build a second state of
// their own: one without the libraries, as a counter-check, and one sandboxed, where the libraries
// register but refuse to be used.
class LuaLibJSONSocketTest : public ::testing::Test {
protected:
  // An emptied cpath stops require from finding an installed shared object, which would let the
  // tests pass without the preloads. The pop takes the package table off again, so the stack is
  // balanced before the libraries are added.
  LuaLibJSONSocketTest() : lua("JSON test", "", TLua::MaskAll) {
    lua.SetPackagePath("/nonexistent/?.lua");
    lua_State* L = lua.State();
    lua_getglobal(L, "package");
    lua_pushliteral(L, "");
    lua_setfield(L, -2, "cpath");
    lua_pop(L, 1);
    lua.AddLibrary(new TLuaLibJSON, true);
    lua.AddLibrary(new TLuaLibSocket, true);
  }
  std::string Eval(const std::string& chunk) { return LuaResultText(lua, chunk); }
  TScopedServices services;
  TLua lua;
};

TEST_F(LuaLibJSONSocketTest, JsonModulesNeedNoFile) {
  // math.tointeger makes the text "3" even if the decoder yields the float 3.0, which would
  // concatenate as "3.0".
  EXPECT_EQ(Eval("local json = require('json'); local t = json.decode('{\"a\":[1,2,3],\"b\":\"x\"}')\n"
                 "return math.tointeger(t.a[3]) .. t.b .. json.encode({1, 2})"),
            "3x[1,2]");
  // json.safe reports bad input as nil plus a message, where json.decode below raises and needs
  // pcall.
  EXPECT_EQ(Eval("local safe = require('json.safe'); local v, e = safe.decode('{bad'); return tostring(v) .. ' ' .. type(e)"),
            "nil string");
  EXPECT_EQ(Eval("local ok = pcall(require('json').decode, '{bad'); return tostring(ok)"), "false");
}

TEST_F(LuaLibJSONSocketTest, WithoutThePreloadRequireSearchesThePath) {
  TLua bare("bare", "", TLua::MaskAll);
  bare.SetPackagePath("/nonexistent/?.lua");
  lua_State* L = bare.State();
  // A failed require lists the places it tried, so the "?" of the path shows up replaced by the
  // module name.
  bare.RunScript("return select(2, pcall(require, 'json'))", 1);
  EXPECT_NE(std::string(lua_tostring(L, -1)).find("/nonexistent/json.lua"), std::string::npos);
}

TEST_F(LuaLibJSONSocketTest, SocketCoreTalksOverLoopback) {
  // One thread can play both ends because the listen backlog completes the connect before accept
  // is called. Port 0 lets the system choose a free port, which getsockname then reads back. The
  // UDP socket sends to itself.
  EXPECT_EQ(Eval(R"(
    local socket = require('socket.core')
    local server = assert(socket.tcp())
    assert(server:bind('127.0.0.1', 0))
    assert(server:listen(1))
    local _, port = server:getsockname()
    server:settimeout(5)
    local client = assert(socket.tcp())
    client:settimeout(5)
    assert(client:connect('127.0.0.1', port))
    local peer = assert(server:accept())
    peer:settimeout(5)
    assert(client:send('hello\n'))
    local line = peer:receive('*l')
    client:close(); peer:close(); server:close()
    local udp = assert(socket.udp())
    udp:settimeout(5)
    assert(udp:setsockname('127.0.0.1', 0))
    local _, uport = udp:getsockname()
    assert(udp:sendto('datagram', '127.0.0.1', uport))
    local d = udp:receive()
    udp:close()
    return line .. ' ' .. d)"),
            "hello datagram");
  // The parentheses keep only the first of b64's results. Four bytes encode as one full group of
  // three plus one byte, hence the "==" padding.
  EXPECT_EQ(Eval("local mime = require('mime.core'); return (mime.b64('vela'))"), "dmVsYQ==");
}

TEST_F(LuaLibJSONSocketTest, ASandboxedStateReachesNothingOutside) {
  // Project or library text that runs outside a run must not open sockets, archives,
  // pools or threads.
  TLua sandboxed("sandboxed", "", TLua::MaskRestricted);
  sandboxed.Sandbox(1000000, 16 << 20);
  sandboxed.AddLibrary(new TLuaLibSocket, true);
  sandboxed.AddLibrary(new TLuaLibZip, true);
  sandboxed.AddLibrary(new TLuaLibSV, true);
  sandboxed.AddLibrary(new TLuaLibParallel, true);
  lua_State* L = sandboxed.State();
  struct TCase {
    const char* Chunk;
    const char* Message;
  };
  // Only the socket is refused at require. For the others require stands outside the pcall, so it
  // must succeed and new must raise.
  const TCase cases[] = {
      {"return select(2, pcall(require, 'socket.core'))", "socket is not available outside a run"},
      {"return select(2, pcall(require('zip').new))", "zip.new is not available outside a run"},
      {"return select(2, pcall(require('sv').new))", "sv.new is not available outside a run"},
      {"return select(2, pcall(require('parallel').new, 'x'))", "parallel.new is not available outside a run"},
  };
  for (const TCase& c : cases) {
    sandboxed.RunScript(c.Chunk, 1);
    EXPECT_NE(std::string(lua_tostring(L, -1)).find(c.Message), std::string::npos) << lua_tostring(L, -1);
    // Clears the message so that each chunk starts on an empty stack.
    lua_settop(L, 0);
  }
}

}  // namespace
