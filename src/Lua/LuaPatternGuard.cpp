// The pattern guard of restricted states (TLua::Restrict): string.find, match, gmatch
// and gsub run only where the work of Lua's matcher for the call is bounded.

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
// Patterns
//
// Lua's matcher backtracks in C, where no hook can stop it: a crafted pattern keeps one
// call of string.find, match, gmatch or gsub busy for minutes ("a*a*a*b" against a long
// run of "a", or a set of 2,000 classes, which the matcher goes through at every
// position). A restricted state prices the call before it runs, in matching steps, and
// refuses it above a budget. First its worst case, from the pattern and a few passes
// over the subject:
// - every start position of an unanchored search counts (n + 1 of them), unless the
//   pattern cannot fail (then the first one matches);
// - a test of a character against an item is a step, and a set costs more by its items
//   and bytes, at the measured speed of each (a class such as "%d" 1 step, a range
//   0.5, a character 0.15, a byte 0.05: "[" .. ("%d"):rep(2000) .. "]" takes 2,200
//   steps at every position it is tried); a frontier tests its set twice;
// - an item with "*", "+" or "-" scans up to r characters (r the longest run of
//   subject characters in its class, n for ".") and tries the rest of the pattern after
//   each of them, unless the rest cannot fail (one try) or must first take a character
//   outside the item's class (one full try, the others fail at once); "?" tries the
//   rest twice; "%b" and back references scan up to n characters;
// - gmatch and gsub with a pattern that matches everywhere and scans no more than it
//   consumes take steps in proportion to the subject.
// Where that worst case is above the budget, the matcher's work for this very call is
// counted (below), and the call runs where the count stays within half the budget.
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
// The budget of a call whose work is counted (below): half, as the count comes on top.
constexpr double WorkBudget = PatternBudget / 2;
constexpr double PlainBudget = 1e10;
constexpr std::size_t MaxPatternLength = 4096;
// Distinct item classes whose longest run is measured in the subject (one pass each).
constexpr int MaxRunScans = 8;

enum class TUse { Find, Match, GMatch, GSub };
constexpr const char* UseNames[] = {"find", "match", "gmatch", "gsub"};

// The steps of the matcher's work, as measured (see "The matcher's work for one call"):
// an entry of the matcher, a test of one item against one character, a class such as
// "%d" in such a test; in a set, each class, range and character gone through and each
// byte of it; a byte that a balance scans or a back reference compares.
constexpr double EntrySteps = 0.35;
constexpr double TestSteps = 0.6;
constexpr double ClassSteps = 0.8;
constexpr double SetClassSteps = 1.0;
constexpr double SetRangeSteps = 0.5;
constexpr double SetCharSteps = 0.15;
constexpr double SetByteSteps = 0.05;
constexpr double ByteSteps = 0.1;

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

// ----------------------------------------------------------------------------
// The matcher's work for one call
//
// The worst case above takes every start position at the dearest try of any: a pattern
// like "(%w+)%s*=%s*([^\n]*)" over lines of "key = value" is priced at the longest line
// at every byte, where gmatch reads each line once. Where the worst case is above the
// budget, the guard follows the matcher's own steps for this very call (its start
// positions, its scans and tries of the rest, its captures, gsub and gmatch moving on
// past each match, find ending at its first) and counts each step at its measured
// speed, until the call ends or the count passes the budget. It tests a class or a set
// through a table made once per class and character (whether the character is in it,
// and the steps of the matcher's scan of its items up to the one that holds), so that
// it goes through a long set at the price of one lookup: a long set is refused after a
// few thousand positions, and an everyday call takes at most about as long to count as
// to run.
//
// The steps are of the unit above (LuaPatternStepTime, 10 ns), each taken a little
// above what Debian's Lua 5.3 took on an 8-core machine under a load of 10 to 25 (the
// processor time of the matcher grows by half on a busy machine): an entry of the
// matcher 3.5 ns, a test of one item against one character 6 ns (the literal
// characters of a pattern 5.7 ns each, a start position 7.6 ns, a try of the rest
// after a "*" 6.5 to 9.4 ns); a class such as "%s" 8 ns more; in a set per item gone
// through 10 ns for a class, 5 ns for a range and 1.5 ns for a character, and half a
// nanosecond per byte of the set, whose end the matcher finds at each test
// ("[" .. ("%d"):rep(2000) .. "]" took 6 to 19.5 us at every position, ranges 4.4 to
// 5.5 ns each, characters 0.8 to 2.2 ns each); a balance or a back reference 1 ns per
// byte it goes through (the constants at the top).

