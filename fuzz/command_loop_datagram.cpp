// Datagrams reach the local target's command loop from any local account: only those
// that begin with the key line of the upload run, as Lua text in the restricted state
// under a watchdog of one second; every other one is dropped and counted. Whatever the
// bytes, the answer is nil or one bounded text, sealed with the key's digest, that
// begins with "true" or "false". The watchdog is long enough that a text reaches the
// library calls whose work grows with their arguments (a long string.rep before a
// gsub, a sort of long strings); libFuzzer's -timeout (scripts/fuzz.sh) lies above it,
// so a text that the watchdog does not end in time is reported.
#include "FuzzSupport.h"

#include "Lua/Lua.h"
#include "Lua/LuaLibs/LuaLibSys.h"

#include <QDir>
#include <QFile>

#include <memory>
#include <string>

namespace {

TLua* Loop = nullptr;

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  FuzzSetUp();
  // The key of the corpus: 64 times "c".
  const QString keyFile = QDir::temp().filePath(QStringLiteral("vela-fuzz-command-loop.key"));
  QFile file(keyFile);
  if (file.open(QIODevice::WriteOnly | QIODevice::Truncate)) file.write(QByteArray(64, 'c'));
  file.close();
  Loop = new TLua(QStringLiteral("loop"), std::string(), TLua::MaskAll);
  Loop->AddLibrary(new TLuaLibSys, true);
  Loop->DoString("space = require('sys.restricted').new('" + keyFile.toStdString() + "')\n"
                 "function serve(datagram)\n"
                 "  local before = space:dropped()\n"
                 "  local answer = space:run(datagram, 1)\n"
                 "  if answer == nil then assert(space:dropped() == before + 1) return true end\n"
                 "  assert(space:dropped() == before)\n"
                 "  assert(type(answer) == 'string' and #answer <= 65000 + 71)\n"
                 "  local opened = require('sys.restricted').answer(string.rep('c', 64), answer)\n"
                 "  assert(opened and (opened:sub(1, 4) == 'true' or opened:sub(1, 5) == 'false'))\n"
                 "  return true\n"
                 "end\n");
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  lua_State* L = Loop->State();
  const int top = lua_gettop(L);
  lua_getglobal(L, "serve");
  lua_pushlstring(L, reinterpret_cast<const char*>(data), size);
  // A protected call: a failed check is a Lua error, reported here.
  const int status = lua_pcall(L, 1, 1, 0);
  TLua::ClearParked(L);
  FUZZ_CHECK(status == LUA_OK && lua_toboolean(L, -1), "a datagram gets nil or one bounded answer");
  lua_settop(L, top);
  return 0;
}
