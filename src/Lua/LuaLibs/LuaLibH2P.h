#pragma once
// The module "h2p": load(name) reads an H2P plant layout file (one value per line,
// framed by "START" and "END") into an array of sections in file order. Each section has
// `type`, its header line; a "DGM" section has `xyz`, its points as {x, y, z}; every
// other section one field per code (an integer key) holding the last non-empty field of
// the code's value line, as an integer, a float or a string. Errors ("Can't load file
// '<name>'", "Malformed file content") follow the stopOnError rule.
//
// The reader is its own, independent of the H2P viewer; it reads files of up to
// H2PLibraryFileLimit bytes and never a line past the closing "END".

#include "Lua/LuaLibrary.h"

#include <cstddef>
#include <string>

class TLuaLibH2P : public TLuaLibrary {
public:
  // Puts "h2p" into package.preload.
  void Open(lua_State* L) override;
};

inline constexpr std::size_t H2PLibraryFileLimit = std::size_t(64) << 20;

// Pushes the section array of the text, or returns false after pushing nothing when the
// frame lines are missing (the caller reports "Malformed file content").
bool H2PPushSections(lua_State* L, const std::string& text);
