// The load of a text in a restricted state: the compile in pieces between which the
// state's limits are checked, and the worst case of the text's goto statements,
// followed piece by piece as the pieces reach the compiler (LuaLoadGuard.h).

#include "Lua/LuaLoadGuard.h"

#include "Lua/Lua.h"

#include <lua.hpp>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <functional>
#include <limits>
#include <memory>
#include <new>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace {

// ----------------------------------------------------------------------------
// The text as far as it has come: a string's bytes, or what a reader function has
// given so far (its buffer moves as it grows, so that names are kept as places).

struct TText {
  const char* Data = nullptr;
  std::size_t Size = 0;
  bool Whole = false;  // no more text comes
};

// A name of the text by its place; the empty name stands for the breaks, which wait
// for the end of their loop (no name of the text is empty).
struct TName {
  std::size_t At = 0;
  std::size_t Size = 0;
};
constexpr TName BreakName{};

struct TNameHash {
  const TText* Text;
  std::size_t operator()(const TName& name) const {
    return std::hash<std::string_view>()(std::string_view(Text->Data + name.At, name.Size));
  }
};

struct TNameEqual {
  const TText* Text;
  bool operator()(const TName& a, const TName& b) const {
    return a.Size == b.Size && std::memcmp(Text->Data + a.At, Text->Data + b.At, a.Size) == 0;
  }
};

// Memory from the state's own allocator, so that a sandbox's cap counts it as it
// counts the state's objects; std::bad_alloc when the allocator has none.
template <class T>
struct TStateAllocator {
  using value_type = T;
  TStateAllocator(lua_Alloc allocate, void* data) : Allocate(allocate), Data(data) {}
  template <class U>
  TStateAllocator(const TStateAllocator<U>& other) : Allocate(other.Allocate), Data(other.Data) {}
  T* allocate(std::size_t n) {
    if (n > std::numeric_limits<std::size_t>::max() / sizeof(T)) throw std::bad_alloc();
    void* block = Allocate(Data, nullptr, 0, n * sizeof(T));
    if (!block) throw std::bad_alloc();
    return static_cast<T*>(block);
  }
  void deallocate(T* block, std::size_t n) noexcept { Allocate(Data, block, n * sizeof(T), 0); }
  template <class U>
  bool operator==(const TStateAllocator<U>& other) const {
    return Allocate == other.Allocate && Data == other.Data;
  }
  lua_Alloc Allocate;
  void* Data;
};

// The C library's heap as a lua_Alloc, for the model of a text outside a state.
void* HeapAllocate(void*, void* block, std::size_t, std::size_t size) {
  if (size == 0) {
    std::free(block);
    return nullptr;
  }
  return std::realloc(block, size);
}

// ----------------------------------------------------------------------------
// The words of a text as Lua's lexer reads them, as far as the blocks and the goto
// statements go: names and keywords, the label mark "::", and everything else skipped
// (comments, strings, long brackets, numbers, other symbols). The text is read as it
// comes: a word, comment, string or long bracket that goes on past the end read so far
// is taken up again where it stopped once more has come.

enum TWord { WordOther, WordBreak, WordDo, WordElse, WordElseif, WordEnd, WordFor, WordFunction, WordGoto, WordIf,
             WordRepeat, WordUntil, WordWhile, WordLabel };