// Lua's limits of the matcher (MAXCCALLS and LUA_MAXCAPTURES): beyond them it raises
// an error, which ends the call.
constexpr int MaxMatchDepth = 200;
constexpr int MaxCaptures = 32;
constexpr std::ptrdiff_t CaptureUnfinished = -1;
constexpr std::ptrdiff_t CapturePosition = -2;

class TMatchWork {
public:
  // The subject [s, s + n) and the pattern [p, p + m), both Lua strings (the matcher
  // reads the zero after their ends, as Lua's does).
  TMatchWork(const char* s, std::size_t n, const char* p, std::size_t m, double budget)
      : FSubject(s), FSubjectEnd(s + n), FPattern(p), FPatternEnd(p + m), FBudget(budget), FSetIndex(m + 1, 0) {}

  // The steps of the call, starting at start (find and match); gsub replaces at most
  // maxMatches times. Above the budget: some value above it.
  double Call(TUse use, std::size_t start, double maxMatches) {
    const bool anchor = use != TUse::GMatch && FPattern < FPatternEnd && *FPattern == '^';
    const char* p = anchor ? FPattern + 1 : FPattern;
    const char* src = FSubject + start;
    if (use == TUse::Find || use == TUse::Match) {
      do {
        FLevel = 0;
        if (Match(src, p) || FStopped) break;
      } while (src++ < FSubjectEnd && !anchor);
    } else {
      // gmatch and gsub go on at the end of a match (not twice at the same end); gsub
      // stops after maxMatches replacements or its one anchored try.
      const char* lastMatch = nullptr;
      double count = 0;
      while (use == TUse::GMatch ? src <= FSubjectEnd : count < maxMatches) {
        FLevel = 0;
        const char* e = Match(src, p);
        if (FStopped) break;
        if (e && e != lastMatch) {
          ++count;
          src = lastMatch = e;
        } else if (src < FSubjectEnd || use == TUse::GMatch) {
          ++src;
        } else {
          break;
        }
        if (anchor) break;
      }
    }
    return FUsed;
  }

private:
  struct TSet {
    std::bitset<256> In;
    float Steps[256];
  };

  // Ends the count: over the budget, or where the matcher raises an error (which ends
  // the call there).
  const char* Stop() {
    FStopped = true;
    return nullptr;
  }

  const char* ClassEnd(const char* p) { return ClassEndOf(p, FPatternEnd); }

  // The class [p, classEnd) ("%" and a letter, or a set), as the matcher tests each
  // character against it.
  const TSet& SetAt(const char* p, const char* classEnd) {
    int& index = FSetIndex[std::size_t(p - FPattern)];
    if (index == 0 && *p == '%') {
      TSet set;
      for (int c = 0; c < 256; ++c) {
        set.In[std::size_t(c)] = MatchClass(c, static_cast<unsigned char>(p[1]));
        set.Steps[c] = float(ClassSteps);
      }
      FSets.push_back(set);
      index = int(FSets.size());
    } else if (index == 0) {
      TSet set;
      const char* last = classEnd - 1;  // the closing ']'
      const bool complement = p[1] == '^';
      for (int c = 0; c < 256; ++c) {
        double steps = SetByteSteps * double(classEnd - p);
        bool found = false;
        for (const char* q = complement ? p + 1 : p; !found && ++q < last;) {
          if (*q == '%') {
            ++q;
            steps += SetClassSteps;
            found = MatchClass(c, static_cast<unsigned char>(*q));
          } else if (q[1] == '-' && q + 2 < last) {
            q += 2;
            steps += SetRangeSteps;
            found = static_cast<unsigned char>(q[-2]) <= c && c <= static_cast<unsigned char>(*q);
          } else {
            steps += SetCharSteps;
            found = static_cast<unsigned char>(*q) == c;
          }
        }
        set.In[std::size_t(c)] = found != complement;
        set.Steps[c] = float(steps);
      }
      FSets.push_back(set);
      index = int(FSets.size());
    }
    return FSets[std::size_t(index - 1)];
  }

  bool Single(const char* s, const char* p, const char* classEnd) {
    FUsed += TestSteps;
    if (s >= FSubjectEnd) return false;
    const auto c = static_cast<unsigned char>(*s);
    switch (*p) {
      case '.': return true;
      case '%':
      case '[': {
        const TSet& set = SetAt(p, classEnd);
        FUsed += set.Steps[c];
        return set.In[c];
      }
      default: return static_cast<unsigned char>(*p) == c;
    }
  }

