#include "Model/RunLibraries.h"

#include "Model/LuaLibProfiler.h"

#include <cstring>
#include <string>

#include "Lua/LuaLibrary.h"
#include "Model/RunServices.h"


namespace RunLibraries {

namespace {

constexpr const char* Run[] = {"Sys",        "Korva",    "Token",  "ChartShow", "TableShow", "Report", "Parallel",
                               "Socket",     "Pack",     "Struct", "MessagePack", "Solve",   "Profiler", "M1COM",
                               "TinkerForge", "Serial",  "WinFACT", "DLLBlock", "JSON",      "BASE64", "Zip",
                               "Live",       "AFrame",   "H2P",    "Word",      "SV",        "Python", "Simulink"};
constexpr const char* UserSettings[] = {"Sys",         "Socket", "Token",       "BASE64", "GUI",
                                        "MessagePack", "M1COM",  "TinkerForge", "Serial"};
constexpr const char* TargetScript[] = {"Sys", "Token", "BASE64", "GUI", "MessagePack", "Injector"};

// The Lua names of each library: modules for require, and a global table.
struct TNames {
  // Compared exactly, case included, with the name passed to Create.
  const char* Class;
  const char* Module1;
  const char* Module2;
  const char* Global;
};
constexpr TNames Names[] = {
    {"Sys", "sys", nullptr, nullptr},           {"Korva", "korva", nullptr, nullptr},
    {"Token", "token", nullptr, nullptr},       {"ChartShow", "chartShow", nullptr, nullptr},
    {"TableShow", "tableShow", nullptr, nullptr}, {"Report", "report", nullptr, nullptr},
    {"Parallel", "parallel", nullptr, nullptr}, {"Socket", "socket.core", "mime.core", nullptr},
    {"Pack", nullptr, nullptr, nullptr},  // string.pack and string.unpack are Lua's own
    {"Struct", nullptr, nullptr, "struct"},     {"MessagePack", "messagePack", nullptr, nullptr},
    {"Solve", nullptr, nullptr, nullptr},       {"Profiler", "profiler", nullptr, nullptr},
    {"M1COM", "bachmann_m1com", nullptr, nullptr}, {"TinkerForge", "tinkerForge", nullptr, nullptr},
    {"Serial", "serial", nullptr, nullptr},     {"WinFACT", "winFACT", nullptr, nullptr},
    {"DLLBlock", "dllBlock", nullptr, nullptr}, {"JSON", "json", "json.safe", nullptr},
    {"BASE64", "base64", nullptr, nullptr},     {"Zip", "zip", nullptr, nullptr},
    {"Live", nullptr, nullptr, "live"},         {"AFrame", "aFrame", nullptr, nullptr},
    {"H2P", "h2p", nullptr, nullptr},           {"Word", "word", nullptr, nullptr},
    {"SV", "sv", nullptr, nullptr},             {"Python", "python", nullptr, nullptr},
    {"Simulink", "simulink", nullptr, nullptr}, {"GUI", nullptr, nullptr, "gui"},
    {"Injector", "injector", nullptr, "injector"},
};

int RaiseUnavailable(lua_State* L);

// Pushes a table whose every field access fails with the message for the upvalue name.
void PushUnavailableTable(lua_State* L, int nameIndex) {
  // Two values are pushed before nameIndex is read, so it must be an absolute or upvalue index;
  // one relative to the top would pick the wrong slot.
  lua_newtable(L);
  lua_createtable(L, 0, 1);
  lua_pushvalue(L, nameIndex);
  LuaPushClosure<RaiseUnavailable>(L, 1);
  lua_setfield(L, -2, "__index");
  lua_setmetatable(L, -2);
}

// The opener of a module this build lacks: require gives the failing table, so a run
// that only loads the module goes on, and the first use names the library.
int OpenUnavailable(lua_State* L) {
  PushUnavailableTable(L, lua_upvalueindex(1));
  return 1;
}

// Serves both as an __index handler and as a plain function, since it ignores its arguments and
// reads only upvalue 1.
int RaiseUnavailable(lua_State* L) {
  return luaL_error(L, "Library '%s' is not available in this build", lua_tostring(L, lua_upvalueindex(1)));
}

// Stands for a library this build lacks.
class TUnavailable : public TLuaLibrary {
public:
  explicit TUnavailable(const TNames& names) : FNames(names) {}
  void Open(lua_State* L) override {
    lua_getglobal(L, "package");
    // In a state without a package table, indexing it for preload would raise an error, so module
    // names are then skipped while the global is still set.
    const bool hasPackage = lua_istable(L, -1);
    lua_pop(L, 1);
    for (const char* module : {FNames.Module1, FNames.Module2}) {
      if (!module || !hasPackage) continue;
      lua_getglobal(L, "package");
      lua_getfield(L, -1, "preload");
      lua_pushstring(L, module);
      LuaPushClosure<OpenUnavailable>(L, 1);
      lua_setfield(L, -2, module);
      lua_pop(L, 2);
    }
    if (FNames.Global) {
      lua_pushstring(L, FNames.Global);
      // lua_gettop gives the absolute index of the name just pushed; setglobal then takes the
      // table and the final pop removes the name.
      PushUnavailableTable(L, lua_gettop(L));
      lua_setglobal(L, FNames.Global);
      lua_pop(L, 1);
    }
    // math.solve is a function inside an existing table, which a row cannot express, so it is set
    // here and only if math is already open.
    if (std::strcmp(FNames.Class, "Solve") == 0) {
      lua_getglobal(L, "math");
      if (lua_istable(L, -1)) {
        lua_pushstring(L, "math.solve");
        LuaPushClosure<RaiseUnavailable>(L, 1);
        lua_setfield(L, -2, "solve");
      }
      lua_pop(L, 1);
    }
  }

private:
  // A reference, not a copy: the row must outlive the library, which the static Names table
  // ensures.
  const TNames& FNames;
};

}  // namespace

std::span<const char* const> RunNames() { return Run; }
std::span<const char* const> UserSettingsNames() { return UserSettings; }
std::span<const char* const> TargetScriptNames() { return TargetScript; }

// The caller owns the result and must expect null for an unknown name.
TLuaLibrary* Create(std::string_view name) {
  if (TLuaLibrary* library = RunServices::Libraries().CreateLibrary(name)) return library;
  // Outside a run the profiler has no model to report to: its functions then do nothing.
  if (name == "Profiler") return new TLuaLibProfiler(nullptr);
  for (const TNames& names : Names)
    if (name == names.Class) return new TUnavailable(names);
  return nullptr;
}

void AddAll(std::span<const char* const> names, const std::function<void(TLuaLibrary*)>& add) {
  for (const char* name : names)
    if (TLuaLibrary* library = Create(name)) add(library);
}

}  // namespace RunLibraries
