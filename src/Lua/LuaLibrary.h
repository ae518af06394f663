#pragma once
// TLuaLibrary: the base of every script library, and the helpers that all library
// functions share.
//
// A library is a static entry list and a registration call, nothing more:
//
//   namespace {
//   int Add(lua_State* L) { ... }
//   TLuaLibraryEntry Entries[] = {
//       LuaLibHeader("demo"),
//       LuaLibFunction<Add>("add", "N.N,N"),
//       LuaLibInteger("answer", 42),
//       LuaLibEnd(),
//   };
//   }  // namespace
//
//   class TLuaLibDemo : public TLuaLibrary {
//   public:
//     void Open(lua_State* L) override { LuaLibPreloadModule<Entries>(L); }
//   };
//
// LuaLibFunction<F> stores F behind the exception trampoline (LuaTrampoline<F>), so a
// TError or std::exception thrown by a library function reaches whoever made the
// protected call, unchanged. Methods of object classes are made the same way
// (LuaLibMethod<F>); the helpers that take a run-time function pointer (LuaLibPreload
// and the finaliser of LuaLibNewObject) wrap it in the trampoline themselves. A host hands a library to a state with TLua::AddLibrary,
// which runs Open inside one protected call (LuaLibOpen).
//
// Library tables carry "__intrinsic" (the entry list) and "introduce", which
// describes the library or one of its functions as a JSON text. Objects that scripts
// get from a library are tables holding the native object under a key made from a
// class tag (the address of a static variable of the library, one per class).
//
// The functions that raise (the argument checks, LuaLibGetSelf, LuaLibReturnError)
// raise plain Lua errors without a position prefix: call them only where no C++
// object with a destructor is alive in the frames above (see LuaLib.h).

#include "Lua/Lua.h"
#include "Lua/LuaLib.h"

#include <cstdint>
#include <string>

class TLuaLibrary {
public:
  TLuaLibrary() = default;
  TLuaLibrary(const TLuaLibrary&) = delete;
  TLuaLibrary& operator=(const TLuaLibrary&) = delete;
  virtual ~TLuaLibrary() = default;

  // Registers the library in the state.
  virtual void Open(lua_State* L) = 0;
};

// ----------------------------------------------------------------------------
// Entry lists

struct TLuaLibraryEntry {
  // 'L' header, 'F' function, 'I' integer constant, 'N' number constant, 0 end.
  char Kind;
  // Header: the library's name (null for a list that only feeds globals); else the Lua
  // name of the function or constant.
  const char* Name;
  union {
    lua_CFunction Function;  // already behind the trampoline
    int32_t Integer;
    float Number;
  } Value;
  // The call forms of a function (see LuaLibRenderSignature); may be empty.
  const char* Signature;

  // For lists whose functions are only known at run time (filled on the first Open).
  template <lua_CFunction F>
  void SetFunction() {
    Kind = 'F';
    Value.Function = &LuaTrampoline<F>;
  }
};

constexpr TLuaLibraryEntry LuaLibHeader(const char* name) { return {'L', name, {.Function = nullptr}, ""}; }
template <lua_CFunction F>
constexpr TLuaLibraryEntry LuaLibFunction(const char* name, const char* signature = "") {
  return {'F', name, {.Function = &LuaTrampoline<F>}, signature ? signature : ""};
}
constexpr TLuaLibraryEntry LuaLibInteger(const char* name, int32_t value) { return {'I', name, {.Integer = value}, ""}; }
constexpr TLuaLibraryEntry LuaLibNumber(const char* name, float value) { return {'N', name, {.Number = value}, ""}; }
constexpr TLuaLibraryEntry LuaLibEnd() { return {0, nullptr, {.Function = nullptr}, ""}; }

// One method of an object class; a list ends with a null name.
struct TLuaLibraryMethod {
  const char* Name;
  lua_CFunction Function;  // already behind the trampoline
};
template <lua_CFunction F>
constexpr TLuaLibraryMethod LuaLibMethod(const char* name) {
  return {name, &LuaTrampoline<F>};
}
constexpr TLuaLibraryMethod LuaLibMethodEnd() { return {nullptr, nullptr}; }

// ----------------------------------------------------------------------------
// Registration

// Runs library.Open(L) inside one protected call: a Lua error while registering (no
// memory) becomes a TError "Can't open script library: <message>"; an exception thrown
// by Open leaves as it was thrown.
void LuaLibOpen(lua_State* L, TLuaLibrary& library);

