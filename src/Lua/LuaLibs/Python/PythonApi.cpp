/*
 * Resolves by name, from one shared library, the CPython functions and objects listed in the
 * header; the static pointer's initialiser runs once even when several threads call first, and
 * later calls return the same pointer or the same null.
 */
#include "Lua/LuaLibs/Python/PythonApi.h"

#include "Core/SharedLibrary.h"

const char PythonSoname[] = VELA_PYTHON_SONAME;

const TPythonApi* PythonApi() {
  // Null when the library cannot be loaded or lacks one of the names.
  static const TPythonApi* const api = []() -> const TPythonApi* {
    TSharedLibrary library(PythonSoname, RTLD_NOW | RTLD_GLOBAL);
    static TPythonApi loaded;
#define VELA_PYTHON_LOAD(name) library.Get(loaded.name, #name);
    VELA_PYTHON_FUNCTIONS(VELA_PYTHON_LOAD)
#undef VELA_PYTHON_LOAD
    library.Get(loaded.NoneObject, "_Py_NoneStruct");
    library.Get(loaded.TrueObject, "_Py_TrueStruct");
    library.Get(loaded.BoolType, "PyBool_Type");
    library.Get(loaded.FloatType, "PyFloat_Type");
    return library.Complete() ? &loaded : nullptr;
  }();
  return api;
}
