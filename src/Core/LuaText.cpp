#include "Core/LuaText.h"

#include <QString>

#include <algorithm>
#include <iterator>
#include <cstring>
#include <vector>

const char* const LuaKeywords[22] = {"and",   "break", "do",  "else", "elseif", "end",    "false", "for",
                                     "function", "goto", "if", "in",  "local",  "nil",    "not",   "or",
                                     "repeat", "return", "then", "true", "until", "while"};

namespace {

bool IsLetter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }
bool IsDigit(char c) { return c >= '0' && c <= '9'; }
bool IsUpper(char c) { return c >= 'A' && c <= 'Z'; }
bool IsLower(char c) { return c >= 'a' && c <= 'z'; }

constexpr char HexDigits[] = "0123456789ABCDEF";

void AppendHexEscape(std::string& out, unsigned char byte) {
  out += "\\x";
  out += HexDigits[byte >> 4];
  out += HexDigits[byte & 15];
}

// Length of the character at position i: a complete UTF-8 sequence counts as one
// character, any other byte as one by itself.
size_t CharLength(std::string_view text, size_t i) {
  const auto lead = static_cast<unsigned char>(text[i]);
  size_t n = 1;
  if (lead >= 0xC2 && lead <= 0xDF) n = 2;
  else if (lead >= 0xE0 && lead <= 0xEF) n = 3;
  else if (lead >= 0xF0 && lead <= 0xF4) n = 4;
  if (i + n > text.size()) return 1;
  for (size_t k = 1; k < n; ++k)
    if ((static_cast<unsigned char>(text[i + k]) & 0xC0) != 0x80) return 1;
  return n;
}

// Every character that is not a letter or a digit becomes one "_".
std::string ReplaceNonAlphanumerics(std::string_view text) {
  std::string result;
  result.reserve(text.size());
  for (size_t i = 0; i < text.size();) {
    const char c = text[i];
    if (IsLetter(c) || IsDigit(c)) {
      result += c;
      ++i;
    } else {
      result += '_';
      i += CharLength(text, i);
    }
  }
  return result;
}

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return 0;
}

// A decimal numeral that the C library reads completely and that Lua reads as the
// same number: an optional "-", digits with at most one ".", at least one digit, and
// an optional exponent. Blanks, "+", hexadecimal forms and the words for infinity and
// not-a-number are left out: Lua would not read them back as a number key.
bool IsDecimalNumeral(std::string_view text) {
  size_t i = 0;
  const size_t n = text.size();
  if (i < n && text[i] == '-') ++i;
  size_t digits = 0;
  while (i < n && IsDigit(text[i])) ++i, ++digits;
  if (i < n && text[i] == '.') {
    ++i;
    while (i < n && IsDigit(text[i])) ++i, ++digits;
  }
  if (digits == 0) return false;
  if (i < n && (text[i] == 'e' || text[i] == 'E')) {
    ++i;
    if (i < n && (text[i] == '+' || text[i] == '-')) ++i;
    size_t exponentDigits = 0;
    while (i < n && IsDigit(text[i])) ++i, ++exponentDigits;
    if (exponentDigits == 0) return false;
  }
  return i == n;
}

}  // namespace

bool IsIdentifierStart(char c) { return IsLetter(c) || c == '_'; }

bool IsIdentifierChar(char c) { return IsLetter(c) || IsDigit(c) || c == '_'; }

bool IsIdentifier(std::string_view text) {
  if (text.empty() || !IsIdentifierStart(text[0])) return false;
  return std::all_of(text.begin() + 1, text.end(), IsIdentifierChar);
}

bool IsLuaKeyword(std::string_view text) {
  // Every key of every saved table passes here: the lengths sort most texts out, and
  // the words are compared without measuring them each time.
  static constexpr std::string_view Words[] = {"and",   "break", "do",  "else", "elseif", "end",    "false", "for",
                                               "function", "goto", "if", "in",  "local",  "nil",    "not",   "or",
                                               "repeat", "return", "then", "true", "until", "while"};
  static_assert(std::size(Words) == std::size(LuaKeywords));
  if (text.size() < 2 || text.size() > 8 || text[0] < 'a' || text[0] > 'w') return false;
  return std::any_of(std::begin(Words), std::end(Words), [text](std::string_view word) { return text == word; });
}

bool IsLuaName(std::string_view text) { return IsIdentifier(text) && !IsLuaKeyword(text); }

