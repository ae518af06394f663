#pragma once
// The direct reader of the Lua-table texts that TSaver writes: global assignments of
// tables, strings, numbers and booleans, with comments, in the plain form the writer
// uses. A project of thousands of blocks reads thousands of such files; running each
// in a Lua state of its own costs many times more than reading it.
//
// It takes only what it can read exactly as Lua would: every text it declines (an
// expression, a call such as regainUUID, a nil, a key given twice, a float key, a
// nesting deeper than MaxDepth, an error of any kind, a text larger than MaxText)
// goes to the Lua state as before, which also gives every error its message. Where
// it takes a text, the values, their types, their number texts and the traversal
// order of every table whose order Lua fixes (its array part and integer keys) are
// those the Lua state would give; the order of string keys, which Lua scatters by a
// seed of its own, follows the text.

#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace LoaderText {

// Lua's type numbers (LUA_TNIL ...), so that the cursor answers as the Lua path does.
enum TType : std::uint8_t { Nil = 0, Boolean = 1, Number = 3, String = 4, Table = 5 };

struct TValue {
  TType Type = Nil;
  bool IsInteger = false;  // a number held as a Lua integer
  bool Truth = false;      // of a boolean
  std::int64_t Integer = 0;
  double Float = 0;
  std::string_view Text;    // of a string
  std::uint32_t Index = 0;  // of a table, in TDocument::Tables
};

struct TEntry {
  TValue Key;  // a string or an integer
  TValue Value;
};

struct TTableData {
  std::vector<TEntry> Entries;  // in traversal order
  // Built on the first look-up of a table with many entries.
  std::unique_ptr<std::unordered_map<std::string_view, std::size_t>> ByName;
  std::unique_ptr<std::unordered_map<std::int64_t, std::size_t>> ByIndex;

  // The entry of that key, or -1.
  std::ptrdiff_t Find(std::string_view name);
  std::ptrdiff_t Find(std::int64_t index);

private:
  void BuildIndex();
};

class TDocument {
public:
  // A level's block file holds about 120 bytes per avatar: up to some 65,000 blocks a
  // level reads back in its own order (through the Lua state its avatars would come
  // back scattered, and the next save would rewrite the unchanged file). The entries
  // of a text this size need no more memory than the Lua state may take for it.
  static constexpr std::size_t MaxText = std::size_t(8) << 20;
  static constexpr int MaxDepth = 100;

  // Reads the text, taking it over; false when it declines it, and the text is back.
  bool Read(std::string& text);
  // The last value assigned to that global, or null.
  const TValue* Global(std::string_view name) const;

  std::deque<TTableData> Tables;

private:
  friend class TParser;
  std::string FText;
  std::deque<std::string> FStrings;  // texts that differ from their spelling
  std::vector<std::pair<std::string_view, TValue>> FGlobals;
};

// Lua's texts of numbers (tostring): integers in decimal, floats as "%.14g" with the
// locale's decimal point, and ".0" after a float that looks like an integer.
std::string NumberText(const TValue& value);
// lua_tointegerx and lua_tonumberx of a value: false when it is no such number.
bool ToInteger(const TValue& value, std::int64_t& result);
bool ToNumber(const TValue& value, double& result);

}  // namespace LoaderText
