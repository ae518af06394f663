#pragma once
// TLuaLibGUI: the script library "gui". A host (the generic block window, the GUI
// dialog, ...) lends its TFrameGUI to a Lua state by putting it into item slot 5; the
// script then builds controls, reads and writes their properties, binds events,
// fills charts and asks a few questions of the user through this table. Functions that
// need no frame (message boxes, assert, tableToSource, pin names, blocks of the
// project) also work in states without one.
//
// The library lives with the GUI frame (it needs the frame and the GUI dialog), above
// the Lua layer; runs and generic blocks get it from the shell's library list.
//
// Blocks of the project are reached through a service the shell registers: a block
// proxy (gui.block) holds the block's UUID, never its address, so a proxy that
// outlives its block only finds nothing.
//
// GUI thread only.

#include "Lua/LuaLibrary.h"

#include <QString>

#include <string>

class TBlock;
class TFrameGUI;
class TLua;

class TLuaLibGUI : public TLuaLibrary {
public:
  void Open(lua_State* L) override;
  // Puts the frame into item slot 5 and returns what the slot held before.
  static TFrameGUI* SwapGUI(lua_State* L, TFrameGUI* frame);
  // The frame of item slot 5, or null.
  static TFrameGUI* GetGUI(lua_State* L);
};

// What gui.showFormByName, gui.showFormModalByName and gui.block need of the project.
class TGUIProjectService {
public:
  virtual ~TGUIProjectService() = default;
  // The block at the dotted path in the project's model, or null.
  virtual TBlock* FindBlock(const std::string& path) = 0;
  // The block with that UUID text, or null (a proxy's look-up).
  virtual TBlock* FindBlockByUUID(const std::string& uuid) = 0;
  // The open project's folder (what "PROJECT" in a surface's picture names stands
  // for); empty without a project.
  virtual QString ProjectDirectory() { return QString(); }
};

namespace GUIServices {
TGUIProjectService* Project();
// Registers the project look-up (null: none, every look-up finds nothing).
void SetProject(TGUIProjectService* service);
}  // namespace GUIServices
