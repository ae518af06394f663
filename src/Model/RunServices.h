#pragma once
// What a run needs of the layers above the model: the script libraries. The model
// names every library a run, the user-settings hook and a target script open, in the
// order they are opened (sys first); the program registers a factory at start-up that
// makes the libraries it has. A library the factory does not make is registered under
// its Lua names and fails on use with "Library '<name>' is not available in this build".

#include <string_view>

class TLuaLibrary;
class TLuaThread;

class TRunLibraryService {
public:
  virtual ~TRunLibraryService() = default;
  // A new library for the class name without "TLuaLib" ("Sys", "Korva", "Token", ...),
  // or null when this build has none. The caller owns it.
  virtual TLuaLibrary* CreateLibrary(std::string_view name) = 0;
  // Called for a new run thread before its libraries are added (item slots of the
  // shell, for instance). Nothing by default.
  virtual void PrepareRunThread(TLuaThread& thread) { (void)thread; }
};

namespace RunServices {

TRunLibraryService& Libraries();
// Registers an implementation; null restores the default, which makes no library. The
// caller keeps ownership.
void SetLibraries(TRunLibraryService* service);

}  // namespace RunServices
