#pragma once
// TShellKorvaService: what the korva script library asks of the shell, the layout and
// the main window's named controls, answered on the GUI thread while the calling Lua
// thread waits. Controls are named by their object names; Qt's unnamed containers
// (the central widget, a tab widget's page stack) and its own "qt_" parts stand for
// nothing: their children take their place under the same parent path.

#include "Lua/LuaLibs/LuaLibKorva.h"

#include <atomic>

class TShellKorvaService final : public TKorvaService {
public:
  bool IsSimpleMode() override;
  std::string GuiDump() override;
  bool GuiSet(lua_State* L, const std::string& path, int tableIndex) override;

private:
  std::atomic<int> FSimple{-1};
};
