// Python.h first: it sets feature macros for the system headers.
#define PY_SSIZE_T_CLEAN
#include <Python.h>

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

// Modules in the order they were first imported; a handle is an index + 1. Guarded by
// the GIL.
std::vector<PyObject*> Modules;
std::vector<std::string> ModuleNames;

// Holds the GIL for the scope; any thread may use Python this way.
class TGil {
public:
  TGil() : FState(PyGILState_Ensure()) {}
  ~TGil() { PyGILState_Release(FState); }
  TGil(const TGil&) = delete;
  TGil& operator=(const TGil&) = delete;

private:
  PyGILState_STATE FState;
};

// A new reference, released at the end of the scope.
class TRef {
public:
  explicit TRef(PyObject* object = nullptr) : FObject(object) {}
  ~TRef() { Py_XDECREF(FObject); }
  TRef(const TRef&) = delete;
  TRef& operator=(const TRef&) = delete;
  PyObject* Get() const { return FObject; }
  explicit operator bool() const { return FObject != nullptr; }

private:
  PyObject* FObject;
};

void Start() {
  PyConfig config;
  PyConfig_InitIsolatedConfig(&config);
  config.install_signal_handlers = 0;
  config.parse_argv = 0;
  config.buffered_stdio = 0;
  PyStatus status = Py_InitializeFromConfig(&config);
  PyConfig_Clear(&config);
  if (PyStatus_Exception(status)) return;
  // The start-up check: math.floor of 22.22.
  bool ok = false;
  {
    TRef math(PyImport_ImportModule("math"));
    TRef number(PyFloat_FromDouble(22.22));
    if (math && number) {
      TRef floor(PyObject_CallMethod(math.Get(), "floor", "O", number.Get()));
      ok = floor && PyLong_AsLong(floor.Get()) == 22;
    }
    PyErr_Clear();
  }
  // Every thread takes the GIL when it needs it.
  PyEval_SaveThread();
  Started = ok;
}

// The text of the pending Python exception, "<type>: <text>", and clears it.
void TakeError(char* message) {
  PyObject* type = nullptr;
  PyObject* value = nullptr;
  PyObject* traceback = nullptr;
  PyErr_Fetch(&type, &value, &traceback);
  PyErr_NormalizeException(&type, &value, &traceback);
  std::string text = "Python error";
  if (type) {
    TRef name(PyObject_GetAttrString(type, "__name__"));
    if (name && PyUnicode_Check(name.Get())) {
      const char* utf8 = PyUnicode_AsUTF8(name.Get());
      if (utf8) text = utf8;
    }
  }
  if (value) {
    TRef str(PyObject_Str(value));
    const char* utf8 = str ? PyUnicode_AsUTF8(str.Get()) : nullptr;
    if (utf8 && *utf8) text += std::string(": ") + utf8;
  }
  PyErr_Clear();
  Py_XDECREF(type);
  Py_XDECREF(value);
  Py_XDECREF(traceback);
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
  PyObject* sysPath = PySys_GetObject("path");  // borrowed
  if (!sysPath || !PyList_Check(sysPath)) return;
  for (auto folder = folders.rbegin(); folder != folders.rend(); ++folder) {
    TRef item(PyUnicode_DecodeFSDefault(folder->c_str()));
    if (!item) {
      PyErr_Clear();
      continue;
    }
    const int contained = PySequence_Contains(sysPath, item.Get());
    if (contained == 0) PyList_Insert(sysPath, 0, item.Get());
    PyErr_Clear();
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
    TRef list(PyList_New(static_cast<Py_ssize_t>(length)));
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
  TRef dict(PyDict_New());
  if (!dict) return nullptr;
  lua_pushnil(L);
  while (lua_next(L, index) != 0) {
    const int top = lua_gettop(L);
    TRef key(ToPython(L, top - 1, depth + 1, message));
    TRef value(key ? ToPython(L, top, depth + 1, message) : nullptr);
    if (!key || !value || PyDict_SetItem(dict.Get(), key.Get(), value.Get()) != 0) {
      lua_pop(L, 2);
      if (PyErr_Occurred()) TakeError(message);
      return nullptr;
    }
    lua_pop(L, 1);
  }
  Py_INCREF(dict.Get());
  return dict.Get();
}

PyObject* ToPython(lua_State* L, int index, int depth, char* message) {
  switch (lua_type(L, index)) {
    case LUA_TNIL: Py_RETURN_NONE;
    case LUA_TBOOLEAN: return PyBool_FromLong(lua_toboolean(L, index));
    case LUA_TNUMBER:
      if (lua_isinteger(L, index)) return PyLong_FromLongLong(lua_tointeger(L, index));
      return PyFloat_FromDouble(lua_tonumber(L, index));
    case LUA_TSTRING: {
      std::size_t size = 0;
      const char* text = lua_tolstring(L, index, &size);
      PyObject* result = PyUnicode_DecodeUTF8(text, static_cast<Py_ssize_t>(size), "surrogateescape");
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
  TRef bytes(PyUnicode_AsEncodedString(text, "utf-8", "surrogateescape"));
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
  if (value == Py_None) {
    lua_pushnil(L);
  } else if (PyBool_Check(value)) {
    lua_pushboolean(L, value == Py_True);
  } else if (PyLong_Check(value)) {
    int overflow = 0;
    const long long integer = PyLong_AsLongLongAndOverflow(value, &overflow);
    if (overflow == 0) {
      lua_pushinteger(L, static_cast<lua_Integer>(integer));
    } else {
      const double number = PyLong_AsDouble(value);
      if (PyErr_Occurred()) {
        TakeError(message);
        return false;
      }
      lua_pushnumber(L, number);
    }
  } else if (PyFloat_Check(value)) {
    lua_pushnumber(L, PyFloat_AS_DOUBLE(value));
  } else if (PyUnicode_Check(value)) {
    return PushString(L, value, message);
  } else if (PyBytes_Check(value)) {
    lua_pushlstring(L, PyBytes_AS_STRING(value), static_cast<std::size_t>(PyBytes_GET_SIZE(value)));
  } else if (PyList_Check(value) || PyTuple_Check(value)) {
    TRef sequence(PySequence_Fast(value, "not a sequence"));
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
    while (PyDict_Next(value, &position, &key, &item)) {
      if (key == Py_None) continue;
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
    TRef text(PyObject_Str(value));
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
  PyObject* module = PyImport_ImportModule(name);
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
  TRef callable(PyObject_GetAttrString(Modules[handle - 1], function));
  if (!callable) {
    TakeError(message);
    return false;
  }
  if (!PyCallable_Check(callable.Get())) {
    std::snprintf(message, MessageSize, "'%s' of module '%s' is not a function", function,
                  ModuleNames[handle - 1].c_str());
    return false;
  }
  TRef argument(ToPython(L, 3, 0, message));
  if (!argument) {
    if (PyErr_Occurred()) TakeError(message);
    return false;
  }
  TRef result(PyObject_CallOneArg(callable.Get(), argument.Get()));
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

bool StartOnce_() {
  std::call_once(StartOnce, [] {
    // A state that another part of the process already started is used as it is.
    if (Py_IsInitialized()) {
      Started = true;
      return;
    }
    Start();
  });
  return Started;
}

int OpenPython(lua_State* L) { return LuaLibNewTable(L, StartOnce_() ? Entries : EmptyEntries); }

}  // namespace

void TLuaLibPython::Open(lua_State* L) { LuaLibPreload(L, "python", &OpenPython); }

const char* TLuaLibPython::InterpreterText() { return "CPython " VELA_PYTHON_VERSION " (" VELA_PYTHON_LIBRARY ")"; }
