#include "Lua/LuaLibs/ZipApi.h"

#include "Core/Error.h"

#include <dlfcn.h>

namespace {

const char Source[] = "Lua\\LuaLibs\\ZipApi";
const char Soname[] = "libzip.so.4";

}  // namespace

const TZipApi& ZipApi() {
  // Null when libzip cannot be loaded or lacks one of the functions.
  static const TZipApi* const api = []() -> const TZipApi* {
    void* library = dlopen(Soname, RTLD_NOW | RTLD_LOCAL);
    if (!library) return nullptr;
    static TZipApi loaded;
    bool complete = true;
#define VELA_ZIP_LOAD(name)                                                 \
  loaded.name = reinterpret_cast<decltype(loaded.name)>(dlsym(library, #name)); \
  complete = complete && loaded.name != nullptr;
    VELA_ZIP_FUNCTIONS(VELA_ZIP_LOAD)
#undef VELA_ZIP_LOAD
    return complete ? &loaded : nullptr;
  }();
  if (!api) throw TError(Source, __LINE__, std::string("Can't load ") + Soname);
  return *api;
}
