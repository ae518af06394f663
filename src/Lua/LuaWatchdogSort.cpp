// table.sort of watched states: Lua 5.3's own sort, every comparison counted.
//
// Lua's sort compares without hook events, and what a sort costs is not known before
// it runs: an order built against its pivot choice makes it compare ten times
// n log2 n items and more (before it randomizes its pivot, each partition may be 128
// times as uneven as the other part), a compare of two texts takes the collation of
// the thread's locale as long as its bytes ask, and an item's __lt may switch that
// collation (os.setlocale) in the middle of the sort. So a sort of a table without a
// comparison of its own runs here: the algorithm of Lua 5.3's table.sort (ltablib.c:
// median of three, the middle item as pivot, a pivot drawn from clock() and time() for
// large intervals once a partition was too uneven; the same compares in the same order,
// the same moves, results and errors), with each compare counted against the state's
// limits (TLua::ChargeWork) every StepsPerCharge units, so that the watchdog and the
// instruction limit end it whatever the order of the items. A compare counts a unit,
// and two texts a unit more per BytesPerStep bytes of the shorter; under a collation
// other than the order of the bytes, by the bytes that the collation reads to order
// them (CollationReach: to a little past their first difference where that is known to
// decide, else to their ends) at fixed prices per byte of the characters among them,
// not by a measure of the machine, so that the same sort gives the same outcome under
// the instruction limit every time. Two texts under such a collation are looked up once
// per compare, for the price and for the compare itself, which calls strcoll as Lua's
// own compare of two texts does. The collation is read again at every charge: a
// switch inside the sort is priced from the next charge on. A sort with a function of
// its own, or of a value other than a table, is Lua's own: a Lua function raises hook
// events, a C function is called through a counted one.

#include "Lua/Lua.h"
#include "Lua/LuaPrivate.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <clocale>
#include <climits>
#include <cstring>
#include <ctime>
#include <langinfo.h>
#include <limits>

