#include "Core/LoaderText.h"

#include <lua.hpp>

#include <algorithm>
#include <clocale>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <unordered_set>

namespace LoaderText {

namespace {

// A bare Lua state of this thread that converts numerals and numeric strings, so that
// hexadecimal forms, exponents, overflow into floats and the locale come out exactly
// as in Lua. Nothing runs in it; it holds at most one number at a time.
class TConverter {
public:
  TConverter() : FL(luaL_newstate()) {}
  ~TConverter() {
    if (FL) lua_close(FL);
  }
  TConverter(const TConverter&) = delete;
  TConverter& operator=(const TConverter&) = delete;

  // luaO_str2num through the API: false when the whole text is no number.
  bool Convert(const std::string& text, TValue& value) {
    if (!FL || text.find('\0') != std::string::npos) return false;
    if (lua_stringtonumber(FL, text.c_str()) == 0) return false;
    value = {};
    value.Type = Number;
    if (lua_isinteger(FL, -1)) {
      value.IsInteger = true;
      value.Integer = lua_tointeger(FL, -1);
    } else {
      value.Float = lua_tonumber(FL, -1);
    }
    lua_pop(FL, 1);
    return true;
  }

private:
  lua_State* FL;
};

bool Convert(const std::string& text, TValue& value) {
  thread_local TConverter converter;
  return converter.Convert(text, value);
}

// The sizes a table constructor gives a new table: Lua encodes them as "floating
// point bytes", which round up.
unsigned IntToFb(unsigned x) {
  unsigned e = 0;
  if (x < 8) return x;
  while (x >= (8u << 4)) {
    x = (x + 0xf) >> 4;
    e += 4;
  }
  while (x >= (8u << 1)) {
    x = (x + 1) >> 1;
    ++e;
  }
  return ((e + 1) << 3) | (x - 8);
}
std::size_t FbToInt(unsigned x) { return x < 8 ? x : std::size_t((x & 7) + 8) << ((x >> 3) - 1); }
std::size_t ConstructorSize(std::size_t count) {
  return count > 0x7FFFFFFF ? count : FbToInt(IntToFb(static_cast<unsigned>(count)));
}

bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }
bool IsDigit(char c) { return c >= '0' && c <= '9'; }
bool IsHexDigit(char c) { return IsDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }
bool IsNameStart(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_'; }
bool IsNamePart(char c) { return IsNameStart(c) || IsDigit(c); }

bool IsReserved(std::string_view name) {
  static const std::unordered_set<std::string_view> reserved{
      "and", "break", "do",  "else", "elseif", "end",  "false", "for",  "function", "goto", "if",
      "in",  "local", "nil", "not",  "or",     "repeat", "return", "then", "true",     "until", "while"};
  return reserved.count(name) != 0;
}

struct TPendingTable {
  std::vector<TValue> List;     // positional items
  std::vector<TEntry> Record;   // [key] = value and name = value, in text order
};

}  // namespace

class TParser {
public:
  explicit TParser(TDocument& document) : D(document), S(document.FText) {}

  bool Chunk() {
    for (;;) {
      if (!Skip()) return false;
      if (P == S.size()) return true;
      if (S[P] == ';') {
        ++P;
        continue;
      }
      std::string_view name;
      // _ENV names the environment itself: the Lua path refuses such a text.
      if (!Name(name) || name == "_ENV" || !Skip() || !Assignment() || !Skip()) return false;
      TValue value;
      if (!Value(value, 0, 0)) return false;
      D.FGlobals.emplace_back(name, value);
    }
  }

private:
  char At(std::size_t i) const { return i < S.size() ? S[i] : '\0'; }
  bool AtEnd() const { return P >= S.size(); }

  // A single "=", not "==".
  bool Assignment() {
    if (At(P) != '=' || At(P + 1) == '=') return false;
    ++P;
    return true;
  }

  // The level of a long bracket opening at P ("[", "="..., "["): its count of "=",
  // or -1 when there is none.
  int LongBracket(std::size_t at) const {
    if (At(at) != '[') return -1;
    std::size_t i = at + 1;
    while (At(i) == '=') ++i;
    if (At(i) != '[' || i >= S.size()) return -1;
    return int(i - at - 1);
  }

