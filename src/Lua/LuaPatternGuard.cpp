// The pattern functions of restricted states (TLua::Restrict): string.find, match,
// gmatch and gsub run Lua 5.3's matcher step by step, counting its work against the
// state's watchdog and instruction limit as they go; and the worst case of a gsub,
// which the watched states of a run price before they run Lua's own (LuaWatchdog.cpp).

#include "Lua/Lua.h"
#include "Lua/LuaPrivate.h"

#include <lua.hpp>

#include <algorithm>
#include <bitset>
#include <cctype>
#include <cstring>
#include <string>
#include <vector>

// ----------------------------------------------------------------------------
// The worst case of a call
//
// Lua's matcher backtracks in C, where no hook event comes: a crafted pattern keeps one
// call of string.find, match, gmatch or gsub busy for minutes ("a*a*a*b" against a long
// run of "a", a set of 2,000 classes, which the matcher goes through at every
// position, or 32 nested captures, each ")" walking down the open ones). Restricted
// states run the counted matcher below, which is Lua's and charges its work to the
// state's limits as it goes. The watched states of a run keep Lua's own matcher; their
// gsub runs as Lua's own where the worst case of the call fits the limits left
// (LuaWatchdog.cpp), which this part prices from the pattern and a few passes over the
// subject, in steps of about LuaPatternStepTime:
// - every start position of an unanchored search counts (n + 1 of them), unless the
//   pattern cannot fail (then the first one matches);
// - a test of a character against an item is a step, and a set costs more by its items
//   and bytes, at the measured speed of each (a class such as "%d" 1 step, a range
//   0.5, a character 0.15, a byte 0.05); a frontier tests its set twice;
// - an item with "*", "+" or "-" scans up to r characters (r the longest run of
//   subject characters in its class, n for ".") and tries the rest of the pattern after
//   each of them, unless the rest cannot fail (one try) or must first take a character
//   outside the item's class (one full try, the others fail at once); "?" tries the
//   rest twice; "%b" and back references scan up to n characters;
// - gmatch and gsub with a pattern that matches everywhere and scans no more than it
//   consumes take steps in proportion to the subject.

