#pragma once
// Literal forms for numbers and keys in the Lua texts that the program writes for
// itself (the Lua-table files and generated Lua). Each form reads back, in a bare Lua
// state, as the value it was made from. String literals come from LuaQuoteString.

#include <cstdint>
#include <string>
#include <string_view>

// An integer as a Lua numeral that reads back as that integer: its decimal text, and
// "0x8000000000000000" for the smallest one (whose decimal text Lua reads as a float).
std::string LuaIntegerLiteral(std::int64_t value);

// A number as a Lua expression: the stored number text (FloatToStoredText) for finite
// values, which reads back as the same double, and
// "1/0", "-1/0" and "0/0" for the infinities and NaN, which a state without the
// math library evaluates to the same values.
std::string LuaNumberLiteral(double value);

// The key form for a table constructor: a Lua name as it is, a number text that
// reads back as the same key text in brackets ("[12]"), anything else as a bracketed,
// quoted and escaped string ("['end']", "['007']", "[\"it's\"]"). Unlike LuaTableKey,
// a number text that would read back changed ("007", "1.5e3") stays a string.
std::string LuaKeyLiteral(std::string_view key);

// A float as a Lua numeral that reads back as the same float: LuaFloatText where that
// reads back as the same double, else the shortest text that does (".0" added where
// it would look like an integer); non-finite values as LuaNumberLiteral.
std::string LuaFloatLiteral(double value);

// The text that Lua's own number-to-text conversion gives (lua_tostring): integers in
// decimal, floats in "%.14g" with ".0" added where they would look like integers.
std::string LuaIntegerText(std::int64_t value);
std::string LuaFloatText(double value);

// True when a text written as a number (the shared number text of its value) reads
// back with lua_tostring as the same text: "7" and "2.5" do, "007", "1e3", "1,5",
// "2.50" and the texts of infinities do not.
bool IsStableNumberText(std::string_view text);
