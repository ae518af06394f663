#include "Core/Loader.h"

#include "Core/Assert.h"
#include "Core/Error.h"
#include "Core/LuaSandbox.h"
#include "Core/Services.h"
#include "Core/Utils.h"

#include <lua.hpp>

#include <QString>
#include <QStringList>

#include <cstdio>
#include <filesystem>

namespace {

thread_local TLoader::TRegainScope* CurrentScope = nullptr;

}  // namespace

// regainUUID(old) -> fresh. Everything C++ happens inside the try block; a failure is
// parked in the loader and raised as a Lua error from this plain frame, so that no
// C++ exception crosses a Lua frame. The loader rethrows the parked exception after
// the protected call.
int RegainUUIDFunction(lua_State* L) {
  std::size_t length = 0;
  const char* argument = luaL_checklstring(L, 1, &length);
  auto* loader = static_cast<TLoader*>(lua_touserdata(L, lua_upvalueindex(1)));
  char fresh[64] = {};
  bool failed = false;
  try {
    const std::string oldText(argument, length);
    TUUID old(TUUID::Nil);
    ParseUUID(old, oldText.c_str());
    auto* pairs = TLoader::TRegainScope::Current();
    if (!pairs) pairs = &loader->FOwnPairs;
    const std::string key = UUIDToString(old);
    std::string freshText;
    if (const auto found = pairs->find(key); found != pairs->end()) {
      freshText = UUIDToString(found->second);
      DebugTrace("LoaderSaver", 55, QString::fromStdString("regainUUID = " + oldText + " -> " + freshText));
    } else {
      TUUID created(TUUID::Nil);
      CreateUUID(created);
      pairs->emplace(key, created);
      freshText = UUIDToString(created);
      DebugTrace("LoaderSaver", 61, QString::fromStdString("regainUUID + " + oldText + " -> " + freshText));
    }
    std::snprintf(fresh, sizeof fresh, "%s", freshText.c_str());
  } catch (...) {
    loader->FParked = std::current_exception();
    failed = true;
  }
  if (failed) return luaL_error(L, "regainUUID: invalid argument");
  lua_pushstring(L, fresh);
  return 1;
}

TLoader::TRegainScope::TRegainScope() : FOuter(CurrentScope) {
  if (!FOuter) CurrentScope = this;
}

TLoader::TRegainScope::~TRegainScope() {
  if (!FOuter) CurrentScope = nullptr;
}

std::unordered_map<std::string, TUUID>* TLoader::TRegainScope::Current() {
  return CurrentScope ? &CurrentScope->FPairs : nullptr;
}

TLoader::TLoader(const std::string& text, TFromText) {
  const std::string chunk = CRLFToLF(text);
  Start(chunk.size());
  if (!Run(&chunk, {})) Fail(81, FErrorText, chunk, {});
}

TLoader::TLoader(const std::string& fileName) {
  std::error_code error;
  const auto size = std::filesystem::file_size(std::filesystem::path(fileName), error);
  Start(error ? 0 : std::size_t(size));
  if (!Run(nullptr, fileName)) Fail(98, FErrorText, {}, fileName);
}

TLoader::~TLoader() = default;

void TLoader::Start(std::size_t chunkSize) {
  FInstructionLimit = InstructionBase + InstructionsPerByte * chunkSize;
  FSandbox = std::make_unique<TLuaSandbox>(MemoryBase + MemoryPerByte * chunkSize);
  lua_State* L = FSandbox->L();
  if (!L) throw TError("Core\\LoaderSaver", __LINE__, std::string("Loader failure not enough memory"));
  lua_pushlightuserdata(L, this);
  lua_pushcclosure(L, &RegainUUIDFunction, 1);
  lua_setglobal(L, "regainUUID");
}

bool TLoader::Run(const std::string* text, const std::string& fileName) {
  lua_State* L = FSandbox->L();
  // Binary chunks are code in another form and are not verified by Lua: refused.
  int status = text ? luaL_loadbufferx(L, text->data(), text->size(), text->c_str(), "t")
                    : luaL_loadfilex(L, fileName.c_str(), "t");
  if (status == LUA_OK) {
    // Stops a chunk that runs longer than any stored data needs.
    status = FSandbox->ProtectedCall(0, 0, FInstructionLimit,
                                     "instruction limit of " + std::to_string(FInstructionLimit) +
                                         " reached: a stored file holds data, not a program");
  }
  const bool limitHit = FSandbox->MemoryLimitHit();
  const std::size_t limit = FSandbox->MemoryLimit();
  // Reading the tables afterwards must not fail half-way.
  FSandbox->LiftMemoryLimit();
  if (FParked) {
    const std::exception_ptr parked = FParked;
    FParked = nullptr;
    std::rethrow_exception(parked);
  }
  if (status == LUA_OK) return true;
  if (status == LUA_ERRMEM && limitHit) {
    FErrorText = "memory limit of " + std::to_string(limit) + " bytes reached: a stored file holds data, not a program";
  } else {
    std::size_t length = 0;
    const char* message = lua_tolstring(L, -1, &length);
    FErrorText = message ? std::string(message, length) : std::string("(error object is not a string)");
  }
  lua_settop(L, 0);
  return false;
}

void TLoader::Fail(int line, const std::string& message, const std::string& text, const std::string& fileName) {
  if (fileName.empty()) {
    Services::ErrorDisplay().ShowLuaTextError(QStringLiteral("TLoader::TLoader"), message, QString(), text);
    throw TError("Core\\LoaderSaver", line, "Loader failure " + message);
  }
  Services::ErrorDisplay().ShowLuaTextError(QStringLiteral("TLoader::TLoader"), message, QString::fromStdString(fileName),
                                            std::string());
  throw TError("Core\\LoaderSaver", line, "Loader failure on file '" + fileName + "' " + message);
}

