/*
 * Builds Lua source as one growing string, FText, indented by a depth counter, FDepth. Most
 * writers end in Line, which puts the line feed in front of a line, so a comma can still be added
 * to the last one. The Open calls raise the depth after their line and CloseTable lowers it before
 * its own, so the two have to be paired. CallList checks every argument before it writes.
 * DumpTable hands a Lua table to DumpLevel, which calls itself for nested tables and sorts the
 * keys, so that the text does not depend on the order of lua_next.
 */
#include "Core/Generator.h"

#include "Core/Error.h"
#include "Core/KeyOrder.h"
#include "Core/LuaLiteral.h"
#include "Core/LuaText.h"
#include "Core/Utils.h"

#include <lua.hpp>

#include <QDate>
#include <QString>

#include <algorithm>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <limits>
#include <vector>

namespace {

// The outermost table is level 0 and level 200 still passes, so 201 tables inside one another can
// be written and one more throws. This bounds the recursion of DumpLevel.
constexpr int MaximumDumpDepth = 200;

// Both TNames methods look names up in this folded form, so "Gain" and "GAIN" meet in the one map
// key "gain".
std::string Folded(std::string_view name) {
  return QString::fromUtf8(name.data(), qsizetype(name.size())).toCaseFolded().toStdString();
}

}  // namespace

TCallArgument::TCallArgument(const QString& value) : FKind(Text), FText(value.toStdString()) {}

bool TGenerator::TNames::Add(std::string_view name) {
  // emplace leaves an existing entry alone: when "Gain" is there, adding "GAIN" returns false and
  // the first spelling stays stored.
  return FNames.emplace(Folded(name), std::string(name)).second;
}

bool TGenerator::TNames::Contains(std::string_view name) const { return FNames.count(Folded(name)) != 0; }

// Resetting a negative depth changes the generator, not just this result: after one close too many
// the next Open call counts up from 0 again. At depth 3 the result has six characters.
std::string TGenerator::IndentText(char c) {
  if (FDepth < 0) FDepth = 0;
  return std::string(std::size_t(2 * FDepth), c);
}

void TGenerator::Line(std::string_view text) {
  FText += '\n';
  FText += IndentText(' ');
  FText += text;
}

void TGenerator::IndentLine(int delta, std::string_view text) {
  FDepth += delta;
  Line(text);
}

// Formats twice: the first pass only measures, the second fills a string of that size. A
// formatting error or an empty result still adds a line, one without text.
void TGenerator::Printf(const char* format, ...) {
  va_list arguments;
  va_start(arguments, format);
  // A pass uses up its argument list, so the measuring pass gets a copy and the original stays
  // fresh for the second.
  va_list copy;
  va_copy(copy, arguments);
  const int length = std::vsnprintf(nullptr, 0, format, copy);
  va_end(copy);
  std::string text(length > 0 ? std::size_t(length) : 0, '\0');
  // The size passed includes the terminating zero, which lands on the string's own terminator;
  // without the + 1 the last character would be cut off.
  if (length > 0) std::vsnprintf(text.data(), text.size() + 1, format, arguments);
  va_end(arguments);
  Line(text);
}

void TGenerator::OpenBrace() {
  Line("{");
  ++FDepth;
}

// DumpLevel relies on the key being taken as it stands: it passes forms such as [5], which Key
// would quote a second time and turn into a text key.
void TGenerator::OpenTable(std::string_view key) {
  Line(std::string(key) + " = {");
  ++FDepth;
}

void TGenerator::OpenIndex(std::int64_t index) {
  Line("[" + LuaIntegerLiteral(index) + "] = {");
  ++FDepth;
}

// The depth drops first, so that the brace lines up with the line that opened the table. Inside
// another table pass ',', as DumpLevel does, to separate this entry from the next.
void TGenerator::CloseTable(char c) {
  --FDepth;
  Line("}");
  if (c != 0) FText += c;
}

