#pragma once
// The script libraries this build has, made by their class name without "TLuaLib"
// ("Sys", "Token", "MessagePack", ...). Runs, the main Lua thread and other hosts ask
// here, so one list names every library that exists; a name it does not know gives
// null and the host registers its "not available" stand-in instead.

#include <string_view>

class TLuaLibrary;

// A new library (the caller owns it), or null when this build has none of that name.
TLuaLibrary* CreateScriptLibrary(std::string_view className);

// Registers the factory above as the run's library service and as the library service
// of generic blocks' own states, for as long as the object lives.
class TRunLibraryRegistration {
public:
  TRunLibraryRegistration();
  ~TRunLibraryRegistration();
  TRunLibraryRegistration(const TRunLibraryRegistration&) = delete;
  TRunLibraryRegistration& operator=(const TRunLibraryRegistration&) = delete;
};
