/*
 * Turns a block's module text into a file in the run folder and gives the generated program the
 * few library functions it calls. What a module reports through token.set lands in the program's
 * token store, where the tests read it after the run. The libraries are handed out by name once
 * the fixture has registered them. The fixture must do that before a run starts and may undo it
 * only after the run has ended.
 */
#include "RunTestSupport.h"

#include <QDir>
#include <QFile>

#include <chrono>
#include <thread>

#include "Lua/Lua.h"

TRunBlock& TRunBlock::In(const std::string& signal, const std::string& defaultValue) {
  // Pins are named by their count: inputs from "a", outputs from "q". The names stay apart for up
  // to 16 inputs, "a" to "p".
  auto* pin = new TInputPin(std::string(1, char('a' + Inputs().Count())), signal);
  if (!defaultValue.empty()) pin->SetSignal(defaultValue, TPin::SlotDefault);
  Inputs().Add(pin);
  return *this;
}

TRunBlock& TRunBlock::Out(const std::string& signal) {
  Outputs().Add(new TOutputPin(std::string(1, char('q' + Outputs().Count())), signal));
  return *this;
}

void TRunBlock::GenerateCode(TProgressService*, std::string& shared, const QString&, const QString& runFolder,
                             const std::string&) {
  // Counted before the check for an empty module, so calls that write no file count too. A block
  // listed twice just writes the same file again.
  ++GenerateCalls;
  shared += GetName() + ";";
  if (Module.empty()) return;
  QFile file(runFolder + "/" + QString::fromStdString(GetName()) + ".lua");
  if (file.open(QIODevice::WriteOnly)) file.write(Module.data(), qint64(Module.size()));
}

namespace {

int SysIdle(lua_State* L) {
  // The count lives in the registry of the Lua state. Before the first call the field is nil,
  // which reads as 0, so 1 is stored.
  lua_getfield(L, LUA_REGISTRYINDEX, "test.idle");
  lua_Integer n = lua_tointeger(L, -1) + 1;
  lua_pushinteger(L, n);
  lua_setfield(L, LUA_REGISTRYINDEX, "test.idle");
  return 0;
}

std::string ValueText(lua_State* L, int index) {
  if (lua_type(L, index) == LUA_TBOOLEAN) return lua_toboolean(L, index) ? "true" : "false";
  size_t length = 0;
  const char* text = luaL_tolstring(L, index, &length);
  // Copied before the pop, since the string belongs to Lua and may be collected once it is off the
  // stack.
  std::string value(text, length);
  lua_pop(L, 1);
  return value;
}

int TokenSet(lua_State* L) {
  const std::string name = luaL_checkstring(L, 1);
  const std::string value = ValueText(L, 2);
  if (TTokens* tokens = ProgramTokens()) tokens->Set(name, value, lua_toboolean(L, 3));
  return 0;
}

int TokenGet(lua_State* L) {
  const std::string name = luaL_checkstring(L, 1);
  // An absent token store reads as an empty string, not as nil.
  const std::string value = ProgramTokens() ? ProgramTokens()->Get(name) : std::string();
  lua_pushlstring(L, value.data(), value.size());
  return 1;
}

TLuaLibraryEntry SysEntries[] = {LuaLibHeader("sys"), LuaLibFunction<SysIdle>("idle", ""), LuaLibEnd()};
TLuaLibraryEntry TokenEntries[] = {LuaLibHeader("token"), LuaLibFunction<TokenSet>("set", ""),
                                   LuaLibFunction<TokenGet>("get", ""), LuaLibEnd()};

int Pack(lua_State* L) {
  luaL_tolstring(L, 1, nullptr);
  return 1;
}
TLuaLibraryEntry PackEntries[] = {LuaLibHeader("messagePack"), LuaLibFunction<Pack>("pack", ""), LuaLibEnd()};
class TFakePack : public TLuaLibrary {
public:
  void Open(lua_State* L) override { LuaLibPreloadModule<PackEntries>(L); }
};

class TFakeSys : public TLuaLibrary {
public:
  void Open(lua_State* L) override { LuaLibPreloadModule<SysEntries>(L); }
};
class TFakeToken : public TLuaLibrary {
public:
  void Open(lua_State* L) override { LuaLibPreloadModule<TokenEntries>(L); }
};

}  // namespace

TLuaLibrary* TFakeRunLibraries::CreateLibrary(std::string_view name) {
  if (name == "Sys") return new TFakeSys;
  if (name == "Token") return new TFakeToken;
  if (name == "MessagePack") return new TFakePack;
  return nullptr;
}

// The count is written only in stop, so a run that is terminated leaves no steps token. Without an
// input, step returns 1.
std::string CounterModule(const std::string& name) {
  return "local m = {}\n"
         "local n = 0\n"
         "function m.start() token.set('" + name + ".start', 'yes') end\n"
         "function m.step(x) n = n + 1; return (x or 0) + 1 end\n"
         "function m.stop() token.set('" + name + ".steps', n) end\n"
         "return m\n";
}

std::string PassModule() {
  return "return {start = function() end, step = function(x) return x end, stop = function() end}\n";
}

void TRunModelTest::SetUp() {
  Previous = QDir::currentPath();
  RunServices::SetLibraries(&Libraries);
  SetProgramTokens(&Tokens);
  Project = Root.path() + "/project";
  QDir().mkpath(Project);
  RunFolder = Project + "/.run";
  Model.SetSimulationSettings(&Settings);
  Model.SetDirectory(Project);
}

void TRunModelTest::TearDown() {
  try {
    // The run has to end first, because its thread still uses the tokens and libraries. An
    // exception is swallowed so that the clean-up below still happens.
    Model.Terminate();
  } catch (...) {
  }
  QDir::setCurrent(Previous);
  SetProgramTokens(nullptr);
  RunServices::SetLibraries(nullptr);
}

// False means the time ran out with the model still running. With 0 seconds the model is not even
// asked.
bool TRunModelTest::WaitForEnd(int seconds) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  while (std::chrono::steady_clock::now() < end) {
    if (!Model.IsRunning()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return false;
}