std::unique_ptr<TLoader::TTable> TLoader::GetTable(const std::string& name) {
  lua_State* L = FSandbox->L();
  if (!lua_checkstack(L, 5)) throw TError("Core\\LoaderSaver", __LINE__, std::string("Loader failure stack overflow"));
  lua_getglobal(L, name.c_str());
  if (!lua_istable(L, -1)) {
    lua_pop(L, 1);
    return nullptr;
  }
  return std::unique_ptr<TTable>(new TTable(L));
}

// ---- TLoader::TTable ----

TLoader::TTable::TTable(lua_State* state) : FL(state), FTop(lua_gettop(state)) {
  lua_pushnil(FL);
  lua_pushnil(FL);
  lua_pushnil(FL);
}

TLoader::TTable::~TTable() {
  lua_State* L = FL;
  const int N = lua_gettop(L) - FTop + 1;
  VELA_ASSERT_AT(N >= 0, "Core\\LoaderSaver", 151);
  lua_pop(L, N);
}

bool TLoader::TTable::Next() {
  lua_State* L = FL;
  const int Top = FTop;
  VELA_ASSERT_AT(lua_gettop(L) - 3 == Top, "Core\\LoaderSaver", 159);
  // A key that a failed Find left is not in the table; traversal cannot go on from it.
  VELA_ASSERT_AT(lua_isnil(L, -3) || !lua_isnil(L, -2), "Core\\LoaderSaver", 159);
  lua_pop(L, 2);
  if (lua_next(L, Top)) {
    lua_pushvalue(L, -2);
    return true;
  }
  lua_pushnil(L);
  return false;
}

bool TLoader::TTable::Find(int index) {
  // A spent cursor holds one slot: popping three would take its table and the slots of
  // the cursor below.
  VELA_ASSERT(lua_gettop(FL) - 3 == FTop);
  lua_pop(FL, 3);
  lua_pushinteger(FL, index);
  return FindPushedKey();
}

bool TLoader::TTable::Find(const char* name) { return Find(std::string(name ? name : "")); }

bool TLoader::TTable::Find(const std::string& name) {
  VELA_ASSERT(lua_gettop(FL) - 3 == FTop);
  lua_pop(FL, 3);
  lua_pushlstring(FL, name.data(), name.size());
  return FindPushedKey();
}

// Looks up the key on top of the stack and leaves the cursor's three slots: the key,
// the value (nil when absent) and the key again.
bool TLoader::TTable::FindPushedKey() {
  lua_State* L = FL;
  lua_pushvalue(L, -1);
  lua_rawget(L, FTop);
  if (lua_isnil(L, -1)) {
    lua_pushnil(L);
    return false;
  }
  lua_pushvalue(L, -2);
  return true;
}

std::string TLoader::TTable::Key() {
  lua_State* L = FL;
  const int Top = FTop;
  VELA_ASSERT_AT(lua_gettop(L) - 3 == Top, "Core\\LoaderSaver", 179);
  const int type = lua_type(L, -1);
  if (type != LUA_TSTRING && type != LUA_TNUMBER) return {};
  std::size_t length = 0;
  const char* text = lua_tolstring(L, -1, &length);
  return std::string(text, length);
}

std::string TLoader::TTable::AsString() {
  lua_State* L = FL;
  const int type = lua_type(L, -2);
  if (type == LUA_TSTRING) {
    std::size_t length = 0;
    const char* text = lua_tolstring(L, -2, &length);
    return std::string(text, length);
  }
  if (type != LUA_TNUMBER) return {};
  // A number is converted on a copy: its text has only 14 digits, and a later
  // AsNumber or AsInteger of the same value must still see the number itself.
  lua_pushvalue(L, -2);
  std::size_t length = 0;
  const char* text = lua_tolstring(L, -1, &length);
  std::string result(text, length);
  lua_pop(L, 1);
  return result;
}

bool TLoader::TTable::AsBoolean() { return lua_toboolean(FL, -2) != 0; }

std::int64_t TLoader::TTable::AsInteger() {
  lua_State* L = FL;
  const int Top = FTop;
  VELA_ASSERT_AT(lua_gettop(L) - 3 == Top, "Core\\LoaderSaver", 264);
  int isNumber = 0;
  const lua_Integer value = lua_tointegerx(L, -2, &isNumber);
  return isNumber ? std::int64_t(value) : 0;
}

double TLoader::TTable::AsNumber() {
  lua_State* L = FL;
  const int Top = FTop;
  VELA_ASSERT_AT(lua_gettop(L) - 3 == Top, "Core\\LoaderSaver", 271);
  int isNumber = 0;
  const lua_Number value = lua_tonumberx(L, -2, &isNumber);
  return isNumber ? double(value) : 0.0;
}

bool TLoader::TTable::IsString() {
  const int type = lua_type(FL, -2);
  return type == LUA_TSTRING || type == LUA_TNUMBER;
}

std::unique_ptr<TLoader::TTable> TLoader::TTable::SubTable() {
  lua_State* L = FL;
  if (!lua_istable(L, -2)) return nullptr;
  if (!lua_checkstack(L, 5)) throw TError("Core\\LoaderSaver", __LINE__, std::string("Loader failure stack overflow"));
  lua_pushvalue(L, -2);
  return std::unique_ptr<TTable>(new TTable(L));
}

void TLoader::TTable::ReadStrings(QStringList& list) {
  while (Next()) {
    const std::string text = AsString();
    list.append(QString::fromUtf8(text.data(), qsizetype(text.size())));
  }
}
