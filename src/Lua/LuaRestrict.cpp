// The guards of a restricted state (TLua::Restrict): no finalizers, reads only inside
// the readable folders, and string patterns whose worst case is bounded.

#include "Core/Error.h"
#include "Core/Usul.h"
#include "Lua/Lua.h"
#include "Lua/LuaPrivate.h"
#include "Lua/LuaReadable.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <lua.hpp>

#include <algorithm>
#include <bitset>
#include <cctype>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <string>
#include <system_error>
#include <vector>

namespace fs = std::filesystem;

// ----------------------------------------------------------------------------
// Readable folders

namespace {

std::mutex ReadableMutex;
std::vector<QString>& ReadableFolders() {
  static std::vector<QString> folders;
  return folders;
}

// The path made absolute against the current folder (as fopen takes it), cleaned, with
// every symbolic link that leads somewhere followed; parts that do not exist stay as
// written. Empty when the system cannot say.
QString RealPath(const QString& path) {
  const QString absolute = QDir::cleanPath(QFileInfo(path).absoluteFilePath());
  std::error_code ec;
  const fs::path resolved = fs::weakly_canonical(fs::path(QFile::encodeName(absolute).toStdString()), ec);
  if (ec) return {};
  return QDir::cleanPath(QFile::decodeName(QByteArray::fromStdString(resolved.string())));
}

bool IsBelow(const QString& path, const QString& folder) {
  if (folder.isEmpty()) return false;
  if (path == folder) return true;
  if (folder == QLatin1String("/")) return path.startsWith(u'/');
  return path.startsWith(folder) && path.size() > folder.size() && path[folder.size()] == u'/';
}

}  // namespace

TLuaReadableFolder::TLuaReadableFolder(const QString& folder) : FFolder(folder) {
  const std::lock_guard<std::mutex> lock(ReadableMutex);
  ReadableFolders().push_back(FFolder);
}

TLuaReadableFolder::~TLuaReadableFolder() {
  const std::lock_guard<std::mutex> lock(ReadableMutex);
  auto& folders = ReadableFolders();
  for (auto it = folders.begin(); it != folders.end(); ++it)
    if (*it == FFolder) {
      folders.erase(it);
      break;
    }
}

namespace {

std::string ReadRefusal(const QString& fileName, const std::vector<QString>* moreFolders) {
  std::vector<QString> folders{GetResourcesPath(), GetLibraryPath()};
  {
    const std::lock_guard<std::mutex> lock(ReadableMutex);
    folders.insert(folders.end(), ReadableFolders().begin(), ReadableFolders().end());
  }
  if (moreFolders) folders.insert(folders.end(), moreFolders->begin(), moreFolders->end());
  const QString real = fileName.isEmpty() ? QString() : RealPath(fileName);
  if (!real.isEmpty())
    for (const QString& folder : folders)
      if (!folder.isEmpty() && IsBelow(real, RealPath(folder))) return {};
  return "cannot read '" + fileName.toStdString() +
         "': outside a run, scripts read only inside the project, library and Resources folders";
}

}  // namespace

std::string LuaReadRefusal(const QString& fileName) { return ReadRefusal(fileName, nullptr); }

std::string LuaReadRefusal(lua_State* L, const QString& fileName) {
  if (!TLua::Sandboxed(L)) return {};
  return ReadRefusal(fileName, &TLua::FromState(L)->ModuleFolders());
}