  const char* Balance(const char* s, const char* p) {
    if (p >= FPatternEnd - 1) return Stop();  // missing arguments to "%b"
    FUsed += TestSteps;
    if (*s != *p) return nullptr;
    int open = 1;
    const char* q = s;
    const char* found = nullptr;
    while (++q < FSubjectEnd) {
      if (*q == p[1]) {
        if (--open == 0) {
          found = q + 1;
          break;
        }
      } else if (*q == *p) {
        ++open;
      }
    }
    FUsed += ByteSteps * double(q - s);
    return found;
  }

  const char* BackReference(const char* s, char digit) {
    const int l = digit - '1';
    if (l < 0 || l >= FLevel || FCaptures[l].Length == CaptureUnfinished) return Stop();  // invalid capture index
    const auto length = static_cast<std::size_t>(FCaptures[l].Length);
    FUsed += TestSteps;
    if (std::size_t(FSubjectEnd - s) < length) return nullptr;
    FUsed += ByteSteps * double(length);
    return std::memcmp(FCaptures[l].Init, s, length) == 0 ? s + length : nullptr;
  }

  const char* StartCapture(const char* s, const char* p, std::ptrdiff_t what) {
    if (FLevel >= MaxCaptures) return Stop();  // too many captures
    FCaptures[FLevel] = {s, what};
    ++FLevel;
    const char* result = Match(s, p);
    if (!result) --FLevel;
    return result;
  }

  const char* EndCapture(const char* s, const char* p) {
    int l = FLevel - 1;
    while (l >= 0 && FCaptures[l].Length != CaptureUnfinished) --l;
    if (l < 0) return Stop();  // invalid pattern capture
    FCaptures[l].Length = s - FCaptures[l].Init;
    const char* result = Match(s, p);
    if (!result) FCaptures[l].Length = CaptureUnfinished;
    return result;
  }

  // "*" and "+": the longest run, then the rest after each length, longest first.
  const char* MaxExpand(const char* s, const char* p, const char* classEnd) {
    std::ptrdiff_t i = 0;
    while (Single(s + i, p, classEnd)) {
      ++i;
      if (FUsed > FBudget) return Stop();
    }
    for (; i >= 0; --i) {
      const char* result = Match(s + i, classEnd + 1);
      if (result || FStopped) return result;
    }
    return nullptr;
  }

  // "-": the rest first, then one character more.
  const char* MinExpand(const char* s, const char* p, const char* classEnd) {
    for (;;) {
      const char* result = Match(s, classEnd + 1);
      if (result || FStopped) return result;
      if (!Single(s, p, classEnd)) return nullptr;
      ++s;
    }
  }

  const char* Match(const char* s, const char* p) {
    if (FDepth-- == 0) return Stop();  // pattern too complex
    FUsed += EntrySteps;
    while (p != FPatternEnd) {
      if (FUsed > FBudget) {
        s = Stop();
        break;
      }
      if (*p == '(') {
        s = p[1] == ')' ? StartCapture(s, p + 2, CapturePosition) : StartCapture(s, p + 1, CaptureUnfinished);
        break;
      }
      if (*p == ')') {
        s = EndCapture(s, p + 1);
        break;
      }
      if (*p == '$' && p + 1 == FPatternEnd) {
        FUsed += TestSteps;
        if (s != FSubjectEnd) s = nullptr;
        break;
      }
      if (*p == '%' && p[1] == 'b') {
        s = Balance(s, p + 2);
        if (!s) break;
        p += 4;
        continue;
      }
      if (*p == '%' && p[1] == 'f') {
        p += 2;
        const char* classEnd = *p == '[' ? ClassEnd(p) : nullptr;
        if (!classEnd) {
          s = Stop();  // missing "[" after "%f", or a malformed set
          break;
        }
        const TSet& set = SetAt(p, classEnd);
        const auto previous = static_cast<unsigned char>(s == FSubject ? '\0' : s[-1]);
        const auto current = static_cast<unsigned char>(*s);
        FUsed += TestSteps + set.Steps[previous];
        if (set.In[previous]) {
          s = nullptr;
          break;
        }
        FUsed += set.Steps[current];
        if (!set.In[current]) {
          s = nullptr;
          break;
        }
        p = classEnd;
        continue;
      }
      if (*p == '%' && p[1] >= '0' && p[1] <= '9') {
        s = BackReference(s, p[1]);
        if (!s) break;
        p += 2;
        continue;
      }
      const char* classEnd = ClassEnd(p);
      if (!classEnd) {
        s = Stop();  // a "%" at the end, or a set without its "]"
        break;
      }
      if (!Single(s, p, classEnd)) {
        if (*classEnd == '*' || *classEnd == '?' || *classEnd == '-') {
          p = classEnd + 1;
          continue;
        }
        s = nullptr;
        break;
      }
      if (*classEnd == '?') {
        const char* result = Match(s + 1, classEnd + 1);
        if (result || FStopped) {
          s = result;
          break;
        }
        p = classEnd + 1;
        continue;
      }
      if (*classEnd == '+' || *classEnd == '*') {
        s = MaxExpand(*classEnd == '+' ? s + 1 : s, p, classEnd);
        break;
      }
      if (*classEnd == '-') {
        s = MinExpand(s, p, classEnd);
        break;
      }
      ++s;
      p = classEnd;
    }
    ++FDepth;
    return s;
  }