void TGenerator::Item(std::string_view text) { Line(Quote(text) + ","); }

void TGenerator::WriteBoolean(std::string_view key, bool value) {
  Line(Key(key) + " = " + (value ? "true" : "false") + ",");
}

void TGenerator::WriteInteger(std::string_view key, std::int64_t value) {
  Line(Key(key) + " = " + LuaIntegerLiteral(value) + ",");
}

void TGenerator::WriteNumber(std::string_view key, double value) {
  Line(Key(key) + " = " + LuaNumberLiteral(value) + ",");
}

void TGenerator::WriteString(std::string_view key, std::string_view value) {
  Line(Key(key) + " = " + Quote(value) + ",");
}

void TGenerator::IndexBoolean(std::int64_t index, bool value) {
  Line("[" + LuaIntegerLiteral(index) + "] = " + (value ? "true" : "false") + ",");
}

void TGenerator::IndexInteger(std::int64_t index, std::int64_t value) {
  Line("[" + LuaIntegerLiteral(index) + "] = " + LuaIntegerLiteral(value) + ",");
}

void TGenerator::IndexNumber(std::int64_t index, double value) {
  Line("[" + LuaIntegerLiteral(index) + "] = " + LuaNumberLiteral(value) + ",");
}

void TGenerator::IndexPoint(std::int64_t index, double x, double y) {
  Line("[" + LuaIntegerLiteral(index) + "] = {" + LuaNumberLiteral(x) + ", " + LuaNumberLiteral(y) + "},");
}

void TGenerator::CallList(std::string_view name, std::string_view format,
                          std::initializer_list<TCallArgument> arguments) {
  // Without a '>' find gives npos, and substr then takes the whole format as argument letters.
  const std::string_view letters = format.substr(0, format.find('>'));
  for (char letter : letters)
    if (std::string_view("biIDdsAU").find(letter) == std::string_view::npos) {
      char text[64];
      std::snprintf(text, sizeof text, "Wrong input argument: format char '%c' unknown", letter);
      throw TError("Core\\Generator", __LINE__, std::string(text));
    }
  // This has to come before the loop below, which takes one letter per argument without checking
  // the range.
  if (letters.size() != arguments.size())
    throw TError("Core\\Generator", __LINE__,
                 "Wrong input argument: format '" + std::string(letters) + "' takes " +
                     std::to_string(letters.size()) + " arguments, " + std::to_string(arguments.size()) + " given");
  // The arguments gather in a local string and reach the generator only through the Line at the
  // end, so a throw halfway leaves FText as it was.
  std::string list;
  std::size_t position = 0;
  for (const TCallArgument& argument : arguments) {
    // position is already one ahead after this, so the error message counts arguments from 1 and
    // the comma test further down skips the first one.
    const char letter = letters[position++];
    const TCallArgument::TKind kind = argument.Kind();
    bool fits = false;
    std::string text;
    switch (letter) {
      case 'b':
        fits = kind == TCallArgument::Boolean || kind == TCallArgument::Integer;
        text = argument.IntegerValue() != 0 ? "true" : "false";
        break;
      case 'i':
        // The kind alone does not tell the size, as int and long long are both Integer. 2147483648
        // therefore fails under 'i' but passes under 'I'.
        fits = kind == TCallArgument::Integer && argument.IntegerValue() >= std::numeric_limits<std::int32_t>::min() &&
               argument.IntegerValue() <= std::numeric_limits<std::int32_t>::max();
        text = LuaIntegerLiteral(argument.IntegerValue());
        break;
      case 'I':
        fits = kind == TCallArgument::Integer;
        text = LuaIntegerLiteral(argument.IntegerValue());
        break;
      case 'D':
      case 'd':
        fits = kind == TCallArgument::Double || kind == TCallArgument::Float;
        text = LuaNumberLiteral(argument.DoubleValue());
        break;
      case 's':
      case 'A':
        fits = kind == TCallArgument::Text;
        text = Quote(argument.TextValue());
        break;
      case 'U':
        fits = kind == TCallArgument::UUID;
        if (fits) text = "'" + UUIDToString(argument.UUIDValue()) + "'";
        break;
    }
    if (!fits) {
      char message[96];
      std::snprintf(message, sizeof message, "Wrong input argument: format char '%c' does not fit argument %zu",
                    letter, position);
      throw TError("Core\\Generator", __LINE__, std::string(message));
    }
    if (position > 1) list += ", ";
    list += text;
  }
  Line("return " + std::string(name) + "(" + list + ")");
}