// ----------------------------------------------------------------------------
// Patterns
//
// Lua's matcher backtracks in C, where no hook can stop it: a crafted pattern keeps one
// call of string.find, match, gmatch or gsub busy for minutes ("a*a*a*b" against a long
// run of "a"). A restricted state estimates, before the call, how many matching steps
// the call may take at worst for the pattern and the subject, and refuses it above a
// budget:
// - every start position of an unanchored search counts (n + 1 of them), unless the
//   pattern cannot fail (then the first one matches);
// - a test of a character against an item is a step, and a set costs more per item of
//   it, which the matcher tests in turn: two steps for a class such as "%d", one for a
//   range or a character ("[" .. ("%d"):rep(2000) .. "]" takes 4,001 steps at every
//   position it is tried); a frontier tests its set twice;
// - an item with "*", "+" or "-" scans up to r characters (r the longest run of
//   subject characters in its class, n for ".") and tries the rest of the pattern after
//   each of them, unless the rest cannot fail (one try) or must first take a character
//   outside the item's class (one full try, the others fail at once); "?" tries the
//   rest twice; "%b" and back references scan up to n characters;
// - gmatch and gsub with a pattern that matches everywhere and scans no more than it
//   consumes take steps in proportion to the subject.
// Measured on the development machine (2 GHz Xeon, Debian's Lua 5.3), the matcher does
// 1e8 to 3e9 estimated steps per second, the slowest where the estimate is exact
// (1,000 literal characters and "." on 100,000 "a": 1e8 steps, 0.9 s; "a*b" on 10,000
// "a": 3e8 steps, 1.0 s; "a*a*b" on 1,000 "a": 3e9 steps, 4.4 s; a set of 200 "%d"
// on 2^18 bytes: 1e8 steps, 0.57 s on a busy machine, with 200 ranges 0.20 s, with 200
// characters 0.12 s), so the budget of 5e7 steps keeps each call within about half a
// second (the slowest shape allowed, 50 literal characters and "." on a million "a",
// took 0.8 s at twice this budget). A plain search (plain find, or a pattern without
// specials) compares with memcmp at about 2.4e10 bytes per second; its budget is 1e10
// compared bytes (0.4 s). Patterns that go to the matcher
// are limited to 4,096 bytes. Run states keep Lua's own functions; the same worst case
// decides whether a gsub of a watched state may run as Lua's own (LuaWatchdog.cpp).