  // The content of a long bracket of that level opening at P; P moves past its end.
  // Line ends inside become line feeds, the one right after the opening goes.
  bool LongText(int level, std::string_view& text) {
    std::size_t start = P + std::size_t(level) + 2;
    std::string closing = "]" + std::string(std::size_t(level), '=') + "]";
    const std::size_t end = S.find(closing, start);
    if (end == std::string_view::npos) return false;
    P = end + closing.size();
    if (start < end && (S[start] == '\n' || S[start] == '\r')) {
      const char first = S[start++];
      if (start < end && (S[start] == '\n' || S[start] == '\r') && S[start] != first) ++start;
    }
    const std::string_view raw = S.substr(start, end - start);
    if (raw.find('\r') == std::string_view::npos) {
      text = raw;
      return true;
    }
    // Runs between carriage returns are copied whole; "\r\n", "\n\r" and a lone "\r"
    // each become one line feed.
    std::string& copy = D.FStrings.emplace_back(raw.size(), '\0');
    char* out = copy.data();
    const char* in = raw.data();
    const char* const stop = in + raw.size();
    while (in < stop) {
      const char* cr = static_cast<const char*>(std::memchr(in, '\r', std::size_t(stop - in)));
      const char* runEnd = cr ? cr : stop;
      const bool afterLineFeed = runEnd > in && runEnd[-1] == '\n';
      std::memcpy(out, in, std::size_t(runEnd - in));
      out += runEnd - in;
      if (!cr) break;
      in = cr + 1;
      if (afterLineFeed) continue;  // the second half of "\n\r"
      *out++ = '\n';
      if (in < stop && *in == '\n') ++in;
    }
    copy.resize(std::size_t(out - copy.data()));
    text = copy;
    return true;
  }

  // Whitespace and comments; false on a long comment without its end.
  bool Skip() {
    while (P < S.size()) {
      const char c = S[P];
      if (IsSpace(c)) {
        ++P;
      } else if (c == '-' && At(P + 1) == '-') {
        P += 2;
        const int level = LongBracket(P);
        if (level >= 0) {
          std::string_view ignored;
          if (!LongText(level, ignored)) return false;
        } else {
          while (P < S.size() && S[P] != '\n' && S[P] != '\r') ++P;
        }
      } else {
        break;
      }
    }
    return true;
  }

  bool Name(std::string_view& name) {
    if (!IsNameStart(At(P))) return false;
    const std::size_t start = P;
    while (IsNamePart(At(P))) ++P;
    name = S.substr(start, P - start);
    return !IsReserved(name);
  }

  // A short string between quotes, with the escapes that stored files hold.
  bool ShortString(TValue& value) {
    const char quote = S[P++];
    const std::size_t start = P;
    while (P < S.size() && S[P] != quote && S[P] != '\\' && S[P] != '\n' && S[P] != '\r') ++P;
    if (P >= S.size() || S[P] == '\n' || S[P] == '\r') return false;
    value = {};
    value.Type = String;
    if (S[P] == quote) {
      value.Text = S.substr(start, P - start);
      ++P;
      return true;
    }
    std::string& text = D.FStrings.emplace_back(S.substr(start, P - start));
    for (;;) {
      if (P >= S.size()) return false;
      const char c = S[P];
      if (c == quote) {
        ++P;
        break;
      }
      if (c == '\n' || c == '\r') return false;
      if (c != '\\') {
        text += c;
        ++P;
        continue;
      }
      const char e = At(++P);
      switch (e) {
        case 'a': text += '\a'; ++P; break;
        case 'b': text += '\b'; ++P; break;
        case 'f': text += '\f'; ++P; break;
        case 'n': text += '\n'; ++P; break;
        case 'r': text += '\r'; ++P; break;
        case 't': text += '\t'; ++P; break;
        case 'v': text += '\v'; ++P; break;
        case '\\': case '"': case '\'': text += e; ++P; break;
        case '\n': case '\r': {
          text += '\n';
          ++P;
          if ((At(P) == '\n' || At(P) == '\r') && At(P) != e) ++P;
          break;
        }
        case 'x': {
          if (!IsHexDigit(At(P + 1)) || !IsHexDigit(At(P + 2))) return false;
          text += static_cast<char>(std::stoi(std::string(S.substr(P + 1, 2)), nullptr, 16));
          P += 3;
          break;
        }
        default: {
          if (!IsDigit(e)) return false;  // \z, \u and what is no escape: the Lua path
          int code = 0;
          for (int i = 0; i < 3 && IsDigit(At(P)); ++i) code = code * 10 + (S[P++] - '0');
          if (code > 255) return false;
          text += static_cast<char>(code);
        }
      }
    }
    value.Text = text;
    return true;
  }