// Every entry after the header becomes a global: 'F' a C function, 'I' an integer,
// 'N' a float.
void LuaLibRegisterGlobals(lua_State* L, const TLuaLibraryEntry* entries);
// Builds a library table and publishes it as the global name or, with a parent, as
// the field name of the global table parentName (nothing is published when that global
// is no table); with loadedName the table is also registered in the registry's
// "_LOADED" table, so that require of that name returns it.
void LuaLibRegisterTable(lua_State* L, const char* parentName, const char* name, const TLuaLibraryEntry* entries,
                         const char* loadedName);
// Pushes a new library table; returns 1 (the result of a module's open function).
int LuaLibNewTable(lua_State* L, const TLuaLibraryEntry* entries);
// package.preload[name] = openFunction (wrapped in the trampoline). A state without the
// package library is a programming error (assertion).
void LuaLibPreload(lua_State* L, const char* name, lua_CFunction openFunction);

// The open function of a module whose table is an entry list.
template <const TLuaLibraryEntry* Entries>
int LuaLibOpenEntries(lua_State* L) {
  return LuaLibNewTable(L, Entries);
}
// package.preload[name] = function as it is: a function already behind the trampoline
// (LuaTrampoline<F>), which needs no closure.
void LuaLibPreloadFunction(lua_State* L, const char* name, lua_CFunction function);
// Preloads the entry list as a module under the name of its header.
template <const TLuaLibraryEntry* Entries>
void LuaLibPreloadModule(lua_State* L) {
  LuaLibPreloadFunction(L, Entries[0].Name, &LuaTrampoline<LuaLibOpenEntries<Entries>>);
}

// A library that is named but not built into this program: require of its name fails
// with "Library '<name>' is not available in this build".
class TLuaLibUnavailable : public TLuaLibrary {
public:
  explicit TLuaLibUnavailable(const char* name) : FName(name) {}
  void Open(lua_State* L) override;

private:
  const char* FName;
};

// ----------------------------------------------------------------------------
// Objects

// Pushes a table standing for object: the key "__" + tag (as %p prints it) holds the
// object as light userdata, "introduce", one field per method, and with a finaliser a
// metatable shared by all objects of the class whose "__gc" gets the table. Returns
// object.
void* LuaLibNewObject(lua_State* L, const void* classTag, void* object, lua_CFunction finaliser,
                      const TLuaLibraryMethod* methods);
// The object of argument 1 (a table of the class); raises "First argument must be the
// class 'self' pointer" when there is none.
void* LuaLibGetSelf(lua_State* L, const void* classTag);
template <class T>
T* LuaLibGetSelf(lua_State* L, const void* classTag) {
  return static_cast<T*>(LuaLibGetSelf(L, classTag));
}

// ----------------------------------------------------------------------------
// Checks and answers

// Raises "Got %d arguments expected %d (%s)" unless the call has exactly count arguments.
void LuaLibCheckArgs(lua_State* L, int count, const char* signature);
// Raises "Got %d arguments expected %d to %d (%s)" unless minimum <= count <= maximum;
// returns the count. 65535 as maximum stands for no upper limit.
int LuaLibCheckArgRange(lua_State* L, int minimum, int maximum, const char* signature);
// Pushes true; returns 1.
int LuaLibReturnTrue(lua_State* L);
// needVelaVersion(major, minor, letter) of the script libraries: true when the running
// program is at least version major.minor with the release counted from the letter
// ('a' = 0), else the library error naming the version needed.
int LuaLibNeedVelaVersion(lua_State* L);

// Prints the fields of the table on top of the stack (at most 1000, then " ...\n") to
// the state's output (the Lua thread that runs it, else the console). Returns the Lua
// type of the top value; prints nothing when it is no table.
int LuaLibPrintTable(lua_State* L);

// The signature of introduce itself.
inline constexpr const char* LuaLibIntroduceSignature = "J:[FN]/J.@[,FN]";

// The call forms of a signature as a JSON array text, one string per form, appended to
// out. Results, then "." or ":" (the library's and the function's name go there), then
// the arguments; "/" separates forms; the capitals B C E F I J L N S T V and "@" stand
// for words; an empty signature reads as ".". Names and signature are escaped as JSON
// strings require.
void LuaLibRenderSignature(std::string& out, const char* signature, const char* libraryName,
                           const char* functionName);
// The Lua function "introduce" of library and object tables.
int LuaLibIntroduce(lua_State* L);
