// The module "dllBlock" (see LuaLibDLLBlock.h).

#include "Blocks/LuaLibDLLBlock.h"

#include "Blocks/Generic.h"
#include "Core/Error.h"
#include "Lua/LuaLibs/DLLBlockDLL.h"
#include "Lua/LuaLibs/LiveObjects.h"

#include <QString>

#include <memory>

namespace {

// Lets Lua scripts drive a block's shared object through an object whose cell owns the loaded
// host. The constructor function makes the cell, ties it to a Lua object and only then loads the
// host into it. Each later call finds the cell through its self argument, and all but close then
// hand the Lua state to the host. Closing drops the host but keeps the cell, which goes when the
// object is collected.
const char* const TraceSource = "Lua\\LuaLibs\\LuaLibDLLBlock";
// Only the address matters: it marks objects of this module, so the value is never read.
int DLLBlockTag = 0;

void Trace(int line, const char* what) { DebugTrace(TraceSource, line, QString::fromLatin1(what)); }

// The object's cell: the host, or none after close.
struct TDLLBlockCell {
  std::unique_ptr<TDLLBlockDLL> Dll;
};

TDLLBlockCell* Self(lua_State* L) { return LuaLibGetLiveSelf<TDLLBlockCell>(L, &DLLBlockTag); }

// The host of a method's object; raises when the object was closed.
TDLLBlockDLL* Host(lua_State* L) {
  // lua_error does not return, so the pointer below is never null. It stays owned by the cell and
  // must not be kept past a close.
  TDLLBlockCell* cell = Self(L);
  if (!cell->Dll) {
    lua_pushliteral(L, "The dllBlock object is closed");
    lua_error(L);
  }
  return cell->Dll.get();
}

int LuaClose(lua_State* L) {
  Trace(__LINE__, "LuaClose");
  LuaLibCheckArgs(L, 1, nullptr);
  TDLLBlockCell* cell = Self(L);
  // A second close finds no host, skips the reset and still returns true.
  if (cell->Dll) {
    Trace(__LINE__, "TDLLBlock::Close");
    cell->Dll.reset();
  }
  return LuaLibReturnTrue(L);
}

int LuaInit(lua_State* L) {
  Trace(__LINE__, "LuaInit");
  // The host's result goes back to Lua as the number of values returned, here and in the methods
  // below.
  return Host(L)->Init(L);
}
int LuaDialog(lua_State* L) {
  Trace(__LINE__, "LuaDialog");
  return Host(L)->Dialog(L, TDLLBlockDLL::MainWindow());
}
int LuaAvatar(lua_State* L) {
  Trace(__LINE__, "LuaAvatar");
  return Host(L)->Avatar(L);
}
int LuaStart(lua_State* L) {
  Trace(__LINE__, "LuaStart");
  return Host(L)->Start(L);
}
// The step methods leave no trace: a line per step would flood the output of a run.
int LuaStep(lua_State* L) { return Host(L)->Step(L); }
int LuaStepFirst(lua_State* L) { return Host(L)->StepFirst(L); }
int LuaStepLast(lua_State* L) { return Host(L)->StepLast(L); }
int LuaStop(lua_State* L) {
  Trace(__LINE__, "LuaStop");
  return Host(L)->Stop(L);
}

int GCFunction(lua_State* L) {
  Trace(__LINE__, "GCFunction");
  void* object = LuaLibGetSelf(L, &DLLBlockTag);
  // Deletes only if the cell was still registered as live, so a repeated call cannot free it
  // twice.
  if (LuaLibRemoveLive(object)) {
    try {
      delete static_cast<TDLLBlockCell*>(object);
    } catch (...) {
    }
  }
  return 0;
}

const TLuaLibraryMethod Methods[] = {
    LuaLibMethod<LuaClose>("close"),         LuaLibMethod<LuaInit>("init"),
    LuaLibMethod<LuaDialog>("dialog"),       LuaLibMethod<LuaAvatar>("avatar"),
    LuaLibMethod<LuaStart>("start"),         LuaLibMethod<LuaStep>("step"),
    LuaLibMethod<LuaStepFirst>("stepFirst"), LuaLibMethod<LuaStepLast>("stepLast"),
    LuaLibMethod<LuaStop>("stop"),           LuaLibMethodEnd(),
};

int LuaNew(lua_State* L) {
  Trace(__LINE__, "LuaNew");
  const int n = LuaLibCheckArgRange(L, 2, 3, ".dllpath,forsim,date");
  if (TLua::Sandboxed(L)) {
    lua_pushliteral(L, "dllBlock.new is not available outside a run");
    return lua_error(L);
  }
  const char* path = luaL_checkstring(L, 1);
  // Lua truth applies: nil and false give false, but the number 0 gives true.
  const bool forSim = lua_toboolean(L, 2) != 0;
  // All arguments are checked before the cell is allocated, because a raise after that point and
  // before the object exists would leak it.
  const char* date = n >= 3 ? luaL_checkstring(L, 3) : nullptr;
  auto* cell = new TDLLBlockCell;
  LuaLibAddLive(cell);
  LuaLibNewObject(L, &DLLBlockTag, cell, &GCFunction, Methods);
  Trace(__LINE__, "TDLLBlock::Init");
  // A load error leaves the object with an empty cell for the collector.
  cell->Dll = std::make_unique<TDLLBlockDLL>(path, forSim, date ? std::string(date) : std::string());
  if (TBlockGeneric* block = GetGenericBlock(L)) {
    const QByteArray folder = block->GetOwnDataPath(false).toUtf8();
    lua_pushlstring(L, folder.constData(), std::size_t(folder.size()));
    // The pushed string is on top, so the new object is at -2. Setting the field pops the string
    // and leaves the object as the one result.
    lua_setfield(L, -2, "blockPath");
  }
  return 1;
}

TLuaLibraryEntry Entries[] = {
    LuaLibHeader("dllBlock"),
    LuaLibFunction<LuaNew>("new", ".dllpath,forsim,date"),
    LuaLibEnd(),
};

}  // namespace

void TLuaLibDLLBlock::Open(lua_State* L) {
  Trace(__LINE__, "OpenLibrary");
  LuaLibPreloadModule<Entries>(L);
}
