// The load of a text in a restricted state: the worst case of its goto statements,
// worked out from the text, and the compile in pieces between which the state's
// limits are checked (LuaLoadGuard.h).

#include "Lua/LuaLoadGuard.h"

#include "Lua/Lua.h"

#include <lua.hpp>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <memory>
#include <string_view>
#include <unordered_map>
#include <unordered_set>

namespace {

// ----------------------------------------------------------------------------
// The words of a text as Lua's lexer reads them, as far as the blocks and the goto
// statements go: names and keywords, the label mark "::", and everything else skipped
// (comments, strings, long brackets, numbers, other symbols).

enum TWord { WordOther, WordBreak, WordDo, WordElse, WordElseif, WordEnd, WordFor, WordFunction, WordGoto, WordIf,
             WordRepeat, WordUntil, WordWhile, WordLabel };

bool NameStart(unsigned char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_'; }
bool NameChar(unsigned char c) { return NameStart(c) || (c >= '0' && c <= '9'); }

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

// The level of the long bracket that opens at at ("[[" 0, "[=[" 1, ...), or -1.
long LongBracket(const char* text, std::size_t size, std::size_t at) {
  std::size_t i = at + 1;
  while (i < size && text[i] == '=') ++i;
  return i < size && text[i] == '[' ? static_cast<long>(i - at - 1) : -1;
}

// Past the end of the long bracket of the level whose opening starts at at.
std::size_t SkipLongBracket(const char* text, std::size_t size, std::size_t at, long level) {
  std::size_t i = at + static_cast<std::size_t>(level) + 2;
  while (i < size) {
    if (text[i++] != ']') continue;
    std::size_t j = i;
    while (j < size && text[j] == '=') ++j;
    if (j < size && text[j] == ']' && static_cast<long>(j - i) == level) return j + 1;
  }
  return size;
}

class TWords {
public:
  TWords(const char* text, std::size_t size) : FText(text), FSize(size) {}
  // The next word that counts (WordOther for a name that is no keyword of the blocks,
  // and name its text), false at the end; at: where it starts.
  bool Next(TWord& word, std::string_view& name, std::size_t& at) {
    const char* t = FText;
    std::size_t i = FAt;
    while (i < FSize) {
      const unsigned char c = static_cast<unsigned char>(t[i]);
      if (NameStart(c)) {
        const std::size_t start = i;
        while (i < FSize && NameChar(static_cast<unsigned char>(t[i]))) ++i;
        word = Keyword(t + start, i - start);
        name = std::string_view(t + start, i - start);
        at = start;
        FAt = i;
        return true;
      }
      if (c >= '0' && c <= '9') {  // a numeral, with the sign of an exponent
        ++i;
        while (i < FSize) {
          const unsigned char d = static_cast<unsigned char>(t[i]);
          if (NameChar(d) || d == '.') {
            ++i;
          } else if ((d == '+' || d == '-') && (t[i - 1] == 'e' || t[i - 1] == 'E' || t[i - 1] == 'p' || t[i - 1] == 'P')) {
            ++i;
          } else {
            break;
          }
        }
        continue;
      }
      if (c == '-' && i + 1 < FSize && t[i + 1] == '-') {  // a comment
        i += 2;
        const long level = i < FSize && t[i] == '[' ? LongBracket(t, FSize, i) : -1;
        if (level >= 0) {
          i = SkipLongBracket(t, FSize, i, level);
        } else {
          while (i < FSize && t[i] != '\n' && t[i] != '\r') ++i;
        }
        continue;
      }
      if (c == '"' || c == '\'') {  // a string; an unfinished one ends at its line
        ++i;
        while (i < FSize && t[i] != static_cast<char>(c) && t[i] != '\n' && t[i] != '\r') i += t[i] == '\\' ? 2 : 1;
        ++i;
        continue;
      }
      if (c == '[') {
        const long level = LongBracket(t, FSize, i);
        i = level >= 0 ? SkipLongBracket(t, FSize, i, level) : i + 1;
        continue;
      }
      if (c == ':' && i + 1 < FSize && t[i + 1] == ':') {
        word = WordLabel;
        name = {};
        at = i;
        FAt = i + 2;
        return true;
      }
      ++i;
    }
    FAt = FSize;
    return false;
  }

private:
  const char* FText;
  std::size_t FSize;
  std::size_t FAt = 0;
};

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
// moved, which takes about twice as long.

struct TBlock {
  bool Function = false;
  bool Loop = false;
  bool If = false;
  bool For = false;
  double Pending = 0;
  // The waiting gotos by name ("break" for breaks), and the labels of the block.
  std::unordered_map<std::string_view, double> Names;
  std::unordered_set<std::string_view> Labels;
};

// Deeper blocks make Lua's compiler stop ("C levels" or "syntax levels"), and so the
// model stops with it.
constexpr int MaxBlocks = 256;
constexpr std::string_view BreakName = "break";

class TGotoModel {
public:
  TGotoModel() { Push(true, false, false, false); }

  // One word of the text; false once the model stops (Lua's compiler stops there too).
  bool Word(TWord word, std::string_view name, std::size_t at) {
    if (FDepth == 0) return false;
    FAt = at;
    if (FExpect != ExpectNone) return Named(word, name);
    TBlock& block = FBlocks[FDepth - 1];
    switch (word) {
      case WordGoto:
        FExpect = ExpectGoto;
        return true;
      case WordBreak:
        Wait(block, BreakName);
        return true;
      case WordLabel:
        FExpect = ExpectLabel;
        return true;
      case WordFunction:
        return Push(true, false, false, false);
      case WordWhile:
      case WordFor:
        if (FHeaders < MaxBlocks) FHeader[FHeaders++] = {FDepth, word == WordFor};
        return true;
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
        return true;
      case WordEnd:
      case WordUntil:
        if (FDepth == 1) return true;  // an end too many: Lua's compiler stops here
        if (!block.Function) Leave(block);
        Pop();
        return true;
      default:
        return true;
    }
  }

  double Worst() const { return FWorst; }
  double Pending() const { return FMostPending; }
  double Labels() const { return FMostLabels; }

private:
  enum { ExpectNone, ExpectGoto, ExpectLabel, ExpectLabelEnd };

  // The name after goto, or a label's name and its closing mark.
  bool Named(TWord word, std::string_view name) {
    TBlock& block = FBlocks[FDepth - 1];
    const int expect = FExpect;
    FExpect = ExpectNone;
    if (expect == ExpectLabelEnd) return true;
    if (word != WordOther || name.empty()) return true;  // not a name: Lua's compiler stops
    if (expect == ExpectGoto) {
      Charge(static_cast<double>(block.Labels.size()));
      if (!block.Labels.contains(name)) Wait(block, name);
      return true;
    }
    // A label: the labels of its block, then the gotos waiting there, each one of its
    // name closed.
    FExpect = ExpectLabelEnd;
    const auto found = block.Names.find(name);
    const double matched = found == block.Names.end() ? 0 : found->second;
    Charge(static_cast<double>(block.Labels.size()) + block.Pending + 2 * matched * block.Pending);
    if (found != block.Names.end()) block.Names.erase(found);
    block.Pending -= matched;
    block.Labels.insert(name);
    FMostLabels = std::max(FMostLabels, static_cast<double>(block.Labels.size()));
    return true;
  }

  void Wait(TBlock& block, std::string_view name) {
    block.Names[name] += 1;
    block.Pending += 1;
    FMostPending = std::max(FMostPending, block.Pending);
  }

  bool Push(bool function, bool loop, bool isIf, bool isFor) {
    if (FDepth == MaxBlocks) {
      FDepth = 0;  // Lua's compiler stops before
      return false;
    }
    TBlock& block = FBlocks[FDepth++];
    block.Function = function;
    block.Loop = loop;
    block.If = isIf;
    block.For = isFor;
    block.Pending = 0;
    block.Names.clear();
    block.Labels.clear();
    return true;
  }

  void Pop() {
    --FDepth;
    while (FHeaders > 0 && FHeader[FHeaders - 1].Depth > FDepth) --FHeaders;
  }

  // The gotos of the block pass on to the block around it: an if's branch at its else
  // (the block stays for the next branch), any other block at its end.
  void Leave(TBlock& block) {
    TBlock& outer = FBlocks[FDepth - 2];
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
      for (const std::string_view label : outer.Labels) {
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

  TBlock FBlocks[MaxBlocks];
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

// Whether the text has so few goto, break and label words that their work cannot pass
// the limit, so that the model need not follow it. Two pieces hold at most 256 words
// whose work counts, and with n of them each one takes at most 6n² steps (n waiting
// gotos, each looked up among n labels, n of them closed, each moving n).
constexpr std::size_t FewGotoWords = 200;
static_assert(256.0 * 6 * FewGotoWords * FewGotoWords <= LuaGotoWorkLimit);
bool FewGotos(const char* text, std::size_t size) {
  const std::string_view all(text, size);
  std::size_t count = 0;
  for (const std::string_view word : {std::string_view("goto"), std::string_view("break"), std::string_view("::")}) {
    for (std::size_t at = all.find(word); at != std::string_view::npos; at = all.find(word, at + word.size()))
      if (++count > FewGotoWords) return false;
  }
  return true;
}

// The refusal's words into words (room bytes); false when the text is not refused.
bool GotoRefusal(const char* text, std::size_t size, char* words, std::size_t room) {
  if (FewGotos(text, size)) return false;
  TLuaGotoWork work;
  try {
    work = LuaGotoWork(text, size);
  } catch (...) {
    std::snprintf(words, room, "not enough memory");
    return true;
  }
  if (work.Worst <= LuaGotoWorkLimit) return false;
  std::snprintf(words, room,
                "chunk refused: its goto, break and label statements could keep Lua's compiler busy for long (up to "
                "%lld waiting for their labels in one block beside %lld labels)",
                static_cast<long long>(work.Pending), static_cast<long long>(work.Labels));
  return true;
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

struct TPieces {
  const char* Text;
  std::size_t Size;
  std::size_t At;
  TLua* Lua;
  // The start on the steady clock and in the thread's processor time. A thread takes
  // no more processor time than the clock's time passes, so the processor time (a
  // system call) is read only once the bound has passed on the clock.
  std::chrono::steady_clock::time_point Began;
  double Start;
};

// Lua's reader: the next piece, after the limits' checks (which raise inside the
// compiler, so that lua_load gives their error).
const char* ReadPiece(lua_State* L, void* data, std::size_t* size) {
  TPieces& pieces = *static_cast<TPieces*>(data);
  if (pieces.At >= pieces.Size) {
    *size = 0;
    return nullptr;
  }
  const std::size_t n = std::min(LuaLoadPiece, pieces.Size - pieces.At);
  if (pieces.Lua) pieces.Lua->ChargeWork(L, static_cast<int64_t>(1 + n / BytesPerInstruction));
  if (std::chrono::steady_clock::now() - pieces.Began > std::chrono::duration<double>(LuaLoadSeconds) &&
      ThreadSeconds() - pieces.Start > LuaLoadSeconds) {
    lua_pushfstring(L, "chunk refused: compiling it took longer than %f seconds of processor time", LuaLoadSeconds);
    lua_error(L);
  }
  const char* piece = pieces.Text + pieces.At;
  pieces.At += n;
  *size = n;
  return piece;
}

}  // namespace

TLuaGotoWork LuaGotoWork(const char* text, std::size_t size) {
  TWords words(text, size);
  const auto model = std::make_unique<TGotoModel>();
  TWord word;
  std::string_view name;
  std::size_t at = 0;
  while (words.Next(word, name, at))
    if (!model->Word(word, name, at)) break;
  TLuaGotoWork work;
  work.Worst = model->Worst();
  work.Pending = static_cast<std::int64_t>(model->Pending());
  work.Labels = static_cast<std::int64_t>(model->Labels());
  return work;
}

std::string LuaGotoRefusal(const char* text, std::size_t size) {
  char words[256];
  return GotoRefusal(text, size, words, sizeof words) ? std::string(words) : std::string();
}

int LuaLoadBounded(lua_State* L, TLua* lua, const char* text, std::size_t size, const char* chunkName) {
  char words[256];
  if (GotoRefusal(text, size, words, sizeof words)) {
    lua_pushstring(L, words);
    return LUA_ERRSYNTAX;
  }
  TPieces pieces{text, size, 0, lua, std::chrono::steady_clock::now(), ThreadSeconds()};
  return lua_load(L, &ReadPiece, &pieces, chunkName, "t");
}
