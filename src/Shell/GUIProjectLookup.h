#pragma once
// The gui library's look-up of the project's blocks (gui.block, gui.showFormByName),
// answered from the main window's project for as long as the object lives; also
// installs the generic block window, the generic block editor and the GUI wizard. Made by the main window at start-up.

#include <memory>

class TMain;

class TGUIProjectLookup {
public:
  // Without a core object (a window on a stand-in model) no block is found.
  explicit TGUIProjectLookup(TMain* main);
  ~TGUIProjectLookup();
  TGUIProjectLookup(const TGUIProjectLookup&) = delete;
  TGUIProjectLookup& operator=(const TGUIProjectLookup&) = delete;

private:
  class TService;
  std::unique_ptr<TService> FService;
};