  const char* const FSubject;
  const char* const FSubjectEnd;
  const char* const FPattern;
  const char* const FPatternEnd;
  const double FBudget;
  double FUsed = 0;
  bool FStopped = false;
  int FDepth = MaxMatchDepth;
  int FLevel = 0;
  struct {
    const char* Init;
    std::ptrdiff_t Length;
  } FCaptures[MaxCaptures] = {};
  std::vector<int> FSetIndex;  // per byte of the pattern: 1 + the index of the class there in FSets, or 0
  std::vector<TSet> FSets;
};

bool HasSpecials(const char* p, std::size_t length) {
  for (std::size_t i = 0; i < length; ++i)
    if (std::strchr("^$*+?.([%-", p[i]) && p[i] != '\0') return true;
  return false;
}

thread_local TLuaPatternPrice LastPrice;

// Empty when the call may go ahead; else the refusal. The work of a call that goes to
// the matcher is left in steps: its worst case, or what the matcher does for it where
// that was counted. Find and match start at start (0 for the first byte); gsub
// replaces at most maxMatches times.
std::string PatternRefusal(TUse use, const char* s, std::size_t n, const char* p, std::size_t m, bool plain,
                           std::size_t start, double maxMatches, TLuaPatternSteps& steps, bool& measured) {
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
  LastPrice = {steps.Call, -1};
  if (steps.Call <= PatternBudget) return {};
  const double work = TMatchWork(s, n, p, m, WorkBudget).Call(use, start, maxMatches);
  LastPrice.Counted = work;
  if (work <= WorkBudget) {
    steps.Call = work;
    return {};
  }
  return name + ": the pattern may backtrack too long on a subject of " + std::to_string(n) +
         " bytes; outside a run, a call may take only a bounded number of matching steps";
}

// Where find and match start in the subject of n bytes (their third argument, as Lua
// takes it); n + 1 where they find nothing without matching. Gsub's most replacements
// (its fourth argument). An argument that is no integer counts as absent: Lua's own
// raises its error then.
std::size_t StartOf(lua_State* L, std::size_t n) {
  int isInteger = 0;
  lua_Integer init = lua_tointegerx(L, 3, &isInteger);
  if (!isInteger) return 0;
  if (init < 0) init = 0u - lua_Unsigned(init) > n ? 0 : lua_Integer(n) + init + 1;
  if (init < 1) return 0;
  if (lua_Unsigned(init) > lua_Unsigned(n) + 1) return n + 1;
  return std::size_t(init - 1);
}

double MaxMatchesOf(lua_State* L, std::size_t n) {
  int isInteger = 0;
  const lua_Integer most = lua_tointegerx(L, 4, &isInteger);
  return isInteger ? double(most) : double(n) + 1;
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
    const bool search = use == TUse::Find || use == TUse::Match;
    const std::size_t start = search ? StartOf(L, n) : 0;
    const std::string refusal =
        start > n ? std::string()
                  : PatternRefusal(use, s, n, p, m, use == TUse::Find && lua_toboolean(L, 4), start,
                                   use == TUse::GSub ? MaxMatchesOf(L, n) : 0, steps, measured);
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

}  // namespace

TLuaPatternPrice LuaLastPatternPrice() { return LastPrice; }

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

