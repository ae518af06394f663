#pragma once
// The module "python": scripts import Python modules and call their functions through
// the CPython that the program was built against (Debian's libpython3, found at build
// time; InterpreterText names it).
//
// The library is loaded and the interpreter started once per process, when a state
// first requires the module (isolated from PYTHON* environment variables, no signal
// handlers of its own); the interpreter is never shut down. When it cannot start,
// require gives the table named "python" with introduce only. When the library cannot
// be loaded, import and execute give "Can't load libpython3.11.so.1.0" (import after
// its "can't import module" line) by the stopOnError rule.
//
// - import(name) ("handle|E.S"): imports the module, searching first the run's folder
//   and its project's folder (sim.directory and sim.projectDirectory), then the folders
//   of the calling state's package.path, and gives a handle (light userdata holding a number that names the module in the
//   library's own list; it is never taken for an address). "can't import module '%s'"
//   follows the stopOnError rule; the reason Python gave follows on a second line.
// - execute(handle, name, value): calls the module's function name with value and
//   gives its result. Lua values become Python values: nil None, booleans bool,
//   integers int, other numbers float, strings str (bytes that are no UTF-8 kept as
//   surrogate escapes), tables whose keys are 1..n list, other tables dict. Results
//   come back the other way: None nil, bool boolean, int integer (float beyond 64
//   bits), float number, str and bytes string, list and tuple tables 1..n, dict
//   tables, anything else its str() text. A Python exception comes back as
//   "<type>: <text>" by the stopOnError rule; so do an unknown function or handle.
// - free(handle): nothing to do (modules stay loaded, as Python keeps them).
// Every function raises the argument-count error.

#include "Lua/LuaLibrary.h"

class TLuaLibPython : public TLuaLibrary {
public:
  // Puts "python" into package.preload.
  void Open(lua_State* L) override;

  // The interpreter the program uses, e.g. "CPython 3.11 (/usr/lib/x86_64-linux-gnu/libpython3.11.so)".
  static const char* InterpreterText();
};
