#pragma once
// The module "korva": the program's own helpers for generated run programs, block
// scripts and tools. Default pin names by index, loading a CSV file of numbers into a
// Lua table, the run-time check that pin values have an allowed Lua type (the run
// program calls korva.dataTypeRestrains before each block step), whether the main
// window runs in its tabbed-GUI layout, a dump of the main window's named controls,
// setting their published properties, and the published facts of the computer
// information component.
//
// What only the shell can answer (the layout, the main window's controls) goes through
// TKorvaService, which the shell registers at start-up. Without one, the headless
// default answers: not the GUI layout, no controls (guiDump gives the empty text and
// guiSet finds nothing).
//
// Failures of csvLoad, dataTypeRestrains, guiSet and computerInfoGet follow the
// stopOnError rule of every library (LuaLibReturnError).

#include "Lua/LuaLibrary.h"

#include <string>

class TLuaLibKorva : public TLuaLibrary {
public:
  // Puts "korva" into package.preload.
  void Open(lua_State* L) override;
};

// What the korva library needs of the shell. Any Lua thread may call it; an
// implementation crosses to the GUI thread itself, because the main window's controls
// belong to it.
class TKorvaService {
public:
  virtual ~TKorvaService() = default;
  // The main window was started in the tabbed-GUI layout (command-line switch GUI).
  virtual bool IsSimpleMode() = 0;
  // The dotted paths of the main window's named controls, one per line, each followed
  // by a line feed ("FormMain.PanelTop\nFormMain.PanelTop.PageControlButtonBar\n").
  virtual std::string GuiDump() = 0;
  // Sets the published properties of the control whose dotted path equals path from
  // the pairs of the table at the stack index (keys as property names). False when no
  // control has that path; TError for a property the control lacks or cannot take.
  // The calling Lua thread waits while the GUI thread reads the table.
  virtual bool GuiSet(lua_State* L, const std::string& path, int tableIndex) = 0;
};

// The registered service, else the headless default.
TKorvaService& KorvaService();
// Registers an implementation; null restores the headless default. The caller keeps
// ownership and unregisters before destroying it.
void SetKorvaService(TKorvaService* service);
