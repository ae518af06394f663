#include "Lua/LuaLibs/Python/PythonApi.h"

#include <dlfcn.h>

#include <type_traits>

const char PythonSoname[] = VELA_PYTHON_SONAME;

const TPythonApi* PythonApi() {
  // Null when the library cannot be loaded or lacks one of the names.
  static const TPythonApi* const api = []() -> const TPythonApi* {
    void* library = dlopen(PythonSoname, RTLD_NOW | RTLD_GLOBAL);
    if (!library) return nullptr;
    static TPythonApi loaded;
    bool complete = true;
    const auto get = [library, &complete](auto& target, const char* name) {
      target = reinterpret_cast<std::remove_reference_t<decltype(target)>>(dlsym(library, name));
      complete = complete && target != nullptr;
    };
#define VELA_PYTHON_LOAD(name) get(loaded.name, #name);
    VELA_PYTHON_FUNCTIONS(VELA_PYTHON_LOAD)
#undef VELA_PYTHON_LOAD
    get(loaded.NoneObject, "_Py_NoneStruct");
    get(loaded.TrueObject, "_Py_TrueStruct");
    get(loaded.BoolType, "PyBool_Type");
    get(loaded.FloatType, "PyFloat_Type");
    return complete ? &loaded : nullptr;
  }();
  return api;
}
