// Python.h first (through PythonApi.h): it sets feature macros for the system headers.
#include "Lua/LuaLibs/Python/PythonApi.h"

#include "Lua/LuaLibs/Python/LuaLibPython.h"

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

namespace {

// Tables nested deeper than this (or holding themselves) are refused.
constexpr int MaxDepth = 64;
// Longest error text handed back to a script.
constexpr std::size_t MessageSize = 2048;

std::once_flag StartOnce;
bool Started = false;
// The library could not be loaded: import tells so.
bool Missing = false;

// The library's functions; called only once PythonApi() has loaded them.
const TPythonApi& Py() { return *PythonApi(); }

// isinstance(object, type) for the types of the library.
bool IsInstance(PyObject* object, PyTypeObject* type) {
  return Py_IS_TYPE(object, type) || Py().PyType_IsSubtype(Py_TYPE(object), type);
}

// Modules in the order they were first imported; a handle is an index + 1. Guarded by
// the GIL.
std::vector<PyObject*> Modules;
std::vector<std::string> ModuleNames;

// Holds the GIL for the scope; any thread may use Python this way.
class TGil {
public:
  TGil() : FState(Py().PyGILState_Ensure()) {}
  ~TGil() { Py().PyGILState_Release(FState); }
  TGil(const TGil&) = delete;
  TGil& operator=(const TGil&) = delete;

private:
  PyGILState_STATE FState;
};

// A new reference, released at the end of the scope.
class TRef {
public:
  explicit TRef(PyObject* object = nullptr) : FObject(object) {}
  ~TRef() { Py().Py_DecRef(FObject); }
  TRef(const TRef&) = delete;
  TRef& operator=(const TRef&) = delete;
  PyObject* Get() const { return FObject; }
  explicit operator bool() const { return FObject != nullptr; }

private:
  PyObject* FObject;
};

void Start() {
  PyConfig config;
  Py().PyConfig_InitIsolatedConfig(&config);
  config.install_signal_handlers = 0;
  config.parse_argv = 0;
  config.buffered_stdio = 0;
  PyStatus status = Py().Py_InitializeFromConfig(&config);
  Py().PyConfig_Clear(&config);
  if (Py().PyStatus_Exception(status)) return;
  // The start-up check: math.floor of 22.22.
  bool ok = false;
  {
    TRef math(Py().PyImport_ImportModule("math"));
    TRef number(Py().PyFloat_FromDouble(22.22));
    if (math && number) {
      TRef function(Py().PyObject_GetAttrString(math.Get(), "floor"));
      TRef floor(function ? Py().PyObject_CallOneArg(function.Get(), number.Get()) : nullptr);
      ok = floor && Py().PyLong_AsLong(floor.Get()) == 22;
    }
    Py().PyErr_Clear();
  }
  // Every thread takes the GIL when it needs it.
  Py().PyEval_SaveThread();
  Started = ok;
}

// The text of the pending Python exception, "<type>: <text>", and clears it.
void TakeError(char* message) {
  PyObject* type = nullptr;
  PyObject* value = nullptr;
  PyObject* traceback = nullptr;
  Py().PyErr_Fetch(&type, &value, &traceback);
  Py().PyErr_NormalizeException(&type, &value, &traceback);
  std::string text = "Python error";
  if (type) {
    TRef name(Py().PyObject_GetAttrString(type, "__name__"));
    if (name && PyUnicode_Check(name.Get())) {
      const char* utf8 = Py().PyUnicode_AsUTF8(name.Get());
      if (utf8) text = utf8;
    }
  }
  if (value) {
    TRef str(Py().PyObject_Str(value));
    const char* utf8 = str ? Py().PyUnicode_AsUTF8(str.Get()) : nullptr;
    if (utf8 && *utf8) text += std::string(": ") + utf8;
  }
  Py().PyErr_Clear();
  Py().Py_DecRef(type);
  Py().Py_DecRef(value);
  Py().Py_DecRef(traceback);
  std::snprintf(message, MessageSize, "%s", text.c_str());
}

// A string field of the global table sim (the run's folders), read without metamethods.
std::string SimField(lua_State* L, const char* name) {
  std::string value;
  lua_rawgeti(L, LUA_REGISTRYINDEX, LUA_RIDX_GLOBALS);
  lua_pushliteral(L, "sim");
  lua_rawget(L, -2);
  if (lua_istable(L, -1)) {
    lua_pushstring(L, name);
    lua_rawget(L, -2);
    if (lua_type(L, -1) == LUA_TSTRING) value = lua_tostring(L, -1);
    lua_pop(L, 1);
  }
  lua_pop(L, 2);
  return value;
}

// Puts the run's folder and its project's folder (sim.directory and
// sim.projectDirectory), then the folders of the state's package.path templates in
// front of sys.path.
void AddSearchFolders(lua_State* L) {
  std::string path;
  for (const char* field : {"directory", "projectDirectory"}) {
    const std::string folder = SimField(L, field);
    if (!folder.empty()) path += folder + "/?.py;";
  }
  lua_getglobal(L, "package");
  if (lua_istable(L, -1)) {
    lua_pushliteral(L, "path");
    lua_rawget(L, -2);
    if (lua_type(L, -1) == LUA_TSTRING) path += lua_tostring(L, -1);
    lua_pop(L, 1);
  }
  lua_pop(L, 1);
  std::vector<std::string> folders;
  std::size_t at = 0;
  while (at <= path.size()) {
    std::size_t end = path.find(';', at);
    if (end == std::string::npos) end = path.size();
    const std::string entry = path.substr(at, end - at);
    at = end + 1;
    const std::size_t mark = entry.find('?');
    if (mark == std::string::npos) continue;
    const std::size_t slash = entry.rfind('/', mark);
    std::error_code error;
    const std::filesystem::path folder =
        std::filesystem::absolute(slash == std::string::npos ? std::string(".") : entry.substr(0, slash), error);
    if (error || !std::filesystem::is_directory(folder, error)) continue;
    const std::string text = folder.lexically_normal().string();
    bool known = false;
    for (const std::string& f : folders) known = known || f == text;
    if (!known) folders.push_back(text);
  }
  PyObject* sysPath = Py().PySys_GetObject("path");  // borrowed
  if (!sysPath || !PyList_Check(sysPath)) return;
  for (auto folder = folders.rbegin(); folder != folders.rend(); ++folder) {
    TRef item(Py().PyUnicode_DecodeFSDefault(folder->c_str()));
    if (!item) {
      Py().PyErr_Clear();
      continue;
    }
    const int contained = Py().PySequence_Contains(sysPath, item.Get());
    if (contained == 0) Py().PyList_Insert(sysPath, 0, item.Get());
    Py().PyErr_Clear();
  }
}

// ---------------------------------------------------------------------------------
// Lua to Python: a new reference, or null with message filled.

PyObject* ToPython(lua_State* L, int index, int depth, char* message);

PyObject* TableToPython(lua_State* L, int index, int depth, char* message) {
  if (depth > MaxDepth) {
    std::snprintf(message, MessageSize, "table nested too deep for Python");
    return nullptr;
  }
  if (!lua_checkstack(L, 4)) {
    std::snprintf(message, MessageSize, "table nested too deep for Python");
    return nullptr;
  }
  const lua_Unsigned length = lua_rawlen(L, index);
  lua_Unsigned keys = 0;
  lua_pushnil(L);
  while (lua_next(L, index) != 0) {
    ++keys;
    lua_pop(L, 1);
  }
  if (keys == length) {
    // Keys 1..n: a list.
    TRef list(Py().PyList_New(static_cast<Py_ssize_t>(length)));
    if (!list) return nullptr;
    for (lua_Unsigned i = 1; i <= length; ++i) {
      lua_rawgeti(L, index, static_cast<lua_Integer>(i));
      PyObject* item = ToPython(L, lua_gettop(L), depth + 1, message);
      lua_pop(L, 1);
      if (!item) return nullptr;
      PyList_SET_ITEM(list.Get(), static_cast<Py_ssize_t>(i - 1), item);
    }
    Py_INCREF(list.Get());
    return list.Get();
  }
  TRef dict(Py().PyDict_New());
  if (!dict) return nullptr;
  lua_pushnil(L);
  while (lua_next(L, index) != 0) {
    const int top = lua_gettop(L);
    TRef key(ToPython(L, top - 1, depth + 1, message));
    TRef value(key ? ToPython(L, top, depth + 1, message) : nullptr);
    if (!key || !value || Py().PyDict_SetItem(dict.Get(), key.Get(), value.Get()) != 0) {
      lua_pop(L, 2);
      if (Py().PyErr_Occurred()) TakeError(message);
      return nullptr;
    }
    lua_pop(L, 1);
  }
  Py_INCREF(dict.Get());
  return dict.Get();
}

PyObject* ToPython(lua_State* L, int index, int depth, char* message) {
  switch (lua_type(L, index)) {
    case LUA_TNIL: Py().Py_IncRef(Py().NoneObject); return Py().NoneObject;
    case LUA_TBOOLEAN: return Py().PyBool_FromLong(lua_toboolean(L, index));
    case LUA_TNUMBER:
      if (lua_isinteger(L, index)) return Py().PyLong_FromLongLong(lua_tointeger(L, index));
      return Py().PyFloat_FromDouble(lua_tonumber(L, index));
    case LUA_TSTRING: {
      std::size_t size = 0;
      const char* text = lua_tolstring(L, index, &size);
      PyObject* result = Py().PyUnicode_DecodeUTF8(text, static_cast<Py_ssize_t>(size), "surrogateescape");
      if (!result) TakeError(message);
      return result;
    }
    case LUA_TTABLE: return TableToPython(L, lua_absindex(L, index), depth, message);
    default:
      std::snprintf(message, MessageSize, "can't pass a %s value to Python", luaL_typename(L, index));
      return nullptr;
  }
}

// ---------------------------------------------------------------------------------
// Python to Lua: pushes one value; false with message filled.

bool PushString(lua_State* L, PyObject* text, char* message) {
  TRef bytes(Py().PyUnicode_AsEncodedString(text, "utf-8", "surrogateescape"));
  if (!bytes) {
    TakeError(message);
    return false;
  }
  lua_pushlstring(L, PyBytes_AS_STRING(bytes.Get()), static_cast<std::size_t>(PyBytes_GET_SIZE(bytes.Get())));
  return true;
}

bool ToLua(lua_State* L, PyObject* value, int depth, char* message) {
  if (depth > MaxDepth || !lua_checkstack(L, 4)) {
    std::snprintf(message, MessageSize, "Python value nested too deep for Lua");
    return false;
  }
  if (value == Py().NoneObject) {
    lua_pushnil(L);
  } else if (Py_IS_TYPE(value, Py().BoolType)) {
    lua_pushboolean(L, value == Py().TrueObject);
  } else if (PyLong_Check(value)) {
    int overflow = 0;
    const long long integer = Py().PyLong_AsLongLongAndOverflow(value, &overflow);
    if (overflow == 0) {
      lua_pushinteger(L, static_cast<lua_Integer>(integer));
    } else {
      const double number = Py().PyLong_AsDouble(value);
      if (Py().PyErr_Occurred()) {
        TakeError(message);
        return false;
      }
      lua_pushnumber(L, number);
    }
  } else if (IsInstance(value, Py().FloatType)) {
    lua_pushnumber(L, PyFloat_AS_DOUBLE(value));
  } else if (PyUnicode_Check(value)) {
    return PushString(L, value, message);
  } else if (PyBytes_Check(value)) {
    lua_pushlstring(L, PyBytes_AS_STRING(value), static_cast<std::size_t>(PyBytes_GET_SIZE(value)));
  } else if (PyList_Check(value) || PyTuple_Check(value)) {
    TRef sequence(Py().PySequence_Fast(value, "not a sequence"));
    if (!sequence) {
      TakeError(message);
      return false;
    }
    const Py_ssize_t size = PySequence_Fast_GET_SIZE(sequence.Get());
    lua_createtable(L, size > INT32_MAX ? 0 : static_cast<int>(size), 0);
    for (Py_ssize_t i = 0; i < size; ++i) {
      if (!ToLua(L, PySequence_Fast_GET_ITEM(sequence.Get(), i), depth + 1, message)) {
        lua_pop(L, 1);
        return false;
      }
      lua_rawseti(L, -2, static_cast<lua_Integer>(i) + 1);
    }
  } else if (PyDict_Check(value)) {
    lua_newtable(L);
    PyObject* key = nullptr;
    PyObject* item = nullptr;
    Py_ssize_t position = 0;
    while (Py().PyDict_Next(value, &position, &key, &item)) {
      if (key == Py().NoneObject) continue;
      if (!ToLua(L, key, depth + 1, message)) {
        lua_pop(L, 1);
        return false;
      }
      if (lua_type(L, -1) == LUA_TNUMBER && lua_tonumber(L, -1) != lua_tonumber(L, -1)) {
        lua_pop(L, 1);  // NaN is no table key
        continue;
      }
      if (!ToLua(L, item, depth + 1, message)) {
        lua_pop(L, 2);
        return false;
      }
      lua_rawset(L, -3);
    }
  } else {
    TRef text(Py().PyObject_Str(value));
    if (!text) {
      TakeError(message);
      return false;
    }
    return PushString(L, text.Get(), message);
  }
  return true;
}

// ---------------------------------------------------------------------------------
// The Lua functions. Each does its Python work in a helper that holds the GIL and the
// references, and raises only after the helper has returned.

// 1: pushed the handle; 0: the module did not import (reason in message).
int DoImport(lua_State* L, const char* name, char* message) {
  const TGil gil;
  for (std::size_t i = 0; i < ModuleNames.size(); ++i) {
    if (ModuleNames[i] == name) {
      lua_pushlightuserdata(L, reinterpret_cast<void*>(static_cast<uintptr_t>(i + 1)));
      return 1;
    }
  }
  AddSearchFolders(L);
  PyObject* module = Py().PyImport_ImportModule(name);
  if (!module) {
    TakeError(message);
    return 0;
  }
  Modules.push_back(module);
  ModuleNames.emplace_back(name);
  lua_pushlightuserdata(L, reinterpret_cast<void*>(static_cast<uintptr_t>(Modules.size())));
  return 1;
}

int Import(lua_State* L) {
  LuaLibCheckArgs(L, 1, "handle|E.S");
  const char* name = luaL_checkstring(L, 1);
  if (Missing) return LuaLibReturnError(L, "can't import module '%s'\nCan't load %s", name, PythonSoname);
  char message[MessageSize] = {};
  if (DoImport(L, name, message)) return 1;
  return LuaLibReturnError(L, "can't import module '%s'\n%s", name, message);
}

// True when the result is pushed; else message tells why.
bool DoExecute(lua_State* L, uintptr_t handle, const char* function, char* message) {
  const TGil gil;
  if (handle == 0 || handle > Modules.size()) {
    std::snprintf(message, MessageSize, "Invalid module handle");
    return false;
  }
  TRef callable(Py().PyObject_GetAttrString(Modules[handle - 1], function));
  if (!callable) {
    TakeError(message);
    return false;
  }
  if (!Py().PyCallable_Check(callable.Get())) {
    std::snprintf(message, MessageSize, "'%s' of module '%s' is not a function", function,
                  ModuleNames[handle - 1].c_str());
    return false;
  }
  TRef argument(ToPython(L, 3, 0, message));
  if (!argument) {
    if (Py().PyErr_Occurred()) TakeError(message);
    return false;
  }
  TRef result(Py().PyObject_CallOneArg(callable.Get(), argument.Get()));
  if (!result) {
    TakeError(message);
    return false;
  }
  return ToLua(L, result.Get(), 0, message);
}

int Execute(lua_State* L) {
  LuaLibCheckArgs(L, 3, "");
  const uintptr_t handle =
      lua_type(L, 1) == LUA_TLIGHTUSERDATA ? reinterpret_cast<uintptr_t>(lua_touserdata(L, 1)) : 0;
  const char* function = luaL_checkstring(L, 2);
  if (Missing) return LuaLibReturnError(L, "Can't load %s", PythonSoname);
  char message[MessageSize] = {};
  if (DoExecute(L, handle, function, message)) return 1;
  return LuaLibReturnError(L, "%s", message);
}

int Free(lua_State* L) {
  LuaLibCheckArgs(L, 1, "");
  return 0;
}

TLuaLibraryEntry Entries[] = {
    LuaLibHeader("phyton"),
    LuaLibFunction<Import>("import", "handle|E.S"),
    LuaLibFunction<Execute>("execute", ""),
    LuaLibFunction<Free>("free", ""),
    LuaLibEnd(),
};

TLuaLibraryEntry EmptyEntries[] = {
    LuaLibHeader("python"),
    LuaLibEnd(),
};

// The library is loaded and the interpreter started with the first require, not at the
// program's start.
bool StartOnce_() {
  std::call_once(StartOnce, [] {
    if (!PythonApi()) {
      Missing = true;
      return;
    }
    // A state that another part of the process already started is used as it is.
    if (Py().Py_IsInitialized()) {
      Started = true;
      return;
    }
    Start();
  });
  return Started;
}

// Without the library the functions are there and tell why they cannot work.
int OpenPython(lua_State* L) { return LuaLibNewTable(L, StartOnce_() || Missing ? Entries : EmptyEntries); }

}  // namespace

void TLuaLibPython::Open(lua_State* L) { LuaLibPreload(L, "python", &OpenPython); }

const char* TLuaLibPython::InterpreterText() { return "CPython " VELA_PYTHON_VERSION " (" VELA_PYTHON_LIBRARY ")"; }