std::string ToIdentifier(std::string_view text) {
  std::string result = ReplaceNonAlphanumerics(text);
  bool dropUnderscores = true;
  for (size_t i = 0; i + 1 < result.size(); ++i)
    if (result[i] == '_' && !IsUpper(result[i + 1])) {
      dropUnderscores = false;
      break;
    }
  if (dropUnderscores) std::erase(result, '_');
  if (result.empty() || !IsLetter(result[0])) result.insert(result.begin(), '_');
  return result;
}

std::string ToAsciiIdentifier(std::string_view text) {
  struct TSpelling {
    std::string_view Letter;  // UTF-8
    std::string_view Spelled;
  };
  static constexpr TSpelling Spellings[] = {{"\xC3\x84", "Ae"}, {"\xC3\x96", "Oe"}, {"\xC3\x9C", "Ue"},
                                            {"\xC3\xA4", "ae"}, {"\xC3\xB6", "oe"}, {"\xC3\xBC", "ue"},
                                            {"\xC3\x9F", "ss"}};
  std::string spelled(text);
  for (const auto& s : Spellings)
    for (size_t p = spelled.find(s.Letter); p != std::string::npos; p = spelled.find(s.Letter, p + s.Spelled.size()))
      spelled.replace(p, s.Letter.size(), s.Spelled);
  std::string result = ReplaceNonAlphanumerics(spelled);
  if (result.empty() || !IsLetter(result[0])) result.insert(result.begin(), '_');
  if (IsLuaKeyword(result)) result.insert(result.begin(), '_');
  return result;
}

std::string CapitalizeFirst(std::string_view text) {
  std::string result(text);
  if (!result.empty() && IsLower(result[0])) result[0] = static_cast<char>(result[0] - 'a' + 'A');
  return result;
}

std::string CamelCaseToWords(std::string_view text) {
  std::string result = CapitalizeFirst(text);
  for (size_t i = 1; i < result.size(); ++i) {
    if (IsUpper(result[i]) && i + 1 < result.size() && IsLower(result[i + 1])) {
      result[i] = static_cast<char>(result[i] - 'A' + 'a');
      result.insert(result.begin() + static_cast<std::ptrdiff_t>(i), ' ');
      ++i;  // past the blank; the lowered letter is passed by the loop
    }
  }
  return result;
}

std::string EscapeLuaString(std::string_view text) {
  std::string result;
  result.reserve(text.size() + text.size() / 8);
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    switch (byte) {
      case 7: result += "\\a"; break;
      case 8: result += "\\b"; break;
      case 9: result += "\\t"; break;
      case 10: result += "\\n"; break;
      case 12: result += "\\f"; break;
      case 13: result += "\\r"; break;
      case '\\': result += "\\\\"; break;
      default:
        if (byte < 32) AppendHexEscape(result, byte);
        else result += c;
    }
  }
  return result;
}

std::string UnescapeLuaString(std::string_view text) {
  // A zero byte is copied like any other byte: the texts may hold them, and cutting
  // the text there would lose what follows.
  std::string result;
  result.reserve(text.size());
  const size_t n = text.size();
  for (size_t i = 0; i < n; ++i) {
    const char c = text[i];
    if (c != '\\') {
      result += c;
      continue;
    }
    if (i + 1 >= n) {
      result += c;  // a lone backslash at the end stays
      break;
    }
    const char e = text[++i];
    switch (e) {
      case 'a': result += '\a'; break;
      case 'b': result += '\b'; break;
      case 'f': result += '\f'; break;
      case 'n': result += '\n'; break;
      case 'r': result += '\r'; break;
      case 't': result += '\t'; break;
      case 'x': {
        const int high = i + 1 < n ? HexValue(text[i + 1]) : 0;
        const int low = i + 2 < n ? HexValue(text[i + 2]) : 0;
        result += static_cast<char>(high * 16 + low);
        i = std::min(i + 2, n - 1);
        break;
      }
      default: result += e;
    }
  }
  return result;
}

std::string EscapeUTF8(const QString& text) {
  const QByteArray utf8 = text.toUtf8();
  std::string result;
  result.reserve(static_cast<size_t>(utf8.size()));
  for (const char c : utf8) {
    const auto byte = static_cast<unsigned char>(c);
    if ((byte >= 32 && byte <= 126) || byte == 10) result += c;
    else AppendHexEscape(result, byte);
  }
  return result;
}

QString UnescapeLuaStringToUnicode(std::string_view text) {
  const std::string bytes = UnescapeLuaString(text);
  return QString::fromUtf8(bytes.data(), static_cast<qsizetype>(bytes.size()));
}