  // A numeral as Lua's lexer delimits it, converted as Lua converts it.
  bool Numeral(TValue& value) {
    const std::size_t start = P;
    if (S[P] == '.') ++P;
    const char first = S[P++];
    const char* exponent = "Ee";
    if (first == '0' && (At(P) == 'x' || At(P) == 'X')) {
      ++P;
      exponent = "Pp";
    }
    for (;;) {
      if (At(P) == exponent[0] || At(P) == exponent[1]) {
        ++P;
        if (At(P) == '-' || At(P) == '+') ++P;
      }
      if (IsHexDigit(At(P)) || At(P) == '.') ++P;
      else break;
    }
    const std::string_view text = S.substr(start, P - start);
    // Short decimal integers, the common case, need no conversion.
    if (text.size() <= 18 && std::all_of(text.begin(), text.end(), IsDigit)) {
      value = {};
      value.Type = Number;
      value.IsInteger = true;
      for (char c : text) value.Integer = value.Integer * 10 + (c - '0');
      return true;
    }
    return Convert(std::string(text), value);
  }

  // depth counts the tables around the value; registers is at least the number of
  // Lua registers that the code of the tables around it holds.
  bool Value(TValue& value, int depth, int registers) {
    const char c = At(P);
    if (c == '{') return Constructor(value, depth + 1, registers + 1);
    if (c == '"' || c == '\'') return ShortString(value);
    if (c == '[') {
      const int level = LongBracket(P);
      if (level < 0) return false;
      value = {};
      value.Type = String;
      return LongText(level, value.Text);
    }
    if (IsDigit(c) || (c == '.' && IsDigit(At(P + 1)))) return Numeral(value);
    if (c == '-') {
      // A negative number: Lua folds the minus into the constant.
      ++P;
      if (!Skip()) return false;
      const char d = At(P);
      if (!(IsDigit(d) || (d == '.' && IsDigit(At(P + 1)))) || !Numeral(value)) return false;
      if (value.IsInteger) value.Integer = static_cast<std::int64_t>(0u - static_cast<std::uint64_t>(value.Integer));
      else value.Float = -value.Float;
      return true;
    }
    std::string_view word;
    const std::size_t start = P;
    while (IsNamePart(At(P))) ++P;
    word = S.substr(start, P - start);
    if (word == "true" || word == "false") {
      value = {};
      value.Type = Boolean;
      value.Truth = word == "true";
      return true;
    }
    return false;  // nil, names, calls, operators: the Lua path
  }

  // Lua compiles a constructor into code that keeps the table, up to 50 pending list
  // items and a key in registers, of which a function has 255: a text that comes
  // near stays with Lua, which says whether it compiles.
  bool Constructor(TValue& value, int depth, int registers) {
    if (depth > TDocument::MaxDepth || registers > MaxRegisters) return false;
    ++P;  // {
    TPendingTable pending;
    for (;;) {
      if (!Skip()) return false;
      if (At(P) == '}') break;
      if (AtEnd()) return false;
      TEntry field;
      bool keyed = false;
      if (S[P] == '[' && LongBracket(P) < 0) {
        if (At(P + 1) == '=') return false;  // an invalid long bracket
        ++P;
        if (!Skip() || !Value(field.Key, depth, registers + Pending(pending)) || !Skip() || At(P) != ']') return false;
        ++P;
        if (!Skip() || !Assignment()) return false;
        keyed = true;
      } else if (IsNameStart(S[P])) {
        const std::size_t start = P;
        std::string_view name;
        const bool isName = Name(name);
        if (isName && Skip() && At(P) == '=' && At(P + 1) != '=') {
          ++P;
          field.Key.Type = String;
          field.Key.Text = name;
          keyed = true;
        } else {
          P = start;
        }
      }
      if (!Skip() || !Value(field.Value, depth, registers + Pending(pending) + (keyed ? 1 : 0))) return false;
      if (keyed) {
        // Only string and integer keys; a float key or any other stays with Lua.
        if (!(field.Key.Type == String || (field.Key.Type == Number && field.Key.IsInteger))) return false;
        pending.Record.push_back(field);
      } else {
        pending.List.push_back(field.Value);
      }
      if (!Skip()) return false;
      if (At(P) == ',' || At(P) == ';') {
        ++P;
        continue;
      }
      if (At(P) == '}') break;
      return false;
    }
    ++P;  // }
    value = {};
    value.Type = Table;
    value.Index = static_cast<std::uint32_t>(D.Tables.size());
    TTableData& table = D.Tables.emplace_back();
    return Lay(pending, table);
  }