// Anything but a table on top of the stack writes nothing. The set of visited tables lives for one
// call, so separate dumps do not affect each other.
void TGenerator::DumpTable(lua_State* L, char c, const TKeyOrder* order) {
  if (!lua_istable(L, -1)) return;
  const int top = lua_gettop(L);
  std::map<const void*, bool> path;
  try {
    DumpLevel(L, c, 0, path, order);
  } catch (...) {
    // A throw from a nested level leaves the tables and values of all levels above it on the
    // stack; this drops them before the error goes on to the caller.
    lua_settop(L, top);
    throw;
  }
  lua_settop(L, top);
}

namespace {

// A key of a dumped table: how it sorts among the keys no order names, and its text.
struct TDumpKey {
  int Rank = 0;  // 0 integer, 1 other number, 2 text
  std::int64_t Integer = 0;
  double Number = 0;
  std::string Name;
  std::string Text;  // as written
  int Place = 0;     // in the order read; beyond it for new keys

  // Place decides first, and rank and value settle ties, which is how keys outside the order are
  // sorted. With no order at all, the keys "a", 10, 1.5 and 2 come out as 2, 10, 1.5, "a".
  bool operator<(const TDumpKey& other) const {
    if (Place != other.Place) return Place < other.Place;
    if (Rank != other.Rank) return Rank < other.Rank;
    if (Rank == 0) return Integer < other.Integer;
    if (Rank == 1) return Number < other.Number;
    return Name < other.Name;
  }
};

}  // namespace