namespace {

constexpr double PatternBudget = 5e7;
constexpr double PlainBudget = 1e10;
constexpr std::size_t MaxPatternLength = 4096;
// Distinct item classes whose longest run is measured in the subject (one pass each).
constexpr int MaxRunScans = 8;

enum class TUse { Find, Match, GMatch, GSub };
constexpr const char* UseNames[] = {"find", "match", "gmatch", "gsub"};

struct TItem {
  enum TKind { Single, Open, Close, Position, End, Balance, Frontier, BackReference, Malformed } Kind = Single;
  const char* Class = nullptr;  // Single and Frontier: the class text [Class, ClassEnd)
  const char* ClassEnd = nullptr;
  char Quantifier = 0;  // '*', '+', '-', '?' or none
  double Cost = 1;      // the steps of one test of the item at one position
};

// The end of the class at p, as Lua's matcher finds it; null for a malformed class.
const char* ClassEndOf(const char* p, const char* end) {
  const char c = *p++;
  if (c == '%') return p < end ? p + 1 : nullptr;
  if (c == '[') {
    if (p < end && *p == '^') ++p;
    for (;;) {  // the first character belongs to the set, even a ']'
      if (p >= end) return nullptr;
      if (*p++ == '%' && p < end) ++p;
      if (p < end && *p == ']') return p + 1;
    }
  }
  return p;
}

// The steps of one test of a character against the class [p, classEnd): one, and for
// a set more per item of it, which the matcher tests in turn until one holds: two for a
// class like "%d" (a call that folds the letter's case first), one for a range or a
// character.
double ClassCost(const char* p, const char* classEnd) {
  if (*p != '[') return 1;
  const char* last = classEnd - 1;  // the closing ']'
  if (p[1] == '^') ++p;
  double cost = 1;
  while (++p < last) {
    if (*p == '%') {
      ++p;
      cost += 2;
    } else {
      if (p[1] == '-' && p + 2 < last) p += 2;
      cost += 1;
    }
  }
  return cost;
}

// Reads the item at p (after a leading "^") and moves p past it; false at the end.
bool NextItem(const char*& p, const char* end, TItem& item) {
  if (p >= end) return false;
  item = TItem();
  {
    if (*p == '(') {
      item.Kind = p + 1 < end && p[1] == ')' ? TItem::Position : TItem::Open;
      p += item.Kind == TItem::Position ? 2 : 1;
    } else if (*p == ')') {
      item.Kind = TItem::Close;
      ++p;
    } else if (*p == '$' && p + 1 == end) {
      item.Kind = TItem::End;
      ++p;
    } else if (*p == '%' && p + 1 < end && p[1] == 'b') {
      item.Kind = p + 4 <= end ? TItem::Balance : TItem::Malformed;
      item.Class = p;  // "%bxy"
      p = std::min(p + 4, end);
    } else if (*p == '%' && p + 1 < end && p[1] == 'f') {
      p += 2;
      const char* classEnd = p < end && *p == '[' ? ClassEndOf(p, end) : nullptr;
      item.Kind = classEnd ? TItem::Frontier : TItem::Malformed;
      if (classEnd) {
        item.Class = p;
        item.ClassEnd = classEnd;
        // The character before and the one at the position: the set is tested twice.
        item.Cost = 2 * ClassCost(p, classEnd);
      }
      p = classEnd ? classEnd : end;
    } else if (*p == '%' && p + 1 < end && std::isdigit(static_cast<unsigned char>(p[1]))) {
      item.Kind = TItem::BackReference;
      p += 2;
    } else {
      const char* classEnd = ClassEndOf(p, end);
      if (!classEnd) {
        item.Kind = TItem::Malformed;
        p = end;
      } else {
        item.Class = p;
        item.ClassEnd = classEnd;
        item.Cost = ClassCost(p, classEnd);
        p = classEnd;
        if (p < end && (*p == '*' || *p == '+' || *p == '-' || *p == '?')) item.Quantifier = *p++;
      }
    }
  }
  if (item.Kind == TItem::Malformed) p = end;
  return true;
}

// The items of a pattern (after a leading "^"); a malformed part ends the list.
std::vector<TItem> ParsePattern(const char* p, const char* end) {
  std::vector<TItem> items;
  for (TItem item; NextItem(p, end, item);) items.push_back(item);
  return items;
}

// Lua's character classes (match_class of the matcher).
bool MatchClass(int c, int cl) {
  bool result;
  switch (std::tolower(cl)) {
    case 'a': result = std::isalpha(c); break;
    case 'c': result = std::iscntrl(c); break;
    case 'd': result = std::isdigit(c); break;
    case 'g': result = std::isgraph(c); break;
    case 'l': result = std::islower(c); break;
    case 'p': result = std::ispunct(c); break;
    case 's': result = std::isspace(c); break;
    case 'u': result = std::isupper(c); break;
    case 'w': result = std::isalnum(c); break;
    case 'x': result = std::isxdigit(c); break;
    default: return cl == c;
  }
  return std::isupper(cl) ? !result : result;
}

// The characters of "%" and each character, made once per call as they are needed (the
// classes follow the locale of the moment, as the matcher's do).
class TClassSets {
public:
  const std::bitset<256>& Escaped(unsigned char cl) {
    if (!FDone[cl]) {
      for (int c = 0; c < 256; ++c) FSets[cl][std::size_t(c)] = MatchClass(c, cl);
      FDone[cl] = true;
    }
    return FSets[cl];
  }