namespace {

// Steps between two charges, and bytes per step of the texts compared, as the other
// counted functions count them.
constexpr int64_t StepsPerCharge = LuaStepsPerCharge;
constexpr int64_t BytesPerStep = LuaBytesPerStep;
// Bytes of the longer texts compared under a collation other than the order of the
// bytes between two charges at most: some 25 ms of glibc's strcoll at 1,500 ns a byte.
constexpr int64_t ReachPerCharge = 16 << 10;

// ----------------------------------------------------------------------------
// The price of a compare of two texts

// Under a collation other than the order of the bytes, a compare of two texts takes
// glibc's strcoll some 20 to 60 ns per byte of ASCII or two-byte UTF-8 characters
// (Latin letters with accents, Greek, Cyrillic), 300 ns for Hangul, Thai or zero-width
// characters, 1,000 for Lao and 1,500 for the supplementary planes; a unit stands for
// about 150 ns, as a compare of numbers with the moves around it. Fixed figures: the
// instruction limit charges the same for the same sort on any machine and at any load.
constexpr int64_t CollationBytesPerUnit = 4;  // ASCII and two-byte characters
constexpr int64_t CollationUnitsPerByte = 10;  // other characters, and invalid UTF-8

// Whether the collation named orders texts by their bytes, as strcmp does: "C", "POSIX",
// and "C." with UTF-8 in any of its spellings.
bool BytewiseCollation(const char* name) {
  if (std::strcmp(name, "C") == 0 || std::strcmp(name, "POSIX") == 0) return true;
  if (std::strncmp(name, "C.", 2) != 0) return false;
  char codeset[8] = {};
  size_t length = 0;
  for (const char* p = name + 2; *p; ++p) {
    if (*p == '-') continue;
    if (length == sizeof codeset - 1) return false;
    codeset[length++] = static_cast<char>(std::tolower(static_cast<unsigned char>(*p)));
  }
  return std::strcmp(codeset, "utf8") == 0;
}

// Whether the thread's collation (that of uselocale, else the process's) orders texts by
// their bytes.
bool BytewiseCollation() {
  const char* name = nl_langinfo(_NL_LOCALE_NAME(LC_COLLATE));
  return BytewiseCollation(name ? name : "");
}

// Whether the text has only ASCII bytes.
bool AsciiText(const char* s, size_t length) {
  uint64_t any = 0;
  size_t i = 0;
  for (; i + 8 <= length; i += 8) {
    uint64_t word;
    std::memcpy(&word, s + i, 8);
    any |= word;
  }
  for (; i < length; ++i) any |= static_cast<unsigned char>(s[i]);
  return (any & 0x8080808080808080u) == 0;
}

// Whether the text has only ASCII and two-byte UTF-8 characters.
bool TwoByteText(const char* s, size_t length) {
  if (AsciiText(s, length)) return true;
  for (size_t i = 0; i < length; ++i) {
    const auto c = static_cast<unsigned char>(s[i]);
    if (c < 0x80) continue;
    if (c < 0xC2 || c > 0xDF || i + 1 == length || (static_cast<unsigned char>(s[i + 1]) & 0xC0) != 0x80)
      return false;
    ++i;
  }
  return true;
}

// Bytes past the point where a compare is decided that the collation may still read:
// the rest of a character of up to four bytes, or of a contraction.
constexpr size_t CollationBytesPast = 4;

constexpr bool AsciiLetterOrDigit(unsigned char c) {
  return (c >= '0' && c <= '9') || ((c | 0x20) >= 'a' && (c | 0x20) <= 'z');
}

// Whether the byte is ASCII other than a letter or a digit.
bool AsciiOther(unsigned char c) { return c < 0x80 && !AsciiLetterOrDigit(c); }

// The bytes of each text that the collation reads to order two texts (at most the longer
// text's length), and in decided those before the point that decides them. glibc's
// strcoll compares the first level (the letters without case or accents) of both texts
// until they differ, and only texts equal at that level go through the next levels; it
// reads past characters the first level ignores (space, punctuation, zero-width
// characters), also past the end of the other text. This follows that first level where
// it is known for every collation: ASCII letters and digits weigh there as the letter or
// digit they are, other ASCII bytes are taken as ignored (which reads no less than where
// they weigh), and identical bytes weigh the same. Texts that differ there in ASCII
// letters or digits are decided, as is a text that ends where the other goes on with one;
// at anything else (a character beyond ASCII that differs, texts equal at the first
// level) the collation may read both to their ends.
size_t CollationReach(const char* left, size_t leftLength, const char* right, size_t rightLength, size_t& decided) {
  const size_t whole = std::max(leftLength, rightLength);
  const size_t shorter = std::min(leftLength, rightLength);
  // The common beginning, eight bytes at a time.
  size_t i = 0;
  for (; i + 8 <= shorter; i += 8) {
    uint64_t a, b;
    std::memcpy(&a, left + i, 8);
    std::memcpy(&b, right + i, 8);
    if (a != b) break;
  }
  while (i < shorter && left[i] == right[i]) ++i;
  size_t j = i;
  decided = whole;
  const auto decide = [&] {
    decided = std::max(i, j);
    return std::min(whole, decided + CollationBytesPast);
  };
  for (;;) {
    while (i < leftLength && AsciiOther(static_cast<unsigned char>(left[i]))) ++i;
    while (j < rightLength && AsciiOther(static_cast<unsigned char>(right[j]))) ++j;
    if (i == leftLength || j == rightLength) {
      if (i == leftLength && j == rightLength) return whole;
      return AsciiLetterOrDigit(static_cast<unsigned char>(i == leftLength ? right[j] : left[i])) ? decide() : whole;
    }
    const auto a = static_cast<unsigned char>(left[i]), b = static_cast<unsigned char>(right[j]);
    if (a == b || (a < 0x80 && b < 0x80 && (a | 0x20) == (b | 0x20) && (a | 0x20) >= 'a')) {
      ++i;
      ++j;
      continue;
    }
    return a < 0x80 && b < 0x80 ? decide() : whole;
  }
}

// The first-level weight that CollationReach gives a byte where it is an ASCII letter or
// digit (the letter without its case), else 0.
constexpr auto FirstLevelLetter = [] {
  std::array<unsigned char, 256> weights{};
  for (int c = 0; c < 256; ++c)
    if (AsciiLetterOrDigit(static_cast<unsigned char>(c))) weights[c] = static_cast<unsigned char>(c | 0x20);
  return weights;
}();

// The units of a compare of two texts under a collation other than the order of the
// bytes: a unit, one per BytesPerStep bytes the collation reads of them, and the price
// of those bytes at the rate of the dearest characters before the point that decides
// the compare (the few after it cost a look-up each).
int64_t CollationCompareUnits(const char* left, size_t leftLength, const char* right, size_t rightLength) {
  // Most compares of texts are decided by the first ASCII letters or digits of theirs
  // that weigh differently at the first level, after letters or digits only: the
  // CollationReach of such texts at once, a look-up a byte.
  const size_t shorter = std::min(leftLength, rightLength);
  for (size_t i = 0; i < shorter; ++i) {
    const unsigned char a = FirstLevelLetter[static_cast<unsigned char>(left[i])];
    const unsigned char b = FirstLevelLetter[static_cast<unsigned char>(right[i])];
    if (a == 0 || b == 0) break;
    if (a != b) {
      const auto bytes = static_cast<int64_t>(std::min(std::max(leftLength, rightLength), i + CollationBytesPast));
      return 1 + bytes / BytesPerStep + bytes / CollationBytesPerUnit;
    }
  }
  size_t decided = 0;
  const size_t reach = CollationReach(left, leftLength, right, rightLength, decided);
  const bool cheap = decided == 0 || (TwoByteText(left, std::min(leftLength, decided)) &&
                                      TwoByteText(right, std::min(rightLength, decided)));
  const auto bytes = static_cast<int64_t>(std::min<size_t>(reach, size_t(1) << 50));
  return 1 + bytes / BytesPerStep + (cheap ? bytes / CollationBytesPerUnit : bytes * CollationUnitsPerByte);
}

// Lua's "<" of two texts: the order of strcoll in the thread's collation, text by text
// between embedded zeros, as Lua 5.3's l_strcmp orders them.
bool TextLess(const char* left, size_t leftLength, const char* right, size_t rightLength) {
  for (;;) {
    const int order = std::strcoll(left, right);
    if (order != 0) return order < 0;
    // Equal up to a zero, at the same place in both.
    size_t length = std::strlen(left);
    if (length == rightLength) return false;
    if (length == leftLength) return true;
    ++length;
    left += length;
    leftLength -= length;
    right += length;
    rightLength -= length;
  }
}

// The units of a compare of the values at the indices: a unit, and for two texts their
// bytes.
int64_t CompareUnits(lua_State* L, int left, int right, bool bytewise) {
  if (lua_type(L, left) != LUA_TSTRING || lua_type(L, right) != LUA_TSTRING) return 1;
  if (bytewise) {
    const size_t shorter = std::min<size_t>({lua_rawlen(L, left), lua_rawlen(L, right), size_t(1) << 50});
    return 1 + static_cast<int64_t>(shorter) / BytesPerStep;
  }
  size_t leftLength = 0, rightLength = 0;
  const char* leftText = lua_tolstring(L, left, &leftLength);
  const char* rightText = lua_tolstring(L, right, &rightLength);
  return CollationCompareUnits(leftText, leftLength, rightText, rightLength);
}

// ----------------------------------------------------------------------------
// Lua 5.3's sort, counted

// What a sort has counted and not yet charged. A plain struct: a Lua error leaves the
// sort by a long jump.
struct TSortMeter {
  TLua* Lua;
  int64_t Units;
  // Whether the thread's collation orders texts by their bytes (read at every charge).
  bool Bytewise;
  // The units of every compare, where each costs the same (ScanPlainItems) and the
  // collation still orders as it did at the start; else 0, and each compare looks at
  // its values.
  int64_t EachCompare;
  // Under a collation other than the order of the bytes: the bytes of the longer texts
  // of the compares since the last charge. A charge comes at least every
  // ReachPerCharge of them, so that the watchdog is looked at in time also where a
  // collation reads further than CollationReach takes it to.
  int64_t Reach;
  // Whether the items are numbers and texts in a table without metatable, which no
  // metamethod changes during the sort, and the length of their second longest text
  // (of the longest where two are as long): what a text compared with another one
  // reads at most, the longest one aside.
  bool Plain;
  size_t SecondLongest;
  // Whether the items are all texts in such a table: no compare needs to look at the
  // type of its values.
  bool AllTexts;
};

void Charge(lua_State* L, TSortMeter& meter) {
  const int64_t units = meter.Units;
  meter.Units = 0;
  meter.Reach = 0;
  meter.Lua->ChargeWork(L, units);
  const bool bytewise = BytewiseCollation();
  if (bytewise != meter.Bytewise) meter.EachCompare = 0;
  meter.Bytewise = bytewise;
}

// Lua's "<" of two texts under a collation other than the order of the bytes, counted:
// the texts are looked up once, for their price and for the compare, which is Lua's own
// for two texts (no metamethod takes part).
bool CollationLess(lua_State* L, TSortMeter& meter, const char* left, size_t leftBytes, const char* right,
                   size_t rightBytes) {
  meter.Units += CollationCompareUnits(left, leftBytes, right, rightBytes);
  meter.Reach += static_cast<int64_t>(std::min<size_t>(std::max(leftBytes, rightBytes), size_t(1) << 50));
  if (meter.Units >= StepsPerCharge || meter.Reach >= ReachPerCharge) Charge(L, meter);
  return TextLess(left, leftBytes, right, rightBytes);
}

// Lua's "<" of the values at the indices, counted (sort_comp without a function).
bool Less(lua_State* L, TSortMeter& meter, int left, int right) {
  if (meter.EachCompare > 0) {
    meter.Units += meter.EachCompare;
  } else if (meter.Plain && meter.Bytewise) {  // lua_rawlen is 0 for a number
    const size_t shorter = std::min<size_t>({lua_rawlen(L, left), lua_rawlen(L, right), size_t(1) << 50});
    meter.Units += 1 + static_cast<int64_t>(shorter) / BytesPerStep;
  } else if (!meter.Bytewise &&
             (meter.AllTexts || (lua_type(L, left) == LUA_TSTRING && lua_type(L, right) == LUA_TSTRING))) {
    size_t leftBytes = 0, rightBytes = 0;
    const char* leftText = lua_tolstring(L, left, &leftBytes);
    const char* rightText = lua_tolstring(L, right, &rightBytes);
    return CollationLess(L, meter, leftText, leftBytes, rightText, rightBytes);
  } else {
    meter.Units += CompareUnits(L, left, right, meter.Bytewise);
  }
  if (meter.Units >= StepsPerCharge) Charge(L, meter);
  return lua_compare(L, left, right, LUA_OPLT) != 0;
}

// Lua's "<" of the values at the indices, one of them the pivot of a partition, the
// other the item at the top of the stack. The pivot's text (pivotText and pivotBytes;
// null for a value other than a text) spares a look at it: under the order of the
// bytes its length bounds the compare, and of plain items the second longest text
// bounds the other one where the pivot is the longest (the pivot compared with itself,
// once in a partition at most, aside); under another collation only the other item is
// looked up.
bool LessThanPivot(lua_State* L, TSortMeter& meter, int left, int right, const char* pivotText, size_t pivotBytes) {
  if (meter.EachCompare > 0) return Less(L, meter, left, right);
  if (!meter.Bytewise) {
    if (!pivotText || (!meter.AllTexts && lua_type(L, -1) != LUA_TSTRING)) return Less(L, meter, left, right);
    size_t otherBytes = 0;
    const char* other = lua_tolstring(L, -1, &otherBytes);
    // The pivot is at left or at right; the item at the top of the stack is the other.
    return left == -1 ? CollationLess(L, meter, other, otherBytes, pivotText, pivotBytes)
                      : CollationLess(L, meter, pivotText, pivotBytes, other, otherBytes);
  }
  int64_t units = 1;
  // lua_rawlen is 0 for a number; for a table, whose __lt compares in Lua, it bounds
  // nothing but is bounded by the pivot's length.
  if (pivotBytes >= BytesPerStep) {
    const size_t other = meter.Plain ? meter.SecondLongest : lua_rawlen(L, -1);
    units += static_cast<int64_t>(std::min<size_t>({pivotBytes, other, size_t(1) << 50})) / BytesPerStep;
  }
  meter.Units += units;
  if (meter.Units >= StepsPerCharge) Charge(L, meter);
  return lua_compare(L, left, right, LUA_OPLT) != 0;
}

// Texts shorter than this cost a compare under a collation other than the order of the
// bytes so little at most that each compare counts that most (ScanPlainItems), which
// spares a look at them.
constexpr size_t CollationShortText = 16;

// Looks at the first n items of the table at index 1, which has no metatable: where they
// are numbers and texts, the sort is Plain, and each compare counts the same units where
// they are all numbers (a unit), where their texts are shorter than BytesPerStep under
// the order of the bytes (a unit), or shorter than CollationShortText under another
// collation (CollationCompareUnits of texts as long as the longest, all read).
void ScanPlainItems(lua_State* L, lua_Integer n, TSortMeter& meter) {
  size_t longest = 0, second = 0;
  bool texts = false, numbers = false, cheap = true;
  for (lua_Integer i = 1; i <= n; ++i) {
    const int type = lua_rawgeti(L, 1, i);
    if (type == LUA_TSTRING) {
      texts = true;
      const size_t length = lua_rawlen(L, -1);
      if (!meter.Bytewise && cheap && length < CollationShortText) cheap = TwoByteText(lua_tostring(L, -1), length);
      second = std::max(second, std::min(longest, length));
      longest = std::max(longest, length);
    }
    lua_pop(L, 1);
    if (type != LUA_TSTRING && type != LUA_TNUMBER) return;
    numbers = numbers || type == LUA_TNUMBER;
  }
  meter.Plain = true;
  meter.AllTexts = !numbers;
  meter.SecondLongest = second;
  if (!texts || (meter.Bytewise && longest < BytesPerStep)) {
    meter.EachCompare = 1;
  } else if (!meter.Bytewise && longest < CollationShortText) {
    const auto bytes = static_cast<int64_t>(longest);
    meter.EachCompare = 1 + (cheap ? bytes / CollationBytesPerUnit : bytes * CollationUnitsPerByte);
  }
}

using TIndex = unsigned int;
// Intervals below this size take the middle item as pivot, randomized or not.
constexpr TIndex RandomLimit = 100;

void Set2(lua_State* L, TIndex i, TIndex j) {
  lua_seti(L, 1, i);
  lua_seti(L, 1, j);
}

// A number from the clock, as Lua's l_randomizePivot draws it.
unsigned int RandomizePivot() {
  const clock_t c = std::clock();
  const time_t t = std::time(nullptr);
  constexpr size_t ClockWords = sizeof c / sizeof(unsigned int), TimeWords = sizeof t / sizeof(unsigned int);
  unsigned int buffer[ClockWords + TimeWords];
  std::memcpy(buffer, &c, ClockWords * sizeof(unsigned int));
  std::memcpy(buffer + ClockWords, &t, TimeWords * sizeof(unsigned int));
  unsigned int random = 0;
  for (unsigned int word : buffer) random += word;
  return random;
}

TIndex ChoosePivot(TIndex lo, TIndex up, unsigned int random) {
  const TIndex quarter = (up - lo) / 4;
  return random % (quarter * 2) + (lo + quarter);
}

// Partitions [lo, up] around the pivot P at the top of the stack (a[up - 1] == P).
TIndex Partition(lua_State* L, TSortMeter& meter, TIndex lo, TIndex up) {
  TIndex i = lo;
  TIndex j = up - 1;
  // The pivot stays on the stack while the partition runs, and its text with it.
  size_t pivotBytes = 0;
  const char* pivotText = lua_type(L, -1) == LUA_TSTRING ? lua_tolstring(L, -1, &pivotBytes) : nullptr;
  for (;;) {
    // a[lo .. i] <= P <= a[j .. up], a[up - 1] == P
    while (lua_geti(L, 1, ++i), LessThanPivot(L, meter, -1, -2, pivotText, pivotBytes)) {
      if (i == up - 1) luaL_error(L, "invalid order function for sorting");
      lua_pop(L, 1);
    }
    while (lua_geti(L, 1, --j), LessThanPivot(L, meter, -3, -1, pivotText, pivotBytes)) {
      if (j < i) luaL_error(L, "invalid order function for sorting");
      lua_pop(L, 1);
    }
    if (j < i) {
      lua_pop(L, 1);
      Set2(L, up - 1, i);
      return i;
    }
    Set2(L, i, j);
  }
}

void SortInterval(lua_State* L, TSortMeter& meter, TIndex lo, TIndex up, unsigned int random) {
  while (lo < up) {
    lua_geti(L, 1, lo);
    lua_geti(L, 1, up);
    if (Less(L, meter, -1, -2))
      Set2(L, lo, up);
    else
      lua_pop(L, 2);
    if (up - lo == 1) break;
    TIndex p = up - lo < RandomLimit || random == 0 ? (lo + up) / 2 : ChoosePivot(lo, up, random);
    lua_geti(L, 1, p);
    lua_geti(L, 1, lo);
    if (Less(L, meter, -2, -1)) {
      Set2(L, p, lo);
    } else {
      lua_pop(L, 1);
      lua_geti(L, 1, up);
      if (Less(L, meter, -1, -2))
        Set2(L, p, up);
      else
        lua_pop(L, 2);
    }
    if (up - lo == 2) break;
    lua_geti(L, 1, p);
    lua_pushvalue(L, -1);
    lua_geti(L, 1, up - 1);
    Set2(L, p, up - 1);
    p = Partition(L, meter, lo, up);
    TIndex smaller;
    if (p - lo < up - p) {
      SortInterval(L, meter, lo, p - 1, random);
      smaller = p - lo;
      lo = p + 1;
    } else {
      SortInterval(L, meter, p + 1, up, random);
      smaller = up - p;
      up = p - 1;
    }
    if ((up - lo) / 128 > smaller) random = RandomizePivot();
  }
}

// A C function given to table.sort, counted; upvalue 1: the function.
int CountedComparison(lua_State* L) {
  TLuaHostRecord* host = LuaHostRecord(L);
  if (host && host->Lua && host->Lua->Watched()) host->Lua->ChargeWork(L, 1);
  lua_pushvalue(L, lua_upvalueindex(1));
  lua_insert(L, 1);
  lua_call(L, lua_gettop(L) - 1, 1);
  return 1;
}

// Lua's "<" for a sort of a value other than a table, counted as Less counts.
int CountedLessThan(lua_State* L) {
  TLuaHostRecord* host = LuaHostRecord(L);
  if (host && host->Lua && host->Lua->Watched())
    host->Lua->ChargeWork(L, CompareUnits(L, 1, 2, BytewiseCollation()));
  lua_pushboolean(L, lua_compare(L, 1, 2, LUA_OPLT));
  return 1;
}

}  // namespace