void TGenerator::DumpLevel(lua_State* L, char c, int level, std::map<const void*, bool>& path,
                           const TKeyOrder* order) {
  if (level > MaximumDumpDepth)
    throw TError("Core\\Generator", __LINE__, std::string("DumpTable: tables nested too deeply"));
  // The walk holds a key and its value at once. Each nested call asks again, because its table
  // stays on the stack under its own keys and values.
  if (!lua_checkstack(L, 4)) throw TError("Core\\Generator", __LINE__, std::string("DumpTable: Lua stack overflow"));
  const int table = lua_gettop(L);
  const void* identity = lua_topointer(L, table);
  // path holds just the tables from the outermost down to this one. A table found there again
  // would recurse without end.
  if (!path.emplace(identity, true).second)
    throw TError("Core\\Generator", __LINE__, std::string("DumpTable: a table contains itself"));
  // The keys first: Lua's own walk differs from one state to the next.
  // The place of a key in the order read (the first of equal keys); a short order is
  // searched as it stands, a long one through a map.
  constexpr std::size_t SearchedUpTo = 32;
  std::map<std::string, int> places;
  if (order && order->Keys.size() > SearchedUpTo)
    for (std::size_t i = 0; i < order->Keys.size(); ++i) places.emplace(order->Keys[i], int(i));
  const bool mapped = order && order->Keys.size() > SearchedUpTo;
  static const std::vector<std::string> None;
  // Without an order both known and places are empty, so newKey is 0, every key gets the same
  // place and only rank and value count. With the order "b", "a" those two get 0 and 1, and any
  // other key gets 2.
  const std::vector<std::string>& known = order && !mapped ? order->Keys : None;
  // A key not in the order takes the place after the distinct keys of the order.
  int newKey = int(places.size());
  for (std::size_t i = 0; i < known.size(); ++i)
    if (std::find(known.begin(), known.begin() + std::ptrdiff_t(i), known[i]) == known.begin() + std::ptrdiff_t(i))
      ++newKey;
  const auto placeOf = [&](const std::string& text) {
    if (mapped) {
      const auto place = places.find(text);
      return place == places.end() ? newKey : place->second;
    }
    for (std::size_t i = 0; i < known.size(); ++i)
      if (known[i] == text) return int(i);
    return newKey;
  };
  std::vector<TDumpKey> keys;
  lua_pushnil(L);
  while (lua_next(L, table)) {
    // The key is read without converting it in place, so that lua_next goes on from it.
    TDumpKey key;
    if (lua_type(L, -2) == LUA_TSTRING) {
      std::size_t length = 0;
      const char* text = lua_tolstring(L, -2, &length);
      key.Rank = 2;
      key.Name.assign(text, length);
      key.Text = Key(key.Name);
    } else if (lua_type(L, -2) == LUA_TNUMBER && lua_isinteger(L, -2)) {
      key.Integer = lua_tointeger(L, -2);
      key.Text = "[" + LuaIntegerLiteral(key.Integer) + "]";
    } else if (lua_type(L, -2) == LUA_TNUMBER) {
      key.Rank = 1;
      key.Number = lua_tonumber(L, -2);
      key.Text = "[" + LuaFloatLiteral(key.Number) + "]";
    } else {
      // Keys of other types, such as booleans, are left out. Only the value is popped, since
      // lua_next needs the key to go on.
      lua_pop(L, 1);
      continue;
    }
    // The lookup uses the written form, so an order has to list the integer key 5 as [5] to match
    // it.
    key.Place = placeOf(key.Text);
    keys.push_back(std::move(key));
    lua_pop(L, 1);
  }
  std::sort(keys.begin(), keys.end());
  for (const TDumpKey& key : keys) {
    if (key.Rank == 2)
      lua_pushlstring(L, key.Name.data(), key.Name.size());
    else if (key.Rank == 0)
      lua_pushinteger(L, key.Integer);
    else
      lua_pushnumber(L, key.Number);
    // The walk is over by now, so each value is fetched again by its key. The raw access keeps
    // metamethods from running; the value replaces the key and is popped at the end of the round.
    lua_rawget(L, table);
    switch (lua_type(L, -1)) {
      case LUA_TBOOLEAN:
        Entry(c, key.Text, lua_toboolean(L, -1) ? "true" : "false");
        break;
      case LUA_TNUMBER: {
        std::string number;
        if (lua_isinteger(L, -1))
          number = LuaIntegerLiteral(lua_tointeger(L, -1));
        else
          number = LuaFloatLiteral(lua_tonumber(L, -1));
        Entry(c, key.Text, number);
        break;
      }
      case LUA_TSTRING: {
        std::size_t length = 0;
        const char* text = lua_tolstring(L, -1, &length);
        Entry(c, key.Text, Quote(std::string_view(text, length)));
        break;
      }
      case LUA_TTABLE: {
        const TKeyOrder* inner = nullptr;
        if (order) {
          // Nested orders are found by the written key too. Where there is none, inner stays null
          // and that table is sorted by rank and value.
          const auto found = order->Tables.find(key.Text);
          if (found != order->Tables.end()) inner = &found->second;
        }
        OpenTable(key.Text);
        DumpLevel(L, c, level + 1, path, inner);
        CloseTable(',');
        break;
      }
      // Functions, userdata and the like leave no entry, not even their key.
      default:
        break;
    }
    lua_pop(L, 1);
  }
  // Leaving the path again lets one table stand under two keys: it is written out twice, and only
  // a real cycle throws.
  path.erase(identity);
}

// Does without Line because c takes the place of the line feed. The depth is reset here as in
// IndentText.
void TGenerator::Entry(char c, std::string_view key, std::string_view value) {
  if (FDepth < 0) FDepth = 0;
  FText += c;
  FText.append(std::size_t(2 * FDepth), ' ');
  FText += key;
  FText += " = ";
  FText += value;
  FText += ',';
}

