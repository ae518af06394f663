#pragma once
// Reading values out of a Lua state, and published properties reached from Lua.
//
// The value readers take what script libraries, editor blocks and code editors are
// given by scripts: colours in several forms, typed fields of option tables with
// defaults, functions kept as registry references, fonts, chart series data, the
// values of a table as texts, and global names for completion. They never run Lua
// code (no metamethods are called) and leave the stack as they found it.
//
// Field readers take the stack index of the table counted after the field name has
// been pushed: for a table on the stack top the callers pass -2.
//
// LuaGetProperty and LuaSetProperty walk a dotted path of published properties
// (Core/PublishedProperties.h) from an object: "Font.Size". They report failures as
// TError (source "LuaUtils"); call them from C functions that run through the state's
// trampoline. A value of the wrong Lua type for the property raises TError with the
// Lua library's argument-error text.

#include "Core/Color.h"

#include <QString>
#include <QtCore/qcontainerfwd.h>

#include <memory>
#include <string>
#include <vector>

struct lua_State;
class QObject;
struct TFontDescription;

// The colour of the value at the index: a number is 0xRRGGBB (red and blue are
// swapped into the TColor order, higher bits ignored); a string is a classic colour
// name or number text, the same with "cl" in front ("Red"), a web colour name, or one
// with "clWeb" in front ("Snow"); a table {r, g, b} holds components from 0 to 1.
// Anything else, and a string that is none of these, gives the default.
TColor LuaToColor(lua_State* L, int index, TColor defaultColor);

bool LuaGetBooleanField(lua_State* L, int index, const char* name, bool defaultValue);
// A number or numeric string truncated toward zero to 32 bits.
int LuaGetIntegerField(lua_State* L, int index, const char* name, int defaultValue);
// A string, or a number in Lua's number text.
std::string LuaGetStringField(lua_State* L, int index, const char* name, const std::string& defaultValue);
// A registry reference (luaL_ref) to the function of the field; 0 when it holds none.
int LuaGetFunctionRef(lua_State* L, int index, const char* name);
// A number or a text read as a colour: a number, or a text that reads as an integer
// ("16711680", "$FF0000"), is 0xRRGGBB and has red and blue swapped; a colour name
// ("clRed") means its colour. A text that is neither raises TError. Other types give
// the default.
TColor LuaGetColorField(lua_State* L, int index, const char* name, TColor defaultColor);

// Sets the font from the fields size, color and style ("B", "I", "U", "S" add bold,
// italic, underline and strike-out; styles are never removed).
void LuaReadFont(lua_State* L, int index, TFontDescription& font);

// Where LuaReadSeriesData puts the points of a chart line series.
class TLuaSeriesTarget {
public:
  virtual ~TLuaSeriesTarget() = default;
  // One point: a value, a label (empty here) and a colour (clDefault: the series'
  // automatic colour).
  virtual void AddPoint(double value, const QString& label, TColor color) = 0;
};
// Appends the elements 1 to #Data of the field Data (0 for elements that are not
// numbers) when it is a table.
void LuaReadSeriesData(lua_State* L, int index, TLuaSeriesTarget& series);

// The values of the table on the stack top as texts (strings and numbers; other
// values give empty texts), in Lua's traversal order; null when the top is no table.
std::unique_ptr<QStringList> LuaStringList(lua_State* L);

// One completion entry: "<type name> <key>" and the Lua type code of the value.
struct TLuaGlobalName {
  QString Text;
  int Type;
};
// Names for completion: path "MATH.S" lists the entries of the global table math
// whose keys, upper-cased, begin with "S". Table names are matched against the
// upper-cased keys exactly, so only an upper-case path finds anything. The list is
// cleared first and stays empty when a path segment names no table.
void LuaGlobalNames(lua_State* L, const std::string& path, std::vector<TLuaGlobalName>& list);

// Pushes the value of the published property at the dotted path.
void LuaGetProperty(lua_State* L, QObject* component, const std::string& path);
// Sets the published property at the dotted path from the value at the stack index;
// a nil value changes nothing.
void LuaSetProperty(lua_State* L, QObject* component, const std::string& path, int index);