  // The characters of the class [p, classEnd) (singlematch of the matcher), in one pass
  // over it.
  std::bitset<256> Of(const char* p, const char* classEnd) {
    std::bitset<256> set;
    switch (*p) {
      case '.': return set.set();
      case '%': return Escaped(static_cast<unsigned char>(p[1]));
      case '[': {
        const char* last = classEnd - 1;  // the closing ']'
        const bool complement = p[1] == '^';
        if (complement) ++p;
        while (++p < last) {
          if (*p == '%') {
            ++p;
            set |= Escaped(static_cast<unsigned char>(*p));
          } else if (p[1] == '-' && p + 2 < last) {
            const auto low = static_cast<unsigned char>(*p), high = static_cast<unsigned char>(p[2]);
            p += 2;
            if (low <= high) {
              std::bitset<256> range;
              range.set();
              set |= (range >> (255 - (high - low))) << low;
            }
          } else {
            set[static_cast<unsigned char>(*p)] = true;
          }
        }
        return complement ? ~set : set;
      }
      default: set[static_cast<unsigned char>(*p)] = true; return set;
    }
  }

private:
  std::bitset<256> FSets[256];
  bool FDone[256] = {};
};

// The longest run of subject characters in the set.
double LongestRun(const std::bitset<256>& set, const char* s, std::size_t n) {
  bool in[256];
  for (int c = 0; c < 256; ++c) in[c] = set[std::size_t(c)];
  std::size_t best = 0, run = 0;
  for (std::size_t i = 0; i < n; ++i) {
    run = in[static_cast<unsigned char>(s[i])] ? run + 1 : 0;
    best = std::max(best, run);
  }
  return double(best);
}

// The worst case of the rest of a pattern from some position: the steps it may take
// (Steps), whether it matches from every position (Sure), whether it matches when
// started at the end of the subject (AtEnd), whether its scans only ever cover what it
// consumes (Consumes), the characters it may take first (First), whether it may match
// before the end of the subject without taking a character (Empty), and the steps of
// testing each of its items once (Items).
struct TCost {
  double Steps = 1;
  bool Sure = true;
  bool AtEnd = true;
  bool Consumes = true;
  std::bitset<256> First;
  bool Empty = true;
  double Items = 0;
};

TCost PatternCost(const std::vector<TItem>& items, const std::vector<double>& runs, double n, TClassSets& classes) {
  TCost rest;
  std::bitset<256> all;
  all.set();
  for (std::size_t i = items.size(); i-- > 0;) {
    const TItem& item = items[i];
    const TCost after = rest;
    rest.Items += item.Cost;
    switch (item.Kind) {
      case TItem::Open:
      case TItem::Close:
      case TItem::Position:
      case TItem::Frontier:  // takes no character
        rest.Steps += item.Cost;
        if (item.Kind == TItem::Frontier) rest.Sure = rest.AtEnd = rest.Consumes = false;
        break;
      case TItem::End:
        rest = {1 + after.Steps, false, true, after.Consumes, {}, false, rest.Items};
        break;
      case TItem::Malformed:  // the matcher stops with an error there
        rest = {1, false, false, true, all, true, rest.Items};
        break;
      case TItem::Balance: {
        std::bitset<256> first;
        first[static_cast<unsigned char>(item.Class[2])] = true;
        rest = {runs[i] + after.Steps, false, false, false, first, false, rest.Items};
        break;
      }
      case TItem::BackReference:
        rest = {n + after.Steps, false, false, false, all, true, rest.Items};
        break;
      case TItem::Single: {
        const double r = runs[i];
        const double c = item.Cost;
        const std::bitset<256> set = classes.Of(item.Class, item.ClassEnd);
        // "." reaches the end of the subject, where a rest that matches there ends
        // the search at its first try.
        const bool reachesEnd = *item.Class == '.' && after.AtEnd;
        const bool firstTry = after.Sure || reachesEnd;
        // Inside the run of the item's characters, a rest that must first take a
        // character outside the class fails at once: only the try at the run's end
        // goes on. The scan tests the class on each character of the run and on the
        // one after it.
        const bool disjoint = !after.Empty && (set & after.First).none();
        const double scan = (r + 1) * c;
        const double expand = firstTry   ? scan + after.Steps
                              : disjoint ? scan + r * after.Items + after.Steps
                                         : scan + (r + 1) * after.Steps;
        switch (item.Quantifier) {
          case 0:
            rest = {c + after.Steps, false, false, after.Consumes, set, false, rest.Items};
            break;
          case '?':
            rest = {c + (after.Sure ? 1 : 2) * after.Steps, after.Sure, after.AtEnd, after.Consumes,
                    set | after.First, after.Empty, rest.Items};
            break;
          case '*':
            rest = {expand, firstTry, after.AtEnd, firstTry && after.Consumes, set | after.First, after.Empty,
                    rest.Items};
            break;
          case '+':
            rest = {expand, false, false, firstTry && after.Consumes, set, false, rest.Items};
            break;
          default:  // '-': the rest is tried after each character taken
            rest = {after.Sure ? 1 + after.Steps : expand, after.Sure || reachesEnd, after.AtEnd,
                    after.Sure && after.Consumes, set | after.First, after.Empty, rest.Items};
            break;
        }
        break;
      }
    }
  }
  return rest;
}

// The worst-case steps of the whole call, and of the try at one start position.
TLuaPatternSteps CallCost(TUse use, bool anchored, const std::vector<TItem>& items, const std::vector<double>& runs,
                          double n, TClassSets& classes) {
  const TCost cost = PatternCost(items, runs, n, classes);
  if (anchored && use != TUse::GMatch) return {cost.Steps, cost.Steps, cost.Sure};
  if (use == TUse::Find || use == TUse::Match)
    return {cost.Sure ? cost.Steps : (n + 1) * cost.Steps, cost.Steps, cost.Sure};
  // gmatch and gsub try every position; a pattern that always matches and scans only
  // what it takes moves on past each match.
  if (cost.Sure && cost.Consumes) return {cost.Steps + (n + 1) * (cost.Items + 1), cost.Steps, cost.Sure};
  return {(n + 1) * cost.Steps, cost.Steps, cost.Sure};
}

// A first bound from the items alone, without looking at classes or the subject: at
// each start every item is tested, each expanding item trying the rest after each of
// n + 1 lengths, "?" twice. Above cap, the bound is some value above cap.
double RoughPositionSteps(const char* p, const char* end, double n, double cap) {
  double items = 1, factor = 1;
  for (TItem item; NextItem(p, end, item);) {
    items += item.Cost;
    if (item.Kind == TItem::Balance || item.Kind == TItem::BackReference ||
        (item.Kind == TItem::Single && item.Quantifier != 0 && item.Quantifier != '?'))
      factor *= n + 2;
    else if (item.Kind == TItem::Single && item.Quantifier == '?')
      factor *= 2;
    if (factor > cap) return factor;
  }
  return items * factor;
}

// The worst case of the call in matching steps; a bound above enough may stay rough
// where measuring the subject would lower it.
TLuaPatternSteps PatternSteps(TUse use, const char* s, std::size_t n, const char* p, std::size_t m, double enough) {
  const bool anchored = m > 0 && *p == '^';
  const char* begin = anchored ? p + 1 : p;
  const double starts = anchored && use != TUse::GMatch ? 1 : double(n) + 1;
  const double rough = RoughPositionSteps(begin, p + m, double(n), enough);
  if (starts * rough <= enough) return {starts * rough, rough, false};
  const std::vector<TItem> items = ParsePattern(begin, p + m);
  TClassSets classes;
  std::vector<double> runs(items.size(), double(n));
  TLuaPatternSteps cost = CallCost(use, anchored, items, runs, double(n), classes);
  if (cost.Call <= enough) return cost;
  // The scans of most classes end long before the end of the subject: measure them.
  std::vector<std::string> scanned;
  std::vector<double> found;
  for (std::size_t i = 0; i < items.size(); ++i) {
    const TItem& item = items[i];
    // A balance scans only from its opening character on.
    if (item.Kind == TItem::Balance && !std::memchr(s, item.Class[2], n)) runs[i] = 1;
    if (item.Kind != TItem::Single || item.Quantifier == 0 || item.Quantifier == '?' || *item.Class == '.')
      continue;
    const std::string text(item.Class, item.ClassEnd);
    const auto at = std::find(scanned.begin(), scanned.end(), text);
    if (at != scanned.end()) {
      runs[i] = found[std::size_t(at - scanned.begin())];
    } else if (int(scanned.size()) < MaxRunScans) {
      runs[i] = LongestRun(classes.Of(item.Class, item.ClassEnd), s, n);
      scanned.push_back(text);
      found.push_back(runs[i]);
    }
  }
  return CallCost(use, anchored, items, runs, double(n), classes);
}

bool HasSpecials(const char* p, std::size_t length) {
  for (std::size_t i = 0; i < length; ++i)
    if (std::strchr("^$*+?.([%-", p[i]) && p[i] != '\0') return true;
  return false;
}

// Empty when the call may go ahead; else the refusal. The worst case of a call that
// goes to the matcher is left in steps.
std::string PatternRefusal(TUse use, const char* s, std::size_t n, const char* p, std::size_t m, bool plain,
                           TLuaPatternSteps& steps, bool& measured) {
  const std::string name = std::string("string.") + UseNames[int(use)];
  if (use == TUse::Find && (plain || !HasSpecials(p, m))) {
    if (double(n) * double(m) <= PlainBudget) return {};
    return name + ": a search for " + std::to_string(m) + " bytes in a subject of " + std::to_string(n) +
           " bytes takes too long outside a run";
  }
  if (m > MaxPatternLength)
    return name + ": patterns are limited to " + std::to_string(MaxPatternLength) + " bytes outside a run";
  steps = PatternSteps(use, s, n, p, m, PatternBudget);
  measured = true;
  if (steps.Call <= PatternBudget) return {};
  return name + ": the pattern may backtrack too long on a subject of " + std::to_string(n) +
         " bytes; outside a run, a call may take only a bounded number of matching steps";
}

// The guarded string function; upvalue 1: Lua's own, upvalue 2: which one.
int GuardedPatternFunction(lua_State* L) {
  const auto use = static_cast<TUse>(lua_tointeger(L, lua_upvalueindex(2)));
  // The subject and the pattern are checked here, so that their messages name the
  // function as Lua's own do (numbers become strings in place, as there).
  std::size_t n = 0, m = 0;
  const char* s = luaL_checklstring(L, 1, &n);
  const char* p = luaL_checklstring(L, 2, &m);
  bool refused = false, measured = false;
  TLuaPatternSteps steps;
  {  // the text goes before the error leaves this frame
    const std::string refusal =
        PatternRefusal(use, s, n, p, m, use == TUse::Find && lua_toboolean(L, 4), steps, measured);
    refused = !refusal.empty();
    if (refused) lua_pushlstring(L, refusal.data(), refusal.size());
  }
  if (refused) return lua_error(L);
  // Lua's own function (or its counted form), a C function without upvalues, runs in
  // this frame: its messages name the function and the script's position as they do
  // when the script calls it.
  if (const lua_CFunction own = lua_tocfunction(L, lua_upvalueindex(1))) {
    const bool closure = lua_getupvalue(L, lua_upvalueindex(1), 1) != nullptr;
    if (!closure) {
      // The counted gsub of a watched state takes the worst case measured here.
      if (use == TUse::GSub && measured && LuaIsBoundedGsub(own)) return LuaBoundedGsub(L, steps);
      return own(L);
    }
    lua_pop(L, 1);
  }
  lua_pushvalue(L, lua_upvalueindex(1));
  lua_insert(L, 1);
  if (lua_pcall(L, lua_gettop(L) - 1, LUA_MULTRET, 0) == LUA_OK) return lua_gettop(L);
  // Another function, called from here, cannot name itself in its argument errors
  // ("bad argument #3 to '?'"): the name goes in; any other error passes on as it is.
  size_t length = 0;
  const char* text = lua_type(L, -1) == LUA_TSTRING ? lua_tolstring(L, -1, &length) : nullptr;
  if (text && std::strncmp(text, "bad argument #", 14) == 0 && std::strstr(text, " to '?'")) {
    lua_pushfstring(L, " to '%s'", UseNames[int(use)]);
    luaL_gsub(L, text, " to '?'", lua_tostring(L, -1));
  }
  return lua_error(L);
}

// setmetatable (table, metatable) that refuses a finalizer: Lua runs __gc without
// hooks, where no limit could stop it. Upvalue 1: the original.
int SetMetatableWithoutFinalizer(lua_State* L) {
  if (lua_type(L, 2) == LUA_TTABLE) {
    lua_pushliteral(L, "__gc");
    if (lua_rawget(L, 2) != LUA_TNIL)
      return luaL_error(L, "setmetatable: finalizers (__gc) are not available outside a run");
    lua_pop(L, 1);
  }
  lua_pushvalue(L, lua_upvalueindex(1));
  lua_insert(L, 1);
  lua_call(L, lua_gettop(L) - 1, LUA_MULTRET);
  return lua_gettop(L);
}

int InstallRestrictGuards(lua_State* L) {
  lua_rawgeti(L, LUA_REGISTRYINDEX, LUA_RIDX_GLOBALS);
  const int globals = lua_gettop(L);
  if (lua_getfield(L, globals, "setmetatable") == LUA_TFUNCTION) {
    lua_pushcclosure(L, &SetMetatableWithoutFinalizer, 1);
    lua_setfield(L, globals, "setmetatable");
  } else {
    lua_pop(L, 1);
  }
  // package.searchpath opens every candidate to see whether it is readable (opening a
  // pipe blocks, and it reads anywhere); require looks for regular files only.
  lua_pushliteral(L, "package");
  if (lua_rawget(L, globals) == LUA_TTABLE) {
    lua_pushnil(L);
    lua_setfield(L, -2, "searchpath");
  }
  lua_pop(L, 1);
  // The string library, when it is open already (a state that opens it on first use
  // guards it then).
  lua_getfield(L, LUA_REGISTRYINDEX, LUA_LOADED_TABLE);
  lua_pushliteral(L, "string");
  if (lua_rawget(L, -2) == LUA_TTABLE) LuaGuardStringLibrary(L, lua_gettop(L));
  lua_pop(L, 2);
  return 0;
}

}  // namespace