  static bool SameKey(const TValue& a, const TValue& b) {
    return a.Type == b.Type && (a.Type == String ? a.Text == b.Text : a.Integer == b.Integer);
  }

  static bool HasDuplicateKey(const std::vector<TEntry>& record) {
    if (record.size() <= 24) {
      for (std::size_t i = 1; i < record.size(); ++i)
        for (std::size_t j = 0; j < i; ++j)
          if (SameKey(record[i].Key, record[j].Key)) return true;
      return false;
    }
    std::vector<std::string_view> names;
    std::vector<std::int64_t> indices;
    for (const TEntry& entry : record) {
      if (entry.Key.Type == String) names.push_back(entry.Key.Text);
      else indices.push_back(entry.Key.Integer);
    }
    std::sort(names.begin(), names.end());
    std::sort(indices.begin(), indices.end());
    return std::adjacent_find(names.begin(), names.end()) != names.end() ||
           std::adjacent_find(indices.begin(), indices.end()) != indices.end();
  }

  // The entries in the order in which Lua traverses the table the constructor makes:
  // its array part, then its nodes. A key given twice stays with Lua.
  static bool Lay(const TPendingTable& pending, TTableData& table) {
    const std::size_t listed = pending.List.size();
    const std::size_t arraySize = ConstructorSize(listed);
    const std::size_t hashSize = ConstructorSize(pending.Record.size());
    if (HasDuplicateKey(pending.Record)) return false;
    std::vector<const TEntry*> arrayTail;  // [k] = v with listed < k <= arraySize
    std::vector<const TEntry*> hashed;
    hashed.reserve(pending.Record.size());
    bool anyName = false;
    for (const TEntry& entry : pending.Record) {
      if (entry.Key.Type == String) {
        hashed.push_back(&entry);
        anyName = true;
        continue;
      }
      const std::int64_t k = entry.Key.Integer;
      if (k >= 1 && std::uint64_t(k) <= listed) return false;
      if (k >= 1 && std::uint64_t(k) <= arraySize) arrayTail.push_back(&entry);
      else hashed.push_back(&entry);
    }
    table.Entries.reserve(listed + pending.Record.size());
    for (std::size_t i = 0; i < listed; ++i) {
      TEntry entry;
      entry.Key.Type = Number;
      entry.Key.IsInteger = true;
      entry.Key.Integer = std::int64_t(i + 1);
      entry.Value = pending.List[i];
      table.Entries.push_back(entry);
    }
    std::sort(arrayTail.begin(), arrayTail.end(),
              [](const TEntry* a, const TEntry* b) { return a->Key.Integer < b->Key.Integer; });
    for (const TEntry* entry : arrayTail) table.Entries.push_back(*entry);
    if (hashed.empty()) return true;
    if (anyName) {
      // Lua places string keys by a hash with a seed of its own: no order to keep.
      for (const TEntry* entry : hashed) table.Entries.push_back(*entry);
      return true;
    }
    // Integer keys land in the node their value names (modulo the node count); a key
    // whose node is taken goes to the last free node, or moves a key that is not in
    // its own node there.
    std::size_t nodes = 1;
    while (nodes < hashSize) nodes <<= 1;
    std::vector<const TEntry*> node(nodes, nullptr);
    std::size_t lastFree = nodes;
    const auto home = [nodes](const TEntry* entry) { return std::size_t(std::uint64_t(entry->Key.Integer) & (nodes - 1)); };
    for (const TEntry* entry : hashed) {
      const std::size_t main = home(entry);
      if (!node[main]) {
        node[main] = entry;
        continue;
      }
      std::size_t free = nodes;
      while (lastFree > 0) {
        if (!node[--lastFree]) {
          free = lastFree;
          break;
        }
      }
      if (free == nodes) return false;  // Lua would grow the table
      if (home(node[main]) != main) {
        node[free] = node[main];
        node[main] = entry;
      } else {
        node[free] = entry;
      }
    }
    for (const TEntry* entry : node)
      if (entry) table.Entries.push_back(*entry);
    return true;
  }