namespace {

// Distinct item classes whose longest run is measured in the subject (one pass each).
constexpr int MaxRunScans = 8;

enum class TUse { Find, Match, GMatch, GSub };
constexpr const char* UseNames[] = {"find", "match", "gmatch", "gsub"};

// The steps of a test of a character against a set, as measured on Debian's Lua 5.3:
// in a set each class, range and character gone through and each byte of it (whose end
// the matcher finds at each test).
constexpr double SetClassSteps = 1.0;
constexpr double SetRangeSteps = 0.5;
constexpr double SetCharSteps = 0.15;
constexpr double SetByteSteps = 0.05;

struct TItem {
  enum TKind { Single, Open, Close, Position, End, Balance, Frontier, BackReference, Malformed } Kind = Single;
  const char* Class = nullptr;  // Single and Frontier: the class text [Class, ClassEnd)
  const char* ClassEnd = nullptr;
  char Quantifier = 0;  // '*', '+', '-', '?' or none
  double Cost = 1;      // the steps of one test of the item at one position
};

// The end of the class at p, as Lua's matcher finds it (classEnd of lstrlib.c, which
// reads the zero after the pattern's end); null for a malformed class.
const char* ClassEndOf(const char* p, const char* end) {
  switch (*p++) {
    case '%':
      return p == end ? nullptr : p + 1;
    case '[':
      if (*p == '^') p++;
      do {  // the first character belongs to the set, even a ']'
        if (p == end) return nullptr;
        if (*(p++) == '%' && p < end) p++;  // an escape such as "%]"
      } while (*p != ']');
      return p + 1;
    default:
      return p;
  }
}

// The steps of one test of a character against the class [p, classEnd) at worst: one,
// and for a set more per item of it, which the matcher goes through in turn until one
// holds, and per byte of it, whose end the matcher finds at each test (the figures of
// the counted matcher below).
double ClassCost(const char* p, const char* classEnd) {
  if (*p != '[') return 1;
  const char* last = classEnd - 1;  // the closing ']'
  double cost = 1 + SetByteSteps * double(classEnd - p);
  if (p[1] == '^') ++p;
  while (++p < last) {
    if (*p == '%') {
      ++p;
      cost += SetClassSteps;
    } else if (p[1] == '-' && p + 2 < last) {
      p += 2;
      cost += SetRangeSteps;
    } else {
      cost += SetCharSteps;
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
int MatchClassOf(int c, int cl) {
  int res;
  switch (std::tolower(cl)) {
    case 'a': res = std::isalpha(c); break;
    case 'c': res = std::iscntrl(c); break;
    case 'd': res = std::isdigit(c); break;
    case 'g': res = std::isgraph(c); break;
    case 'l': res = std::islower(c); break;
    case 'p': res = std::ispunct(c); break;
    case 's': res = std::isspace(c); break;
    case 'u': res = std::isupper(c); break;
    case 'w': res = std::isalnum(c); break;
    case 'x': res = std::isxdigit(c); break;
    case 'z': res = (c == 0); break;  // deprecated in Lua, still matched
    default: return cl == c;
  }
  return std::islower(cl) ? res : !res;
}

// The characters of "%" and each character, made once per call as they are needed (the
// classes follow the locale of the moment, as the matcher's do).
class TClassSets {
public:
  const std::bitset<256>& Escaped(unsigned char cl) {
    if (!FDone[cl]) {
      for (int c = 0; c < 256; ++c) FSets[cl][std::size_t(c)] = MatchClassOf(c, cl) != 0;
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

// ----------------------------------------------------------------------------
// The counted matcher
//
// string.find, match, gmatch and gsub of restricted states: Lua 5.3's own (lstrlib.c:
// match, singlematch, matchbalance, max_expand, min_expand, the captures, lmemfind,
// str_find_aux, gmatch_aux, gsub with add_s and add_value), the same steps in the same
// order with the same results and errors, which counts its work in ticks as it goes and
// charges it to the state's limits (TLua::ChargeWork) every TicksPerCharge ticks, as
// the counted sort does: the watchdog and the instruction limit end the call with their
// own errors at whatever step it has reached, so no call is priced ahead, counted and
// then run again, or refused. A tick stands for about 2.5 to 3.5 ns of the matcher
// (Debian's Lua 5.3 on the development machine; "a*a*a*a*b" on 200,000 "a" does 2e8
// ticks in 0.6 to 0.7 s), and counts:
// - a test of a character against a pattern item, by the bytes of the item (the matcher
//   finds a class's end and goes through a set at every test: a set of 2,000 classes
//   costs its 4,002 bytes wherever it is tested); a frontier tests its set twice;
// - opening a capture; closing one, by the captures walked down to the one it closes
//   (up to 32 at every ")"); an end anchor;
// - two bytes of a balance, sixteen bytes that a back reference compares, 32 that a
//   plain search compares or 64 that it skips;
// - a byte of gsub's replacement text, 64 of a copied capture or the rest of the
//   subject, four per call of a replacement function (which counts its own
//   instructions), sixteen per lookup in a replacement table.
// Sixteen ticks make a unit of the limits (an instruction of the sandbox's count), some
// 40 to 60 ns, about what a compare of the counted sort takes for its unit: a gsub with a
// set of 20 classes over a megabyte fits a generic block's ten million instructions, and
// a runaway call ends at them after about half a second. The watchdog's clock is read
// once per charge, about every 50 us of matching. A call
// charges what is left of its count at its end where that is worth a look at the clock.
// A state without limits (an avatar's script, whose hook keeps limits of its own) ends
// a call after UnwatchedTicks, about half a second. The checks of the arguments and the
// messages are Lua's own, in its order: they name the function and the script's
// position as Lua's do, since these functions run in the frame of the script's call.

// Lua's limits of the matcher (MAXCCALLS and LUA_MAXCAPTURES).
constexpr int MaxMatchDepth = 200;
constexpr int MaxCaptures = 32;
constexpr std::ptrdiff_t CaptureUnfinished = -1;
constexpr std::ptrdiff_t CapturePosition = -2;

constexpr int64_t TicksPerUnit = 16;
constexpr int64_t TicksPerCharge = TicksPerUnit * LuaStepsPerCharge;
// What is left of a call's count is charged at its end from this many ticks on (a read
// of the clock is then a small part of the call).
constexpr int64_t TicksChargedAtEnd = 1024;
constexpr int64_t UnwatchedTicks = 200'000'000;

// The state of one match (MatchState of lstrlib.c) and its count. A plain struct: the
// charge and Lua's errors leave the matcher by a long jump.
struct TMatchState {
  const char* SrcInit;
  const char* SrcEnd;  // the subject's end (its terminating zero)
  const char* PEnd;    // the pattern's end
  lua_State* L;
  int MatchDepth;
  unsigned char Level;  // captures, finished or not
  struct {
    const char* Init;
    std::ptrdiff_t Len;
  } Capture[MaxCaptures];
  int64_t Ticks;      // counted, not yet charged
  TLua* Limits;       // the state, where a watchdog or the sandbox watches it; else null
  int64_t Unwatched;  // the ticks of a call of a state without limits
  TUse Use;
};

TLua* LimitsOf(lua_State* L) {
  TLuaHostRecord* host = LuaHostRecord(L);
  return host && host->Lua && host->Lua->Watched() ? host->Lua : nullptr;
}

[[gnu::noinline]] void Charge(TMatchState* ms) {
  const int64_t units = ms->Ticks / TicksPerUnit;
  ms->Ticks -= units * TicksPerUnit;
  if (ms->Limits) {
    ms->Limits->ChargeWork(ms->L, units);
    return;
  }
  ms->Unwatched += units * TicksPerUnit;
  if (ms->Unwatched > UnwatchedTicks) {
    lua_pushfstring(ms->L,
                    "string.%s: the pattern backtracks too long; outside a run, a call may take only a "
                    "bounded number of matching steps",
                    UseNames[int(ms->Use)]);
    lua_error(ms->L);
  }
}

inline void Count(TMatchState* ms, int64_t ticks) {
  ms->Ticks += ticks;
  if (ms->Ticks >= TicksPerCharge) [[unlikely]]
    Charge(ms);
}

// Charges what is left of the count at the end of a call, where it is worth a look at
// the clock.
inline void ChargeRest(TMatchState* ms) {
  if (ms->Ticks >= TicksChargedAtEnd) Charge(ms);
}

// Starts the count of a call (of gmatch's iterator at each of its calls, where a limit's
// error may have left the last one inside the matcher).
void StartCall(TMatchState* ms, lua_State* L) {
  ms->L = L;
  ms->MatchDepth = MaxMatchDepth;
  ms->Ticks = 0;
  ms->Limits = LimitsOf(L);
  ms->Unwatched = 0;
}

void PrepState(TMatchState* ms, lua_State* L, const char* s, std::size_t ls, const char* p, std::size_t lp,
               TUse use) {
  StartCall(ms, L);
  ms->SrcInit = s;
  ms->SrcEnd = s + ls;
  ms->PEnd = p + lp;
  ms->Level = 0;
  ms->Use = use;
}

inline int UChar(char c) { return static_cast<unsigned char>(c); }

int CheckCapture(TMatchState* ms, int l) {
  l -= '1';
  if (l < 0 || l >= ms->Level || ms->Capture[l].Len == CaptureUnfinished)
    return luaL_error(ms->L, "invalid capture index %%%d", l + 1);
  return l;
}

int CaptureToClose(TMatchState* ms) {
  int level = ms->Level;
  for (level--; level >= 0; level--) {
    if (ms->Capture[level].Len == CaptureUnfinished) {
      Count(ms, ms->Level - level);
      return level;
    }
  }
  return luaL_error(ms->L, "invalid pattern capture");
}

// The end of the class at p (classEnd of the matcher), with its errors.
const char* ClassEnd(TMatchState* ms, const char* p) {
  const char* end = ClassEndOf(p, ms->PEnd);
  if (!end) luaL_error(ms->L, "malformed pattern (%s)", *p == '%' ? "ends with '%'" : "missing ']'");
  return end;
}

inline int MatchBracketClass(int c, const char* p, const char* ec) {
  int sig = 1;
  if (*(p + 1) == '^') {
    sig = 0;
    p++;
  }
  while (++p < ec) {
    if (*p == '%') {
      p++;
      if (MatchClassOf(c, UChar(*p))) return sig;
    } else if (*(p + 1) == '-' && p + 2 < ec) {
      p += 2;
      if (UChar(*(p - 2)) <= c && c <= UChar(*p)) return sig;
    } else if (UChar(*p) == c) {
      return sig;
    }
  }
  return !sig;
}

inline int SingleMatch(TMatchState* ms, const char* s, const char* p, const char* ep) {
  if (s >= ms->SrcEnd) return 0;
  const int c = UChar(*s);
  switch (*p) {
    case '.': return 1;
    case '%': return MatchClassOf(c, UChar(*(p + 1)));
    case '[': return MatchBracketClass(c, p, ep - 1);
    default: return UChar(*p) == c;
  }
}

const char* MatchBalance(TMatchState* ms, const char* s, const char* p) {
  if (p >= ms->PEnd - 1) luaL_error(ms->L, "malformed pattern (missing arguments to '%%b')");
  if (*s != *p) return nullptr;
  const int b = *p;
  const int e = *(p + 1);
  int cont = 1;
  const char* const start = s;
  while (++s < ms->SrcEnd) {
    if (*s == e) {
      if (--cont == 0) {
        Count(ms, (s - start) / 2);
        return s + 1;
      }
    } else if (*s == b) {
      cont++;
    }
  }
  Count(ms, (s - start) / 2);
  return nullptr;
}

const char* Match(TMatchState* ms, const char* s, const char* p);

[[gnu::noinline]] const char* MaxExpand(TMatchState* ms, const char* s, const char* p, const char* ep) {
  // The scan is counted every ScanBatch characters (a set of thousands of bytes takes
  // some milliseconds for them).
  constexpr std::ptrdiff_t ScanBatch = 256;
  const int64_t ticks = ep - p;
  std::ptrdiff_t i = 0;
  while (SingleMatch(ms, s + i, p, ep)) {
    if ((++i & (ScanBatch - 1)) == 0) Count(ms, ScanBatch * ticks);
  }
  Count(ms, (i & (ScanBatch - 1)) * ticks);
  while (i >= 0) {  // the longest repetition first
    const char* res = Match(ms, s + i, ep + 1);
    if (res) return res;
    i--;
  }
  return nullptr;
}

[[gnu::noinline]] const char* MinExpand(TMatchState* ms, const char* s, const char* p, const char* ep) {
  const int64_t ticks = ep - p;
  for (;;) {
    const char* res = Match(ms, s, ep + 1);
    if (res != nullptr) return res;
    Count(ms, ticks);
    if (SingleMatch(ms, s, p, ep))
      s++;  // one more repetition
    else
      return nullptr;
  }
}

const char* StartCapture(TMatchState* ms, const char* s, const char* p, std::ptrdiff_t what) {
  const int level = ms->Level;
  if (level >= MaxCaptures) luaL_error(ms->L, "too many captures");
  Count(ms, 1);
  ms->Capture[level].Init = s;
  ms->Capture[level].Len = what;
  ms->Level = static_cast<unsigned char>(level + 1);
  const char* res = Match(ms, s, p);
  if (res == nullptr) ms->Level--;  // undo the capture
  return res;
}

const char* EndCapture(TMatchState* ms, const char* s, const char* p) {
  const int l = CaptureToClose(ms);
  ms->Capture[l].Len = s - ms->Capture[l].Init;
  const char* res = Match(ms, s, p);
  if (res == nullptr) ms->Capture[l].Len = CaptureUnfinished;
  return res;
}

const char* MatchCapture(TMatchState* ms, const char* s, int l) {
  l = CheckCapture(ms, l);
  const auto len = static_cast<std::size_t>(ms->Capture[l].Len);
  Count(ms, 1 + static_cast<int64_t>(len / 16));
  if (static_cast<std::size_t>(ms->SrcEnd - s) >= len && std::memcmp(ms->Capture[l].Init, s, len) == 0)
    return s + len;
  return nullptr;
}

const char* Match(TMatchState* ms, const char* s, const char* p) {
  if (ms->MatchDepth-- == 0) luaL_error(ms->L, "pattern too complex");
init:  // goto in place of a call at the end (as Lua's)
  if (p != ms->PEnd) {
    switch (*p) {
      case '(':
        if (*(p + 1) == ')')
          s = StartCapture(ms, s, p + 2, CapturePosition);
        else
          s = StartCapture(ms, s, p + 1, CaptureUnfinished);
        break;
      case ')':
        s = EndCapture(ms, s, p + 1);
        break;
      case '$':
        if (p + 1 != ms->PEnd) goto dflt;  // not the pattern's last character
        Count(ms, 1);
        s = s == ms->SrcEnd ? s : nullptr;
        break;
      case '%':
        switch (*(p + 1)) {
          case 'b':
            s = MatchBalance(ms, s, p + 2);
            if (s != nullptr) {
              p += 4;
              goto init;
            }
            break;
          case 'f': {
            p += 2;
            if (*p != '[') luaL_error(ms->L, "missing '[' after '%%f' in pattern");
            const char* ep = ClassEnd(ms, p);
            Count(ms, 2 * (ep - p));
            const char previous = s == ms->SrcInit ? '\0' : *(s - 1);
            if (!MatchBracketClass(UChar(previous), p, ep - 1) && MatchBracketClass(UChar(*s), p, ep - 1)) {
              p = ep;
              goto init;
            }
            s = nullptr;
            break;
          }
          case '0': case '1': case '2': case '3': case '4':
          case '5': case '6': case '7': case '8': case '9':
            s = MatchCapture(ms, s, UChar(*(p + 1)));
            if (s != nullptr) {
              p += 2;
              goto init;
            }
            break;
          default:
            goto dflt;
        }
        break;
      default:
      dflt : {
        const char* ep = ClassEnd(ms, p);  // the optional suffix
        Count(ms, ep - p);
        if (!SingleMatch(ms, s, p, ep)) {
          if (*ep == '*' || *ep == '?' || *ep == '-') {  // accepts none
            p = ep + 1;
            goto init;
          }
          s = nullptr;  // '+' or no suffix
        } else {
          switch (*ep) {
            case '?': {
              const char* res = Match(ms, s + 1, ep + 1);
              if (res != nullptr) {
                s = res;
              } else {
                p = ep + 1;
                goto init;
              }
              break;
            }
            case '+':
              s++;  // one repetition already matched
              [[fallthrough]];
            case '*':
              s = MaxExpand(ms, s, p, ep);
              break;
            case '-':
              s = MinExpand(ms, s, p, ep);
              break;
            default:
              s++;
              p = ep;
              goto init;
          }
        }
        break;
      }
    }
  }
  ms->MatchDepth++;
  return s;
}

// lmemfind of lstrlib.c, counted by the bytes it skips and compares.
const char* MemFind(TMatchState* ms, const char* s1, std::size_t l1, const char* s2, std::size_t l2) {
  if (l2 == 0) return s1;  // the empty text is everywhere
  if (l2 > l1) return nullptr;
  l2--;  // memchr finds the first character
  l1 = l1 - l2;
  const int64_t compare = 1 + static_cast<int64_t>(l2 / 32);
  const char* init;
  while (l1 > 0 && (init = static_cast<const char*>(std::memchr(s1, *s2, l1))) != nullptr) {
    init++;
    Count(ms, compare + (init - s1) / 64);
    if (std::memcmp(init, s2 + 1, l2) == 0) return init - 1;
    l1 -= static_cast<std::size_t>(init - s1);
    s1 = init;
  }
  return nullptr;
}

void PushOneCapture(TMatchState* ms, int i, const char* s, const char* e) {
  if (i >= ms->Level) {
    if (i == 0)
      lua_pushlstring(ms->L, s, static_cast<std::size_t>(e - s));  // the whole match
    else
      luaL_error(ms->L, "invalid capture index %%%d", i + 1);
  } else {
    const std::ptrdiff_t l = ms->Capture[i].Len;
    if (l == CaptureUnfinished) luaL_error(ms->L, "unfinished capture");
    if (l == CapturePosition)
      lua_pushinteger(ms->L, (ms->Capture[i].Init - ms->SrcInit) + 1);
    else
      lua_pushlstring(ms->L, ms->Capture[i].Init, static_cast<std::size_t>(l));
  }
}

int PushCaptures(TMatchState* ms, const char* s, const char* e) {
  const int levels = (ms->Level == 0 && s) ? 1 : ms->Level;
  luaL_checkstack(ms->L, levels, "too many captures");
  for (int i = 0; i < levels; i++) PushOneCapture(ms, i, s, e);
  return levels;
}

// Whether the pattern has none of the specials (nospecials: a zero byte is none).
bool NoSpecials(const char* p, std::size_t l) {
  for (std::size_t i = 0; i < l; ++i)
    if (p[i] != '\0' && std::strchr("^$*+?.([%-", p[i])) return false;
  return true;
}

lua_Integer PosRelat(lua_Integer pos, std::size_t len) {
  if (pos >= 0) return pos;
  if (0u - static_cast<std::size_t>(pos) > len) return 0;
  return static_cast<lua_Integer>(len) + pos + 1;
}

int FindAux(lua_State* L, bool find) {
  std::size_t ls, lp;
  const char* s = luaL_checklstring(L, 1, &ls);
  const char* p = luaL_checklstring(L, 2, &lp);
  lua_Integer init = PosRelat(luaL_optinteger(L, 3, 1), ls);
  if (init < 1) {
    init = 1;
  } else if (init > static_cast<lua_Integer>(ls) + 1) {  // starts after the subject's end
    lua_pushnil(L);
    return 1;
  }
  TMatchState ms;
  if (find && (lua_toboolean(L, 4) || NoSpecials(p, lp))) {  // a plain search
    PrepState(&ms, L, s, ls, p, lp, TUse::Find);
    const char* s2 = MemFind(&ms, s + init - 1, ls - static_cast<std::size_t>(init) + 1, p, lp);
    ChargeRest(&ms);
    if (s2) {
      lua_pushinteger(L, (s2 - s) + 1);
      lua_pushinteger(L, static_cast<lua_Integer>((s2 - s) + static_cast<std::ptrdiff_t>(lp)));
      return 2;
    }
  } else {
    const char* s1 = s + init - 1;
    const bool anchor = *p == '^';
    if (anchor) {
      p++;
      lp--;
    }
    PrepState(&ms, L, s, ls, p, lp, find ? TUse::Find : TUse::Match);
    do {
      ms.Level = 0;
      if (const char* res = Match(&ms, s1, p)) {
        ChargeRest(&ms);
        if (find) {
          lua_pushinteger(L, (s1 - s) + 1);  // start
          lua_pushinteger(L, res - s);       // end
          return PushCaptures(&ms, nullptr, nullptr) + 2;
        }
        return PushCaptures(&ms, s1, res);
      }
    } while (s1++ < ms.SrcEnd && !anchor);
    ChargeRest(&ms);
  }
  lua_pushnil(L);
  return 1;
}

// The state of gmatch's iterator, in a userdata beside the subject and the pattern.
struct TGMatchState {
  const char* Src;  // where the next search starts
  const char* P;
  const char* LastMatch;  // the end of the last match
  TMatchState Ms;
};

int GMatchAux(lua_State* L) {
  auto* gm = static_cast<TGMatchState*>(lua_touserdata(L, lua_upvalueindex(3)));
  TMatchState* ms = &gm->Ms;
  StartCall(ms, L);
  for (const char* src = gm->Src; src <= ms->SrcEnd; src++) {
    ms->Level = 0;
    const char* e = Match(ms, src, gm->P);
    if (e != nullptr && e != gm->LastMatch) {
      gm->Src = gm->LastMatch = e;
      ChargeRest(ms);
      return PushCaptures(ms, src, e);
    }
  }
  ChargeRest(ms);
  return 0;
}

int GMatch(lua_State* L) {
  std::size_t ls, lp;
  const char* s = luaL_checklstring(L, 1, &ls);
  const char* p = luaL_checklstring(L, 2, &lp);
  lua_settop(L, 2);  // the subject and the pattern stay alive as upvalues
  auto* gm = static_cast<TGMatchState*>(lua_newuserdata(L, sizeof(TGMatchState)));
  PrepState(&gm->Ms, L, s, ls, p, lp, TUse::GMatch);
  gm->Src = s;
  gm->P = p;
  gm->LastMatch = nullptr;
  lua_pushcclosure(L, &GMatchAux, 3);
  return 1;
}

void AddS(TMatchState* ms, luaL_Buffer* b, const char* s, const char* e) {
  std::size_t l;
  lua_State* L = ms->L;
  const char* news = lua_tolstring(L, 3, &l);
  Count(ms, static_cast<int64_t>(l));
  for (std::size_t i = 0; i < l; i++) {
    if (news[i] != '%') {
      luaL_addchar(b, news[i]);
    } else {
      i++;  // the escape (the text's terminating zero after a final '%')
      if (!std::isdigit(UChar(news[i]))) {
        if (news[i] != '%') luaL_error(L, "invalid use of '%c' in replacement string", '%');
        luaL_addchar(b, news[i]);
      } else if (news[i] == '0') {
        luaL_addlstring(b, s, static_cast<std::size_t>(e - s));
        Count(ms, (e - s) / 64);
      } else {
        PushOneCapture(ms, news[i] - '1', s, e);
        luaL_tolstring(L, -1, nullptr);  // a position becomes its text
        lua_remove(L, -2);
        Count(ms, static_cast<int64_t>(lua_rawlen(L, -1) / 64));
        luaL_addvalue(b);
      }
    }
  }
}

void AddValue(TMatchState* ms, luaL_Buffer* b, const char* s, const char* e, int tr) {
  lua_State* L = ms->L;
  switch (tr) {
    case LUA_TFUNCTION: {
      Count(ms, 4);
      lua_pushvalue(L, 3);
      const int n = PushCaptures(ms, s, e);
      lua_call(L, n, 1);
      break;
    }
    case LUA_TTABLE:  // a lookup with the match's text made: some 100 ns
      Count(ms, 16);
      PushOneCapture(ms, 0, s, e);
      lua_gettable(L, 3);
      break;
    default:  // a number or a text
      AddS(ms, b, s, e);
      return;
  }
  if (!lua_toboolean(L, -1)) {  // nil or false: the match stays
    lua_pop(L, 1);
    lua_pushlstring(L, s, static_cast<std::size_t>(e - s));
  } else if (!lua_isstring(L, -1)) {
    luaL_error(L, "invalid replacement value (a %s)", luaL_typename(L, -1));
  }
  Count(ms, static_cast<int64_t>(lua_rawlen(L, -1) / 64));
  luaL_addvalue(b);
}

int GSub(lua_State* L) {
  std::size_t srcl, lp;
  const char* src = luaL_checklstring(L, 1, &srcl);
  const char* p = luaL_checklstring(L, 2, &lp);
  const char* lastMatch = nullptr;
  const int tr = lua_type(L, 3);
  const lua_Integer maxS = luaL_optinteger(L, 4, static_cast<lua_Integer>(srcl) + 1);
  const bool anchor = *p == '^';
  lua_Integer n = 0;
  TMatchState ms;
  luaL_Buffer b;
  luaL_argcheck(L, tr == LUA_TNUMBER || tr == LUA_TSTRING || tr == LUA_TFUNCTION || tr == LUA_TTABLE, 3,
                "string/function/table expected");
  luaL_buffinit(L, &b);
  if (anchor) {
    p++;
    lp--;
  }
  PrepState(&ms, L, src, srcl, p, lp, TUse::GSub);
  while (n < maxS) {
    ms.Level = 0;
    const char* e = Match(&ms, src, p);
    if (e != nullptr && e != lastMatch) {
      n++;
      AddValue(&ms, &b, src, e, tr);
      src = lastMatch = e;
    } else if (src < ms.SrcEnd) {  // no match: the character stays
      luaL_addchar(&b, *src++);
    } else {
      break;
    }
    if (anchor) break;
  }
  luaL_addlstring(&b, src, static_cast<std::size_t>(ms.SrcEnd - src));
  Count(&ms, (ms.SrcEnd - src) / 64);
  ChargeRest(&ms);
  luaL_pushresult(&b);
  lua_pushinteger(L, n);
  return 2;
}

// The function of a restricted state; upvalue 1: which one.
int GuardedPatternFunction(lua_State* L) {
  switch (static_cast<TUse>(lua_tointeger(L, lua_upvalueindex(1)))) {
    case TUse::Find: return FindAux(L, true);
    case TUse::Match: return FindAux(L, false);
    case TUse::GMatch: return GMatch(L);
    default: return GSub(L);
  }
}

}  // namespace

TLuaPatternSteps LuaGsubSteps(const char* s, std::size_t n, const char* p, std::size_t m, double enough) {
  return PatternSteps(TUse::GSub, s, n, p, m, enough);
}

void LuaGuardStringLibrary(lua_State* L, int table) {
  table = lua_absindex(L, table);
  for (int use = 0; use < 4; ++use) {
    const int type = lua_getfield(L, table, UseNames[use]);
    // Once only: a guarded function is a closure of GuardedPatternFunction.
    const bool guarded = type == LUA_TFUNCTION && lua_tocfunction(L, -1) == &GuardedPatternFunction;
    lua_pop(L, 1);
    if (type != LUA_TFUNCTION || guarded) continue;
    lua_pushinteger(L, use);
    lua_pushcclosure(L, &GuardedPatternFunction, 1);
    lua_setfield(L, table, UseNames[use]);
  }
}
