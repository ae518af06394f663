#pragma once
// TLuaLibConsole: the global functions of the console's Lua thread "Main" (the main
// window adds the library to that thread only):
//
//   clr()                  empties the console
//   exist(name[, s])       1 for a global that holds a value, 2 for a file of that
//                          name, else 0; 0 whenever a second string is given
//   who([name])            prints the fields of a global table (default _G)
//   showBlock(path)        opens the window of the block with that dotted path
//   set(name, ...)         keeps values in the workspace (token ".workspace." + name)
//   get(name)              returns the values kept under the name
//   toClipboard(text)      puts text on the clipboard
//   fromClipboard(x)       the clipboard's text
//
// After registering them, Open runs a prelude that requires the Lua module console
// (Resources/Lua/console.lua) and defines help(). A failing prelude raises TLuaError.
//
// Workspace values are one MessagePack byte string per name in the program's token
// store, not volatile, so they survive model runs. The console, the clipboard and the
// model belong to the GUI thread; the library reaches them through a host that the
// main window supplies and that hands each call to the GUI thread.

#include "Lua/LuaLibrary.h"

#include <functional>
#include <string>

class TLuaLibConsoleHost {
public:
  virtual ~TLuaLibConsoleHost() = default;
  // Any thread.
  virtual void ClearConsole() = 0;
  virtual void ToClipboard(const std::string& text) = 0;
  virtual std::string FromClipboard() = 0;
  // Looks up the block of the dotted path in the open project's model; returns the
  // work that shows its window (run later on the GUI thread), empty when there is no
  // such block.
  virtual std::function<void()> FindBlockToShow(const std::string& path) = 0;
};

class TLuaLibConsole : public TLuaLibrary {
public:
  explicit TLuaLibConsole(TLuaLibConsoleHost& host) : FHost(host) {}
  void Open(lua_State* L) override;

  // The chunk Open runs.
  static const char* const Prelude;

private:
  TLuaLibConsoleHost& FHost;
};
