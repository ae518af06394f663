#include "Lua/LuaLibs/ZipApi.h"

#include "Core/Error.h"
#include "Core/SharedLibrary.h"

namespace {

const char Source[] = "Lua\\LuaLibs\\ZipApi";
const char Soname[] = "libzip.so.4";

}  // namespace

const TZipApi& ZipApi() {
  // Null when libzip cannot be loaded or lacks one of the functions.
  static const TZipApi* const api = []() -> const TZipApi* {
    TSharedLibrary library(Soname);
    static TZipApi loaded;
#define VELA_ZIP_LOAD(name) library.Get(loaded.name, #name);
    VELA_ZIP_FUNCTIONS(VELA_ZIP_LOAD)
#undef VELA_ZIP_LOAD
    return library.Complete() ? &loaded : nullptr;
  }();
  if (!api) throw TError(Source, __LINE__, std::string("Can't load ") + Soname);
  return *api;
}