constexpr bool NameStart(unsigned char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_'; }
constexpr bool NameChar(unsigned char c) { return NameStart(c) || (c >= '0' && c <= '9'); }

TWord Keyword(const char* w, std::size_t n) {
  auto is = [&](const char* word) { return std::char_traits<char>::length(word) == n && std::equal(w, w + n, word); };
  switch (n) {
    case 2: return is("do") ? WordDo : is("if") ? WordIf : WordOther;
    case 3: return is("end") ? WordEnd : is("for") ? WordFor : WordOther;
    case 4: return is("else") ? WordElse : is("goto") ? WordGoto : WordOther;
    case 5: return is("break") ? WordBreak : is("until") ? WordUntil : is("while") ? WordWhile : WordOther;
    case 6: return is("elseif") ? WordElseif : is("repeat") ? WordRepeat : WordOther;
    case 8: return is("function") ? WordFunction : WordOther;
    default: return WordOther;
  }
}

// What a byte may start between two words.
enum TStart : unsigned char { StartOther, StartName, StartDigit, StartQuote, StartBracket, StartDash, StartColon };
struct TStarts {
  constexpr TStarts() {
    for (int c = 0; c < 256; ++c) {
      const auto u = static_cast<unsigned char>(c);
      Of[c] = NameStart(u)                  ? StartName
              : c >= '0' && c <= '9'        ? StartDigit
              : c == '"' || c == '\''       ? StartQuote
              : c == '['                    ? StartBracket
              : c == '-'                    ? StartDash
              : c == ':'                    ? StartColon
                                            : StartOther;
    }
  }
  TStart Of[256] = {};
};
constexpr TStarts Starts;

class TWords {
public:
  explicit TWords(const TText& text) : FText(text) {}
  // The next word that counts among the first end bytes (WordOther for a name that is
  // no keyword of the blocks, with name its place), at: where it starts; false when no
  // further word ends there (whole: the text ends there).
  bool Next(std::size_t end, bool whole, TWord& word, TName& name, std::size_t& at);

private:
  // What was being read when the text so far ended.
  enum TMode { Between, InName, InNumber, InCommentStart, InLineComment, InBracket, InLong, InString };

  // The name [start, i) as the word it is, read on after it.
  bool Name(std::size_t start, std::size_t i, TWord& word, TName& name, std::size_t& at) {
    FAt = i;
    word = Keyword(FText.Data + start, i - start);
    name = {start, i - start};
    at = start;
    return true;
  }

  // Each reads on from i and gives true once its element has ended (i after it), false
  // at end.
  bool Number(const char* t, std::size_t& i, std::size_t end) const {
    while (i < end) {
      const unsigned char d = static_cast<unsigned char>(t[i]);
      if (NameChar(d) || d == '.' ||
          ((d == '+' || d == '-') && (t[i - 1] == 'e' || t[i - 1] == 'E' || t[i - 1] == 'p' || t[i - 1] == 'P')))
        ++i;
      else
        return true;
    }
    return false;
  }
  static bool LineComment(const char* t, std::size_t& i, std::size_t end) {
    while (i < end && t[i] != '\n' && t[i] != '\r') ++i;
    return i < end;
  }
  // A short string (its quote read); an unfinished one ends at its line.
  bool String(const char* t, std::size_t& i, std::size_t end) const {
    while (i < end) {
      const char c = t[i];
      i += c == '\\' ? 2 : 1;
      if (c == FQuote || c == '\n' || c == '\r') return true;
    }
    return false;
  }
  // After "[" (at FStart): the "=" of a long bracket's level; true once the next byte
  // is known, with FLevel the level (-1: no long bracket).
  bool Bracket(const char* t, std::size_t& i, std::size_t end) {
    while (i < end && t[i] == '=') ++i;
    if (i >= end) return false;
    FLevel = t[i] == '[' ? static_cast<long>(i - FStart - 1) : -1;
    if (FLevel >= 0) ++i;
    FClosing = -1;
    return true;
  }
  // Inside a long bracket of FLevel, until its closing bracket.
  bool Long(const char* t, std::size_t& i, std::size_t end) {
    while (i < end) {
      if (FClosing < 0) {
        const void* close = std::memchr(t + i, ']', end - i);
        if (!close) break;
        i = static_cast<std::size_t>(static_cast<const char*>(close) - t) + 1;
        FClosing = 0;
        continue;
      }
      const char c = t[i++];
      if (c == '=') {
        ++FClosing;
      } else if (c != ']') {
        FClosing = -1;
      } else if (FClosing == FLevel) {
        return true;
      } else {
        FClosing = 0;
      }
    }
    i = end;
    return false;
  }
  // The element begun at a bracket, as far as the text goes; the mode where it stops.
  TMode AfterBracket(const char* t, std::size_t& i, std::size_t end) {
    if (!Bracket(t, i, end)) return InBracket;
    if (FLevel >= 0) return Long(t, i, end) ? Between : InLong;
    return !FComment || LineComment(t, i, end) ? Between : InLineComment;
  }
  TMode AfterCommentStart(const char* t, std::size_t& i, std::size_t end) {
    if (i >= end) return InCommentStart;
    if (t[i] != '[') return LineComment(t, i, end) ? Between : InLineComment;
    FStart = i++;
    FComment = true;
    return AfterBracket(t, i, end);
  }

  const TText& FText;
  std::size_t FAt = 0;  // the next byte to read
  std::size_t FStart = 0;  // where the name or the bracket being read starts
  TMode FMode = Between;
  bool FComment = false;  // the bracket opens a comment
  char FQuote = 0;
  long FLevel = 0;  // of the long bracket
  long FClosing = -1;  // the "=" read after a "]" inside it, or -1
};

bool TWords::Next(std::size_t end, bool whole, TWord& word, TName& name, std::size_t& at) {
  const char* t = FText.Data;
  std::size_t i = FAt;
  // An element that the end of the text so far cut.
  switch (FMode) {
    case Between:
      break;
    case InName:
      while (i < end && NameChar(static_cast<unsigned char>(t[i]))) ++i;
      if (i >= end && !whole) break;
      FMode = Between;
      return Name(FStart, i, word, name, at);
    case InNumber:
      if (Number(t, i, end)) FMode = Between;
      break;
    case InCommentStart:
      FMode = AfterCommentStart(t, i, end);
      break;
    case InLineComment:
      if (LineComment(t, i, end)) FMode = Between;
      break;
    case InBracket:
      FMode = AfterBracket(t, i, end);
      break;
    case InLong:
      if (Long(t, i, end)) FMode = Between;
      break;
    case InString:
      if (String(t, i, end)) FMode = Between;
      break;
  }
  while (FMode == Between) {
    while (i < end && Starts.Of[static_cast<unsigned char>(t[i])] == StartOther) ++i;
    if (i >= end) break;
    const unsigned char c = static_cast<unsigned char>(t[i]);
    switch (Starts.Of[c]) {
      case StartOther:
        break;
      case StartName: {
        const std::size_t start = i++;
        while (i < end && NameChar(static_cast<unsigned char>(t[i]))) ++i;
        if (i >= end && !whole) {
          FMode = InName;
          FStart = start;
          break;
        }
        return Name(start, i, word, name, at);
      }
      case StartDigit:
        ++i;
        if (!Number(t, i, end)) FMode = InNumber;
        break;
      case StartQuote:
        FQuote = static_cast<char>(c);
        ++i;
        if (!String(t, i, end)) FMode = InString;
        break;
      case StartBracket:
        FStart = i++;
        FComment = false;
        FMode = AfterBracket(t, i, end);
        break;
      case StartDash:
      case StartColon:
        if (i + 1 >= end && !whole) {
          FAt = i;  // the next byte decides
          return false;
        }
        if (i + 1 >= end || t[i + 1] != static_cast<char>(c)) {
          ++i;
        } else if (c == ':') {
          word = WordLabel;
          name = {};
          at = i;
          FAt = i + 2;
          return true;
        } else {
          i += 2;
          FMode = AfterCommentStart(t, i, end);
        }
        break;
    }
  }
  FAt = i;
  return false;
}

// ----------------------------------------------------------------------------
// The goto work, followed as Lua's compiler does it. It keeps the gotos and breaks that
// wait for their label in one list and the labels of the open blocks in another. A goto
// looks at the labels of its block (and is closed at once by one of its name); a label
// looks at the gotos waiting in its block, and closes each one of its name, moving the
// rest of the list down; a block that ends looks up each goto waiting in it among the
// labels of the block around it, closing those it finds, and passes the others on (the
// then-part of an if also at its else or elseif); a loop first closes its breaks, which
// wait under the name "break". A while or repeat loop is two blocks, a for loop three.
// The model counts those steps: a look at one entry, and twice that for one entry
// moved, which takes about twice as long. Its tables take their memory from the
// state (TStateAllocator) and may throw std::bad_alloc.

using TNames = std::unordered_map<TName, double, TNameHash, TNameEqual,
                                  TStateAllocator<std::pair<const TName, double>>>;
using TLabels = std::unordered_set<TName, TNameHash, TNameEqual, TStateAllocator<TName>>;

struct TBlock {
  TBlock(const TText* text, const TStateAllocator<char>& allocator)
      : Names(0, TNameHash{text}, TNameEqual{text}, allocator),
        Labels(0, TNameHash{text}, TNameEqual{text}, allocator) {}
  bool Function = false;
  bool Loop = false;
  bool If = false;
  bool For = false;
  double Pending = 0;
  // The waiting gotos by name (BreakName for breaks), and the labels of the block.
  TNames Names;
  TLabels Labels;
};

// Deeper blocks make Lua's compiler stop ("C levels" or "syntax levels"), and so the
// model stops with it.
constexpr int MaxBlocks = 256;

class TGotoModel {
public:
  TGotoModel(const TText& text, const TStateAllocator<char>& allocator)
      : FText(text), FAllocator(allocator), FBlocks(allocator), FWords(text) {
    Push(true, false, false, false);
  }

  // Follows the words that end among the first end bytes of the text (whole: the text
  // ends there), where it stopped the last time.
  void Follow(std::size_t end, bool whole) {
    TWord word;
    TName name;
    std::size_t at = 0;
    while (FDepth > 0 && FWords.Next(end, whole, word, name, at)) Word(word, name, at);
  }

  double Worst() const { return FWorst; }
  double Pending() const { return FMostPending; }
  double Labels() const { return FMostLabels; }

private:
  enum { ExpectNone, ExpectGoto, ExpectLabel, ExpectLabelEnd };

  // One word of the text (the model stops where Lua's compiler stops too).
  void Word(TWord word, TName name, std::size_t at) {
    FAt = at;
    if (FExpect != ExpectNone) return Named(word, name);
    TBlock& block = FBlocks[static_cast<std::size_t>(FDepth - 1)];
    switch (word) {
      case WordGoto:
        FExpect = ExpectGoto;
        return;
      case WordBreak:
        Wait(block, BreakName);
        return;
      case WordLabel:
        FExpect = ExpectLabel;
        return;
      case WordFunction:
        return Push(true, false, false, false);
      case WordWhile:
      case WordFor:
        if (FHeaders < MaxBlocks) FHeader[FHeaders++] = {FDepth, word == WordFor};
        return;
      case WordDo: {
        const bool loop = FHeaders > 0 && FHeader[FHeaders - 1].Depth == FDepth;
        const bool isFor = loop && FHeader[FHeaders - 1].For;
        if (loop) --FHeaders;
        return Push(false, loop, false, isFor);
      }
      case WordRepeat:
        return Push(false, true, false, false);
      case WordIf:
        return Push(false, false, true, false);
      case WordElse:
      case WordElseif:
        if (block.If) Leave(block);
        return;
      case WordEnd:
      case WordUntil:
        if (FDepth == 1) return;  // an end too many: Lua's compiler stops here
        if (!block.Function) Leave(block);
        Pop();
        return;
      default:
        return;
    }
  }

  // The name after goto, or a label's name and its closing mark.
  void Named(TWord word, TName name) {
    TBlock& block = FBlocks[static_cast<std::size_t>(FDepth - 1)];
    const int expect = FExpect;
    FExpect = ExpectNone;
    if (expect == ExpectLabelEnd) return;
    if (word != WordOther || name.Size == 0) return;  // not a name: Lua's compiler stops
    if (expect == ExpectGoto) {
      Charge(static_cast<double>(block.Labels.size()));
      if (!block.Labels.contains(name)) Wait(block, name);
      return;
    }
    // A label: the labels of its block, then the gotos waiting there, each one of its
    // name closed.
    FExpect = ExpectLabelEnd;
    const auto found = block.Names.find(name);
    const double matched = found == block.Names.end() ? 0 : found->second;
    Charge(static_cast<double>(block.Labels.size()) + block.Pending + 2 * matched * block.Pending);
    block.Labels.insert(name);
    if (found != block.Names.end()) block.Names.erase(found);
    block.Pending -= matched;
    FMostLabels = std::max(FMostLabels, static_cast<double>(block.Labels.size()));
  }

  void Wait(TBlock& block, TName name) {
    block.Names[name] += 1;
    block.Pending += 1;
    FMostPending = std::max(FMostPending, block.Pending);
  }

  void Push(bool function, bool loop, bool isIf, bool isFor) {
    if (FDepth == MaxBlocks) {
      FDepth = 0;  // Lua's compiler stops before
      return;
    }
    if (static_cast<std::size_t>(FDepth) == FBlocks.size()) FBlocks.emplace_back(&FText, FAllocator);
    TBlock& block = FBlocks[static_cast<std::size_t>(FDepth++)];
    block.Function = function;
    block.Loop = loop;
    block.If = isIf;
    block.For = isFor;
    block.Pending = 0;
    block.Names.clear();
    block.Labels.clear();
  }

  void Pop() {
    --FDepth;
    while (FHeaders > 0 && FHeader[FHeaders - 1].Depth > FDepth) --FHeaders;
  }

  // The gotos of the block pass on to the block around it: an if's branch at its else
  // (the block stays for the next branch), any other block at its end.
  void Leave(TBlock& block) {
    TBlock& outer = FBlocks[static_cast<std::size_t>(FDepth - 2)];
    double steps = 0;
    if (block.Loop) {
      // The inner blocks of the body end first (nothing to look at there), then the
      // breaks close.
      steps += (block.For ? 2 : 1) * block.Pending;
      const auto breaks = block.Names.find(BreakName);
      if (breaks != block.Names.end()) {
        steps += block.Pending + 2 * breaks->second * block.Pending;
        block.Pending -= breaks->second;
        block.Names.erase(breaks);
      }
    }
    // Each waiting goto looks through the labels of the block around; those it finds
    // close, the others pass on.
    double matched = 0;
    if (outer.Labels.size() < block.Names.size()) {
      for (const TName& label : outer.Labels) {
        const auto found = block.Names.find(label);
        if (found == block.Names.end()) continue;
        matched += found->second;
        block.Names.erase(found);
      }
    } else {
      for (auto it = block.Names.begin(); it != block.Names.end();) {
        if (outer.Labels.contains(it->first)) {
          matched += it->second;
          it = block.Names.erase(it);
        } else {
          ++it;
        }
      }
    }
    steps += block.Pending * (1 + static_cast<double>(outer.Labels.size())) + 2 * matched * block.Pending;
    Charge(steps);
    // The smaller table goes into the larger one, so that a goto passed on through many
    // blocks costs little here.
    if (block.Names.size() > outer.Names.size()) std::swap(block.Names, outer.Names);
    for (const auto& [name, count] : block.Names) outer.Names[name] += count;
    outer.Pending += block.Pending - matched;
    FMostPending = std::max(FMostPending, outer.Pending);
    block.Names.clear();
    block.Pending = 0;
    block.Labels.clear();
  }

  // The steps of one event at FAt, added to its piece; the worst is that of two pieces
  // in a row (the compiler may reach a word's work only after reading the next piece).
  void Charge(double steps) {
    const std::size_t piece = FAt / LuaLoadPiece;
    if (piece != FPiece) {
      FPrevious = piece == FPiece + 1 ? FCurrent : 0;
      FCurrent = 0;
      FPiece = piece;
    }
    FCurrent += steps;
    FWorst = std::max(FWorst, FPrevious + FCurrent);
  }

  struct THeader {
    int Depth;
    bool For;
  };

  const TText& FText;
  TStateAllocator<char> FAllocator;
  std::vector<TBlock, TStateAllocator<TBlock>> FBlocks;
  TWords FWords;
  int FDepth = 0;
  // The block depths of while and for statements whose do is still to come.
  THeader FHeader[MaxBlocks] = {};
  int FHeaders = 0;
  int FExpect = ExpectNone;
  std::size_t FAt = 0;
  std::size_t FPiece = 0;
  double FPrevious = 0, FCurrent = 0, FWorst = 0;
  double FMostPending = 0, FMostLabels = 0;
};

// Whether a text has so few goto, break and label words that their work cannot pass
// the limit, so that the model need not follow it. Two pieces hold at most 256 words
// whose work counts, and with n of them each one takes at most 6n² steps (n waiting
// gotos, each looked up among n labels, n of them closed, each moving n). The words
// are counted as the text comes, each search taken up again where it stopped.
constexpr std::size_t FewGotoWords = 200;
static_assert(256.0 * 6 * FewGotoWords * FewGotoWords <= LuaGotoWorkLimit);

class TGotoCount {
public:
  // Counts the words that start among the first end bytes of text; true once there are
  // more than FewGotoWords.
  bool Over(const char* text, std::size_t end) {
    static constexpr std::string_view Words[] = {"goto", "break", "::"};
    const std::string_view all(text, end);
    for (int w = 0; w < 3; ++w) {
      const std::string_view word = Words[w];
      std::size_t from = FFrom[w];
      for (std::size_t at = all.find(word, from); at != std::string_view::npos; at = all.find(word, from)) {
        if (++FCount > FewGotoWords) return true;
        from = at + word.size();
      }
      // A word may start in the last bytes and end in text still to come.
      FFrom[w] = std::max(from, end + 1 > word.size() ? end + 1 - word.size() : 0);
    }
    return false;
  }

private:
  std::size_t FFrom[3] = {0, 0, 0};
  std::size_t FCount = 0;
};

// The words of the refusal of a text with so much goto work.
void RefusalWords(char* words, std::size_t room, double pending, double labels) {
  std::snprintf(words, room,
                "chunk refused: its goto, break and label statements could keep Lua's compiler busy for long (up to "
                "%lld waiting for their labels in one block beside %lld labels)",
                static_cast<long long>(pending), static_cast<long long>(labels));
}

// ----------------------------------------------------------------------------
// The compile in pieces.

double ThreadSeconds() {
  timespec now{};
  ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
  return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

// Bytes that count as one instruction against the sandbox's limit, as the string
// functions count them.
constexpr std::size_t BytesPerInstruction = 64;
// The goto words are counted this far ahead of the compiler (where the text has come);
// the model follows the text up to this far ahead of it, and in steps of this many
// bytes (a model made late follows the text so far from its start), the limits checked
// between two.
constexpr std::size_t CountAhead = 65536;
constexpr std::size_t FollowAhead = 16384;
constexpr std::size_t FollowStep = 16384;

struct TLoad {
  TText Text;
  std::size_t At = 0;  // the next byte for the compiler
  TLua* Lua = nullptr;
  // The start on the steady clock and in the thread's processor time. A thread takes
  // no more processor time than the clock's time passes, so the processor time (a
  // system call) is read only once the bound has passed on the clock.
  std::chrono::steady_clock::time_point Began;
  double Start = 0;
  // The goto words counted so far, then the model, which follows the text up to
  // Followed (FollowedWhole: to its end). After a failed allocation the state's
  // garbage is collected once and the model made again.
  TGotoCount Count;
  std::size_t Counted = 0;
  std::unique_ptr<TGotoModel> Model;
  std::size_t Followed = 0;
  bool FollowedWhole = false;
  bool Collected = false;
  lua_Alloc Allocate = nullptr;
  void* AllocateData = nullptr;
  char Words[256] = {};
  // A reader function: its index, and the slot of the buffer (a full userdata of
  // Capacity bytes) that keeps what it gave.
  int Reader = 0;
  int Buffer = 0;
  char* Kept = nullptr;
  std::size_t Capacity = 0;
};

// Raises the state's limits' errors: an expired watchdog, the instruction limit once
// the units use up what is left, or the bound of processor time.
void CheckLimits(lua_State* L, TLoad& load, std::size_t units) {
  if (load.Lua) load.Lua->ChargeWork(L, static_cast<int64_t>(units));
  if (std::chrono::steady_clock::now() - load.Began > std::chrono::duration<double>(LuaLoadSeconds) &&
      ThreadSeconds() - load.Start > LuaLoadSeconds) {
    lua_pushfstring(L, "chunk refused: compiling it took longer than %f seconds of processor time", LuaLoadSeconds);
    lua_error(L);
  }
}

enum TFollowed { Followed, Refused, NoMemory };

// The model up to end, made first where there is none; the C++ side of FollowGotos,
// which raises its errors.
TFollowed Follow(TLoad& load, std::size_t end, bool whole) noexcept {
  try {
    if (!load.Model) {
      load.Model = std::make_unique<TGotoModel>(load.Text, TStateAllocator<char>(load.Allocate, load.AllocateData));
      load.Followed = 0;
    }
    load.Model->Follow(end, whole);
    load.Followed = end;
    load.FollowedWhole = whole;
  } catch (...) {
    load.Model.reset();
    return NoMemory;
  }
  if (load.Model->Worst() <= LuaGotoWorkLimit) return Followed;
  RefusalWords(load.Words, sizeof load.Words, load.Model->Pending(), load.Model->Labels());
  return Refused;
}

// The goto work of the text up to end, before the compiler gets it: counted, then
// followed once the words are many, up to FollowAhead bytes ahead of the compiler.
void FollowGotos(lua_State* L, TLoad& load, std::size_t end) {
  if (load.Model) {
    // A reader's last word is followed once its end is known.
    const bool last = load.Followed == load.Text.Size && load.Text.Whole && !load.FollowedWhole;
    if (end <= load.Followed && !last) return;
  } else {
    if (end <= load.Counted) return;
    load.Counted = std::min(load.Text.Size, end + CountAhead);
    if (!load.Count.Over(load.Text.Data, load.Counted)) return;
  }
  const std::size_t target = std::min(load.Text.Size, end + FollowAhead);
  const bool whole = load.Text.Whole && target == load.Text.Size;
  for (;;) {
    const std::size_t to = std::min(target, (load.Model ? load.Followed : 0) + FollowStep);
    switch (Follow(load, to, whole && to == target)) {
      case Refused:
        lua_pushstring(L, load.Words);
        lua_error(L);
        break;
      case NoMemory:
        if (load.Collected) {
          lua_pushliteral(L, "not enough memory");
          lua_error(L);
        }
        load.Collected = true;
        lua_gc(L, LUA_GCCOLLECT, 0);
        continue;
      case Followed:
        break;
    }
    if (to == target) return;
    CheckLimits(L, load, 0);
  }
}

// The reader function's next piece, added to what it gave; Text.Whole at its end. As
// Lua's own load reads it: nil or an empty string ends the text.
void ReadMore(lua_State* L, TLoad& load) {
  luaL_checkstack(L, 2, "too many nested functions");
  lua_pushvalue(L, load.Reader);
  lua_call(L, 0, 1);
  std::size_t size = 0;
  const char* piece = nullptr;
  if (!lua_isnil(L, -1)) {
    if (!lua_isstring(L, -1)) luaL_error(L, "reader function must return a string");
    piece = lua_tolstring(L, -1, &size);  // a number becomes its text
  }
  if (size == 0) {
    load.Text.Whole = true;
    lua_pop(L, 1);
    return;
  }
  if (size > load.Capacity - load.Text.Size) {
    if (size > std::numeric_limits<std::size_t>::max() / 4 - load.Text.Size) luaL_error(L, "not enough memory");
    const std::size_t capacity = std::max({load.Capacity * 2, load.Text.Size + size, std::size_t(4096)});
    char* buffer = static_cast<char*>(lua_newuserdata(L, capacity));
    if (load.Text.Size > 0) std::memcpy(buffer, load.Kept, load.Text.Size);
    lua_replace(L, load.Buffer);
    load.Kept = buffer;
    load.Capacity = capacity;
    load.Text.Data = buffer;
  }
  std::memcpy(load.Kept + load.Text.Size, piece, size);
  load.Text.Size += size;
  lua_pop(L, 1);
}

// Lua's reader: the next piece, up to the next multiple of LuaLoadPiece, after the
// limits' checks and the goto work's (which raise inside the compiler, so that
// lua_load gives their error).
const char* ReadPiece(lua_State* L, void* data, std::size_t* size) {
  TLoad& load = *static_cast<TLoad*>(data);
  if (load.At >= load.Text.Size && !load.Text.Whole) ReadMore(L, load);
  if (load.At >= load.Text.Size) {
    FollowGotos(L, load, load.At);
    *size = 0;
    return nullptr;
  }
  const std::size_t end = std::min(load.Text.Size, (load.At / LuaLoadPiece + 1) * LuaLoadPiece);
  CheckLimits(L, load, 1 + (end - load.At) / BytesPerInstruction);
  FollowGotos(L, load, end);
  const char* piece = load.Text.Data + load.At;
  *size = end - load.At;
  load.At = end;
  return piece;
}

int Load(lua_State* L, TLoad& load, const char* chunkName) {
  load.Allocate = lua_getallocf(L, &load.AllocateData);
  load.Began = std::chrono::steady_clock::now();
  load.Start = ThreadSeconds();
  return lua_load(L, &ReadPiece, &load, chunkName, "t");
}

}  // namespace

TLuaGotoWork LuaGotoWork(const char* text, std::size_t size) {
  const TText whole{text, size, true};
  TGotoModel model(whole, TStateAllocator<char>(&HeapAllocate, nullptr));
  model.Follow(size, true);
  TLuaGotoWork work;
  work.Worst = model.Worst();
  work.Pending = static_cast<std::int64_t>(model.Pending());
  work.Labels = static_cast<std::int64_t>(model.Labels());
  return work;
}

std::string LuaGotoRefusal(const char* text, std::size_t size) {
  if (!TGotoCount().Over(text, size)) return {};
  TLuaGotoWork work;
  try {
    work = LuaGotoWork(text, size);
  } catch (...) {
    return "not enough memory";
  }
  if (work.Worst <= LuaGotoWorkLimit) return {};
  char words[256];
  RefusalWords(words, sizeof words, static_cast<double>(work.Pending), static_cast<double>(work.Labels));
  return words;
}

int LuaLoadBounded(lua_State* L, TLua* lua, const char* text, std::size_t size, const char* chunkName) {
  TLoad load;
  load.Lua = lua;
  load.Text = {text, size, true};
  return Load(L, load, chunkName);
}

int LuaLoadBoundedReader(lua_State* L, TLua* lua, int reader, const char* chunkName) {
  TLoad load;
  load.Lua = lua;
  load.Reader = lua_absindex(L, reader);
  lua_pushnil(L);
  load.Buffer = lua_gettop(L);
  const int status = Load(L, load, chunkName);
  lua_remove(L, load.Buffer);
  return status;
}