  static constexpr int MaxRegisters = 200;
  static int Pending(const TPendingTable& pending) { return int(std::min<std::size_t>(pending.List.size(), 50)); }

  TDocument& D;
  std::string_view S;
  std::size_t P = 0;
};

bool TDocument::Read(std::string& text) {
  if (text.size() > MaxText) return false;
  FText = std::move(text);
  TParser parser(*this);
  if (parser.Chunk()) return true;
  text = std::move(FText);
  return false;
}

const TValue* TDocument::Global(std::string_view name) const {
  for (auto i = FGlobals.rbegin(); i != FGlobals.rend(); ++i)
    if (i->first == name) return &i->second;
  return nullptr;
}

// ---- TTableData ----

namespace {
constexpr std::size_t IndexFrom = 16;  // smaller tables are searched from the start
}

void TTableData::BuildIndex() {
  ByName = std::make_unique<std::unordered_map<std::string_view, std::size_t>>();
  ByIndex = std::make_unique<std::unordered_map<std::int64_t, std::size_t>>();
  for (std::size_t i = 0; i < Entries.size(); ++i) {
    const TValue& key = Entries[i].Key;
    if (key.Type == String) ByName->emplace(key.Text, i);
    else ByIndex->emplace(key.Integer, i);
  }
}

std::ptrdiff_t TTableData::Find(std::string_view name) {
  if (Entries.size() >= IndexFrom) {
    if (!ByName) BuildIndex();
    const auto found = ByName->find(name);
    return found == ByName->end() ? -1 : std::ptrdiff_t(found->second);
  }
  for (std::size_t i = 0; i < Entries.size(); ++i)
    if (Entries[i].Key.Type == String && Entries[i].Key.Text == name) return std::ptrdiff_t(i);
  return -1;
}

std::ptrdiff_t TTableData::Find(std::int64_t index) {
  // The array part holds 1..n in order.
  if (index >= 1 && std::uint64_t(index) <= Entries.size()) {
    const TValue& key = Entries[std::size_t(index - 1)].Key;
    if (key.Type == Number && key.Integer == index) return std::ptrdiff_t(index - 1);
  }
  if (Entries.size() >= IndexFrom) {
    if (!ByIndex) BuildIndex();
    const auto found = ByIndex->find(index);
    return found == ByIndex->end() ? -1 : std::ptrdiff_t(found->second);
  }
  for (std::size_t i = 0; i < Entries.size(); ++i)
    if (Entries[i].Key.Type == Number && Entries[i].Key.Integer == index) return std::ptrdiff_t(i);
  return -1;
}

// ---- conversions ----

std::string NumberText(const TValue& value) {
  if (value.IsInteger) return std::to_string(value.Integer);
  char buffer[64];
  int length = std::snprintf(buffer, sizeof buffer - 2, "%.14g", value.Float);
  if (length < 0) return {};
  if (buffer[std::strspn(buffer, "-0123456789")] == '\0') {
    buffer[length++] = std::localeconv()->decimal_point[0];
    buffer[length++] = '0';
  }
  return std::string(buffer, std::size_t(length));
}

namespace {

// lua_numbertointeger: an integral float within the integers' range.
bool FloatToInteger(double n, std::int64_t& result) {
  const double floor = std::floor(n);
  if (n != floor) return false;
  if (!(floor >= -9223372036854775808.0 && floor < 9223372036854775808.0)) return false;
  result = static_cast<std::int64_t>(floor);
  return true;
}

// The number a value stands for: itself, or what a numeric string converts to.
bool NumberOf(const TValue& value, TValue& number) {
  if (value.Type == Number) {
    number = value;
    return true;
  }
  return value.Type == String && Convert(std::string(value.Text), number);
}

}  // namespace

bool ToInteger(const TValue& value, std::int64_t& result) {
  TValue number;
  if (!NumberOf(value, number)) return false;
  if (number.IsInteger) {
    result = number.Integer;
    return true;
  }
  return FloatToInteger(number.Float, result);
}

bool ToNumber(const TValue& value, double& result) {
  TValue number;
  if (!NumberOf(value, number)) return false;
  result = number.IsInteger ? double(number.Integer) : number.Float;
  return true;
}

}  // namespace LoaderText
