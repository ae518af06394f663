#pragma once
// The text functions of the module "sys": toString, fromString, format and
// formatDateTime, kept apart from the rest of the library (LuaLibSys.cpp), which lists
// them in its entry list. They are plain lua_CFunctions that raise Lua errors, to be
// registered behind the trampoline; they keep no C++ object alive across a raise.
//
// toString writes values as a comma-separated text; fromString reads that text back
// by itself, character by character, and never runs it as Lua code. Strings are
// written between ' or " or, when they hold both quote kinds, between long brackets
// ("[=[ ... ]=]", with as many "=" as it takes for the closing bracket not to occur in
// the string); fromString reads all three forms.

struct lua_State;

int SysToString(lua_State* L);
int SysFromString(lua_State* L);
int SysFormat(lua_State* L);
int SysFormatDateTime(lua_State* L);

// The most a width or precision of sys.format may be; a larger one is an error.
inline constexpr long SysFormatMaxWidth = 4095;