int LuaCountedSort(lua_State* L, TLua* lua, lua_CFunction stock) {
  if (lua_type(L, 1) == LUA_TTABLE && lua_isnoneornil(L, 2)) {
    // Lua's sort with its checks, as ltablib.c's sort does them for a table.
    const lua_Integer n = luaL_len(L, 1);
    if (n > 1) {
      luaL_argcheck(L, n < INT_MAX, 1, "array too big");
      lua_settop(L, 2);
      TSortMeter meter{lua, 0, BytewiseCollation(), 0, 0, false, 0, false};
      if (!lua_getmetatable(L, 1)) ScanPlainItems(L, n, meter);
      if (lua_gettop(L) > 2) lua_settop(L, 2);
      SortInterval(L, meter, 1, static_cast<TIndex>(n), 0);
      if (meter.Units > 0) lua->ChargeWork(L, meter.Units);
    }
    return 0;
  }
  // Lua's own checks the value and the function; a comparison of its own that is a C
  // function, or none for a value other than a table, is called through a counted one.
  if (lua_gettop(L) >= 1 && lua_isnoneornil(L, 2)) {
    lua_settop(L, 1);
    lua_pushcfunction(L, &CountedLessThan);
  } else if (lua_iscfunction(L, 2)) {
    lua_settop(L, 2);
    lua_pushcclosure(L, &CountedComparison, 1);
  }
  return stock(L);
}