std::string LuaTableKey(std::string_view text) {
  if (IsLuaName(text)) return std::string(text);
  if (IsDecimalNumeral(text)) return "[" + std::string(text) + "]";
  // Quoted and escaped, so that quotes, backslashes and control bytes in a key read
  // back unchanged; a blank keeps "[" from joining an opening long bracket.
  const std::string quoted = LuaQuoteString(text, 0);
  return (quoted[0] == '[' ? "[ " : "[") + quoted + "]";
}

std::string LuaQuoteOpener(int level) {
  if (level <= 0) return "'";
  if (level == 1) return "\"";
  return "[" + std::string(static_cast<size_t>(level - 2), '=') + "[";
}

std::string LuaQuoteCloser(int level) {
  if (level <= 0) return "'";
  if (level == 1) return "\"";
  return "]" + std::string(static_cast<size_t>(level - 2), '=') + "]";
}

int LuaQuoteLevel(std::string_view text, std::string& opener, std::string& closer, int minimumLevel) {
  int level = std::max(minimumLevel, 0);
  if (level == 0 && text.find('\'') == std::string_view::npos) {
    opener = closer = LuaQuoteOpener(0);
    return 0;
  }
  if (level <= 1 && text.find('"') == std::string_view::npos) {
    opener = closer = LuaQuoteOpener(1);
    return 1;
  }
  level = std::max(level, 2);

  // One pass finds the long brackets that the text holds: used[k] tells that an
  // opener or closer with k equals signs occurs. A text that ends in "]" and k equals
  // signs would run into the closer of level k + 2 and end the string early, so that
  // level is taken as used too.
  std::vector<bool> used;
  auto markUsed = [&used](size_t equals) {
    if (used.size() <= equals) used.resize(equals + 1, false);
    used[equals] = true;
  };
  const size_t n = text.size();
  // The next "[" and the next "]" at or after i, each found by memchr and looked for
  // again only once passed: sources are long and brackets rare.
  const char* const data = text.data();
  const auto next = [data, n](char c, size_t from) {
    const void* found = from < n ? std::memchr(data + from, c, n - from) : nullptr;
    return found ? size_t(static_cast<const char*>(found) - data) : n;
  };
  size_t nextOpen = next('[', 0), nextClose = next(']', 0);
  for (size_t i = std::min(nextOpen, nextClose); i < n; i = std::min(nextOpen, nextClose)) {
    const char bracket = text[i];
    if (bracket == '[')
      nextOpen = next('[', i + 1);
    else
      nextClose = next(']', i + 1);
    size_t j = i + 1;
    while (j < n && text[j] == '=') ++j;
    if (j < n && text[j] == bracket) markUsed(j - i - 1);
    else if (j == n && bracket == ']') markUsed(j - i - 1);
  }
  while (static_cast<size_t>(level - 2) < used.size() && used[static_cast<size_t>(level - 2)]) ++level;
  opener = LuaQuoteOpener(level);
  closer = LuaQuoteCloser(level);
  return level;
}

std::string LuaQuoteString(std::string_view text, int minimumLevel) {
  std::string opener, closer;
  const int level = LuaQuoteLevel(text, opener, closer, minimumLevel);
  if (level <= 1) return opener + EscapeLuaString(text) + closer;

  if (text.find('\r') != std::string_view::npos) {
    // The Lua reader turns every line break inside a long bracket into a line feed, so
    // a carriage return would come back changed: quote and escape instead, escaping
    // the quote character too when the text holds both kinds.
    char quote = '\'';
    if (text.find('\'') != std::string_view::npos && text.find('"') == std::string_view::npos) quote = '"';
    std::string result(1, quote);
    std::string escaped = EscapeLuaString(text);
    for (const char c : escaped) {
      if (c == quote) result += '\\';
      result += c;
    }
    result += quote;
    return result;
  }

  std::string result;
  result.reserve(opener.size() * 2 + text.size() + 1);
  result += opener;
  // The reader drops a line feed right behind the opener: keep the text's own.
  if (!text.empty() && text[0] == '\n') result += '\n';
  result += text;
  result += closer;
  return result;
}

std::string LuaLongString(std::string_view text, int minimumLevel) {
  const int m = std::max(minimumLevel, 2);
  const bool hasControl = std::any_of(text.begin(), text.end(), [](char c) {
    const auto byte = static_cast<unsigned char>(c);
    return byte < 32 && byte != 10;
  });
  if (hasControl) return LuaQuoteString(text, 0);
  std::string opener, closer;
  LuaQuoteLevel(text, opener, closer, m);
  return opener + "\n" + std::string(text) + closer;
}