TLuaPatternSteps LuaGsubSteps(const char* s, std::size_t n, const char* p, std::size_t m, double enough) {
  return PatternSteps(TUse::GSub, s, n, p, m, enough);
}

void LuaGuardStringLibrary(lua_State* L, int table) {
  table = lua_absindex(L, table);
  for (int use = 0; use < 4; ++use) {
    if (lua_getfield(L, table, UseNames[use]) != LUA_TFUNCTION) {
      lua_pop(L, 1);
      continue;
    }
    // Once only: a guarded function is a closure of GuardedPatternFunction.
    if (lua_tocfunction(L, -1) == &GuardedPatternFunction) {
      lua_pop(L, 1);
      continue;
    }
    lua_pushinteger(L, use);
    lua_pushcclosure(L, &GuardedPatternFunction, 2);
    lua_setfield(L, table, UseNames[use]);
  }
}

void TLua::Restrict() {
  if (FRestricted) return;
  FRestricted = true;
  const int top = lua_gettop(FState);
  lua_pushcfunction(FState, &InstallRestrictGuards);
  if (lua_pcall(FState, 0, 0, 0) != LUA_OK) {
    size_t length = 0;
    const char* text = lua_tolstring(FState, -1, &length);
    const std::string message = text ? std::string(text, length) : std::string("(no message)");
    lua_settop(FState, top);
    throw TError("Lua\\Lua", __LINE__, "Can't restrict the Lua state: " + message);
  }
}