void TGenerator::Append(const TGenerator& other) {
  // Text returns a copy, so the loop does not read from a string it is adding to, even when a
  // generator is appended to itself.
  const std::string text = other.Text();
  if (text.empty()) return;
  const std::string indent = IndentText(' ');
  FText += '\n';
  FText += indent;
  // Indentation of the other text is kept and this depth added: at depth 1, "a" followed by "  b"
  // gets two blanks before a and four before b.
  for (char ch : text) {
    FText += ch;
    if (ch == '\n') FText += indent;
  }
}

void TGenerator::Replace(std::string_view oldText, std::string_view newText) {
  // An empty search text would be found at every position without moving start on, and the loop
  // would never end.
  if (oldText.empty()) return;
  std::string result;
  result.reserve(FText.size());
  std::size_t start = 0;
  for (;;) {
    const std::size_t found = FText.find(oldText, start);
    if (found == std::string::npos) break;
    result.append(FText, start, found - start);
    result += newText;
    // The search goes on behind the match in the old text, so inserted text is not searched:
    // replacing "a" by "aa" doubles each a once.
    start = found + oldText.size();
  }
  result.append(FText, start, std::string::npos);
  FText = std::move(result);
}

// The depth goes to 0 even if the constructor was given another one, and registered names stay.
void TGenerator::Clear() {
  FText.clear();
  FDepth = 0;
}

std::string TGenerator::Text() const {
  // The cast matters where char is signed: bytes of UTF-8 letters would be negative there and be
  // skipped like control characters. Blanks count as text, so the first line keeps its
  // indentation.
  for (std::size_t i = 0; i < FText.size(); ++i)
    if (static_cast<unsigned char>(FText[i]) >= 32) return FText.substr(i);
  return FText;
}

void TGenerator::SaveToFile(const QString& fileName) {
  if (fileName.isEmpty()) return;
  // Just one line feed goes, so an empty line at the start of the text survives in the file.
  if (!FText.empty() && FText.front() == '\n') FText.erase(0, 1);
  const std::string bytes = FText + "\n";
  int error = 0;
  if (!WriteTextFile(fileName, bytes, error))
    throw TError("Core\\Generator", __LINE__,
                 "Can't write file '" + fileName.toStdString() + "': " + FileErrorText(error).toStdString());
}

std::string TGenerator::Key(std::string_view key) {
  if (IsLuaName(key)) return std::string(key);
  const std::string literal = LuaQuoteString(key);
  // A long-bracket literal directly after "[" would give "[[[", which Lua reads as the start of a
  // long string; the blanks keep the two apart.
  if (literal.front() == '[') return "[ " + literal + " ]";
  return "[" + literal + "]";
}

std::string TGenerator::Quote(std::string_view text) { return LuaQuoteString(text); }

// The separator is added before the line is measured, so it counts and stays on the old line. With
// width 10, "alpha" becomes "alpha, " (7) and "beta" joins it; "alpha, beta, " (13) then breaks
// before the next item. Lines can thus exceed the width.
void AppendWrapped(std::string& list, std::string_view item, int width) {
  if (!list.empty()) list += ", ";
  const std::size_t lastBreak = list.rfind('\n');
  const std::size_t lineLength = lastBreak == std::string::npos ? list.size() : list.size() - lastBreak - 1;
  if (static_cast<long long>(lineLength) >= width) list += '\n';
  list += item;
}

void GenerateNotice(TGenerator& generator) {
  // Line brings its own line feed, so this extra one makes the empty line above the notice.
  generator.NewLine();
  generator.Line("-- Copyright (c) 2015-" + std::to_string(QDate::currentDate().year()) + " the vela authors");
  generator.Line("-- Licensed under the GNU General Public License, version 3 or later");
  generator.Line("-- Generated by vela");
}
