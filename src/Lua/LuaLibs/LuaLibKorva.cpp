#include "Lua/LuaLibs/LuaLibKorva.h"

#include "Core/CSV.h"
#include "Core/Error.h"
#include "Core/Matrix.h"
#include "Core/ServiceSlot.h"
#include "Core/Utils.h"
#include "Lua/ComputerInfo.h"

#include <exception>
#include <string>

namespace {

// ----------------------------------------------------------------------------
// Service

class THeadlessKorvaService : public TKorvaService {
public:
  bool IsSimpleMode() override { return false; }
  std::string GuiDump() override { return {}; }
  bool GuiSet(lua_State*, const std::string&, int) override { return false; }
};

TServiceSlot<TKorvaService, THeadlessKorvaService>& Slot() {
  static TServiceSlot<TKorvaService, THeadlessKorvaService> slot;
  return slot;
}

// The Lua type names in the order of their codes, as the messages show them.
const char* TypeName(int type) {
  static const char* const Names[] = {"nil",      "boolean",  "lightuserdata", "number", "string",
                                      "table",    "function", "userdata",      "thread"};
  return type >= 0 && type < int(sizeof Names / sizeof *Names) ? Names[type] : "unknown";
}

// ----------------------------------------------------------------------------
// Pin names

int OrderedInputName(lua_State* L) {
  LuaLibCheckArgs(L, 1, "S.I");
  const lua_Integer index = luaL_checkinteger(L, 1);
  // Indices beyond int give the name of their low part: a name for every index.
  const std::string name = DefaultInputPinName(int(index));
  lua_pushlstring(L, name.data(), name.size());
  return 1;
}

int OrderedOutputName(lua_State* L) {
  LuaLibCheckArgs(L, 1, "S.I");
  const lua_Integer index = luaL_checkinteger(L, 1);
  const std::string name = DefaultOutputPinName(int(index));
  lua_pushlstring(L, name.data(), name.size());
  return 1;
}

// ----------------------------------------------------------------------------
// CSV

// Reads the file into a new table on the stack and returns true; on failure pushes the
// reader's message and returns false. Nothing of C++ is left alive when it returns, so
// the caller may raise.
bool PushCSV(lua_State* L, const char* name, char separator) {
  std::string message;
  {
    TMatrix<double> matrix;
    QString header;
    try {
      // The script's "/" and "\" both separate folders; the file system takes "/".
      QString path = SlashesToBackslashes(QString::fromUtf8(name));
      path.replace(QLatin1Char('\\'), QLatin1Char('/'));
      ReadCSV(path, 0, separator, nullptr, matrix, header);
      lua_createtable(L, matrix.Rows(), 0);
      for (int row = 0; row < matrix.Rows(); ++row) {
        lua_createtable(L, matrix.Columns(), 0);
        for (int column = 0; column < matrix.Columns(); ++column) {
          lua_pushnumber(L, matrix.At(row, column));
          lua_rawseti(L, -2, column + 1);
        }
        lua_rawseti(L, -2, row + 1);
      }
      return true;
    } catch (const TError& error) {
      message = error.Message();
    }
  }
  lua_pushlstring(L, message.data(), message.size());
  return false;
}

int CSVLoad(lua_State* L) {
  const int n = LuaLibCheckArgRange(L, 1, 2, "table|E.name[,seperator],");
  const char* name = luaL_checkstring(L, 1);
  char separator = ';';
  if (n == 2) {
    size_t length = 0;
    const char* text = luaL_checklstring(L, 2, &length);
    if (length > 0) separator = text[0];
  }
  if (PushCSV(L, name, separator)) return 1;
  return LuaLibReturnError(L, "Can't read CSV file '%s': '%s'", name, lua_tostring(L, -1));
}

// ----------------------------------------------------------------------------
// Types

int DataTypeToString(lua_State* L) {
  LuaLibCheckArgs(L, 1, ".L");
  lua_pushliteral(L, "");
  const int result = lua_gettop(L);
  if (lua_type(L, 1) != LUA_TTABLE) return 1;
  bool first = true;
  lua_pushnil(L);
  while (lua_next(L, 1) != 0) {
    const int type = lua_type(L, -1);
    lua_pop(L, 1);
    // The text of a copy of the key, so that lua_next gets the key unchanged.
    lua_pushvalue(L, result);
    if (!first) lua_pushliteral(L, ";");
    lua_pushvalue(L, -1 - (first ? 1 : 2));
    luaL_tolstring(L, -1, nullptr);
    lua_remove(L, -2);
    lua_pushfstring(L, "=%d", type);
    lua_concat(L, first ? 3 : 4);
    lua_replace(L, result);
    first = false;
  }
  return 1;
}

int DataTypeRestrains(lua_State* L) {
  const int n = lua_gettop(L);
  for (int i = 1; i <= n; i += 3) {
    const int type = lua_type(L, i);
    const lua_Integer restraint = luaL_checkinteger(L, i + 1);
    const char* location = luaL_optstring(L, i + 2, "");
    const bool allowed = type >= 0 && type < 63 && ((restraint >> type) & 1) != 0;
    if (!allowed) return LuaLibReturnError(L, "Restrained datatype found '%s'. Location %s", TypeName(type), location);
  }
  return 0;
}

// ----------------------------------------------------------------------------
// Main window and computer

int IsSimpleMode(lua_State* L) {
  LuaLibCheckArgs(L, 0, "");
  lua_pushboolean(L, Slot().Get().IsSimpleMode());
  return 1;
}

bool PushGuiDump(lua_State* L) {
  const std::string dump = Slot().Get().GuiDump();
  lua_pushlstring(L, dump.data(), dump.size());
  return true;
}

int GuiDump(lua_State* L) {
  LuaLibCheckArgs(L, 0, "");
  PushGuiDump(L);
  return 1;
}

// True when a control had the path; TError passes to the trampoline.
bool SetControl(lua_State* L, const char* path) { return Slot().Get().GuiSet(L, path, 2); }

int GuiSet(lua_State* L) {
  LuaLibCheckArgs(L, 2, "");
  const char* path = luaL_checkstring(L, 1);
  luaL_checktype(L, 2, LUA_TTABLE);
  if (SetControl(L, path)) return 0;
  return LuaLibReturnError(L, "Can't find '%s'", path);
}

// Pushes the value and returns true, or pushes the error's text and returns false.
bool PushComputerInfo(lua_State* L, const char* path) {
  std::string message;
  {
    const int top = lua_gettop(L);
    try {
      CreateComputerInfo()->PushProperty(L, path);
      return true;
    } catch (const TError& error) {
      message = error.Message();
    } catch (const std::exception& error) {
      message = error.what();
    }
    lua_settop(L, top);
  }
  lua_pushlstring(L, message.data(), message.size());
  return false;
}

int ComputerInfoGet(lua_State* L) {
  LuaLibCheckArgs(L, 1, ".S");
  const char* path = luaL_checkstring(L, 1);
  if (PushComputerInfo(L, path)) return 1;
  // The text is passed as an argument, never read as a format.
  return LuaLibReturnError(L, "%s", lua_tostring(L, -1));
}

TLuaLibraryEntry Entries[] = {
    LuaLibHeader("korva"),
    LuaLibFunction<OrderedInputName>("orderedInputName", "S.I"),
    LuaLibFunction<OrderedOutputName>("orderedOutputName", "S.I"),
    LuaLibFunction<CSVLoad>("csvLoad", "table|E.name[,seperator],"),
    LuaLibFunction<DataTypeToString>("dataTypeToString", ".L"),
    LuaLibFunction<DataTypeRestrains>("dataTypeRestrains", ".{V, restrains}"),
    LuaLibFunction<IsSimpleMode>("isSimpleMode", ""),
    LuaLibFunction<GuiDump>("guiDump", ""),
    LuaLibFunction<GuiSet>("guiSet", ""),
    LuaLibFunction<ComputerInfoGet>("computerInfoGet", ".S"),
    LuaLibEnd(),
};

}  // namespace

void TLuaLibKorva::Open(lua_State* L) { LuaLibPreloadModule<Entries>(L); }

TKorvaService& KorvaService() { return Slot().Get(); }
void SetKorvaService(TKorvaService* service) { Slot().Set(service); }
