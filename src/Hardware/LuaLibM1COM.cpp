#include "Hardware/LuaLibM1COM.h"

#include <dlfcn.h>

#include <mutex>

namespace M1COM {

namespace {

std::mutex Mutex;
void* Handle = nullptr;
std::string Name = DefaultVendorLibrary;

}  // namespace

void* VendorLibrary(std::string* why) {
  std::lock_guard lock(Mutex);
  if (Handle) return Handle;
  // RTLD_LOCAL: the vendor's symbols stay out of the program's namespace; they are
  // reached through dlsym on this handle only.
  Handle = dlopen(Name.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!Handle && why) {
    const char* error = dlerror();
    *why = error ? error : "cannot load " + Name;
  }
  return Handle;
}

void SetVendorLibraryName(std::string name) {
  std::lock_guard lock(Mutex);
  if (name == Name) return;
  Name = std::move(name);
  // A library loaded under the old name is not closed (its code may still be in use);
  // the next call looks up the new name.
  Handle = nullptr;
}

bool VendorLibraryLoaded() {
  std::lock_guard lock(Mutex);
  return Handle != nullptr;
}

std::string VendorLibraryName() {
  std::lock_guard lock(Mutex);
  return Name;
}

}  // namespace M1COM

namespace {

// The module as it is without the vendor library: the table carries only "introduce".
TLuaLibraryEntry EmptyEntries[] = {
    LuaLibHeader("bachmann_m1com"),
    LuaLibEnd(),
};

// The module's loader. A state that may not reach outside the program (a project being
// opened or viewed) never loads the vendor library, since loading it runs its code.
int OpenModule(lua_State* L) {
  if (!TLua::Sandboxed(L)) M1COM::VendorLibrary();
  // The calls into the vendor library are not bound in this build: with or without it,
  // scripts get the table without newTarget and take the path they have for a computer
  // without the library.
  return LuaLibNewTable(L, EmptyEntries);
}

}  // namespace

void TLuaLibM1COM::Open(lua_State* L) { LuaLibPreload(L, "bachmann_m1com", &OpenModule); }
