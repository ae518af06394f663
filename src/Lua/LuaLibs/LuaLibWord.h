#pragma once
// The module "word": a run fills a text document in LibreOffice Writer (through
// TOfficeBridge): attache connects to a running office or starts one headless and
// opens a document, selectionGoToBookmark and selectionTypeText type text at
// bookmarks, visible shows or hides the document's window, save stores the open
// documents, detache lets go. Every function returns true.
//
// One office connection and one document exist per process, shared by every state
// that loaded the module. Any error of the office drops both: every function but
// attache and detache then fails with "Not connected", as it does before attache.
// These errors follow the stopOnError rule; argument-count errors are raised. The
// office the library started ends when the last library object goes.

#include "Lua/LuaLibrary.h"

class TLuaLibWord : public TLuaLibrary {
public:
  TLuaLibWord();
  ~TLuaLibWord() override;
  // Puts "word" into package.preload.
  void Open(lua_State* L) override;
};
