#pragma once
// The script module "bachmann_m1com": the binding of the M1 controller vendor's
// communication library. That library is not part of the program; it is a shared object
// ("libm1com.so") looked up on the library path when a script first requires the module,
// offering the C entry points of M1COMVendor.h, each looked up when first called.
// Without it the module is a table with nothing but "introduce", so that scripts can test
// for newTarget and go on. A state that may not reach outside the program (a project
// being opened or viewed) always gets that table and never loads the library.

#include "Lua/LuaLibrary.h"

#include <string>

class TLuaLibM1COM : public TLuaLibrary {
public:
  void Open(lua_State* L) override;
};

namespace M1COM {

// The file name looked up on the library path.
inline constexpr const char* DefaultVendorLibrary = "libm1com.so";

// The vendor library, loaded once per process on the first successful look-up and kept
// until the end; null when it cannot be loaded (the reason in *why, when given). A failed
// look-up is repeated on the next call, so a library installed later is found.
void* VendorLibrary(std::string* why = nullptr);
// The name (or path) VendorLibrary looks up; tests point it elsewhere. A new name makes
// the next call look up again.
void SetVendorLibraryName(std::string name);
// Whether a look-up under the current name has loaded the library.
bool VendorLibraryLoaded();
std::string VendorLibraryName();
// The address of an entry point of the loaded vendor library, looked up on first use and
// kept; null when the library is not loaded or lacks the name.
void* VendorSymbol(const char* name);

}  // namespace M1COM
