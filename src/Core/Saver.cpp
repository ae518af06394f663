#include "Core/Saver.h"
#include "Core/SharedText.h"

#include "Core/Error.h"
#include "Core/LuaLiteral.h"
#include "Core/LuaText.h"
#include "Core/Utils.h"
#include "Core/Memory.h"
#include "Core/UUID.h"

#include <QString>
#include <QStringList>

#include <algorithm>
#include <array>
#include <charconv>
#include <cstring>
#include <exception>
#include <limits>

namespace {

// The bytes that may start a plain Lua name (1) and those that may follow (1 or 2).
constexpr std::array<unsigned char, 256> NameBytes = [] {
  std::array<unsigned char, 256> bytes{};
  for (int c = 'a'; c <= 'z'; ++c) bytes[std::size_t(c)] = 1;
  for (int c = 'A'; c <= 'Z'; ++c) bytes[std::size_t(c)] = 1;
  bytes['_'] = 1;
  for (int c = '0'; c <= '9'; ++c) bytes[std::size_t(c)] = 2;
  return bytes;
}();

// A plain Lua name (IsLuaName) tested by a table look-up per byte: every key of every
// saved table passes here.
bool IsPlainName(std::string_view key) {
  if (key.empty() || NameBytes[static_cast<unsigned char>(key[0])] != 1) return false;
  for (const char c : key.substr(1))
    if (NameBytes[static_cast<unsigned char>(c)] == 0) return false;
  // Lua's reserved words (none longer than eight letters), looked up by their first letter.
  if (key.size() > 8) return true;
  switch (key[0]) {
    case 'a': return key != "and";
    case 'b': return key != "break";
    case 'd': return key != "do";
    case 'e': return key != "else" && key != "elseif" && key != "end";
    case 'f': return key != "false" && key != "for" && key != "function";
    case 'g': return key != "goto";
    case 'i': return key != "if" && key != "in";
    case 'l': return key != "local";
    case 'n': return key != "nil" && key != "not";
    case 'o': return key != "or";
    case 'r': return key != "repeat" && key != "return";
    case 't': return key != "then" && key != "true";
    case 'u': return key != "until";
    case 'w': return key != "while";
    default: return true;
  }
}

// True when LuaQuoteString gives the text in single quotes as it is: most values (names,
// signals, paths) hold no quote, backslash or control byte.
bool QuotesPlainly(std::string_view text) {
  for (const char c : text)
    if (c == '\'' || c == '\\' || static_cast<unsigned char>(c) < 32) return false;
  return true;
}

// An integer's literal in a buffer of the caller (LuaIntegerLiteral without a string).
std::string_view IntegerLiteral(std::int64_t value, char (&buffer)[24]) {
  if (value == std::numeric_limits<std::int64_t>::min()) return "0x8000000000000000";
  const auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
  return {buffer, std::size_t(result.ptr - buffer)};
}

// A UUID in single quotes (the text of UUIDToString) in a buffer of the caller.
std::string_view QuotedUUID(const TUUID& uuid, char (&buffer)[38]) {
  static constexpr char Hex[] = "0123456789abcdef";
  std::memset(buffer, '-', sizeof buffer);
  buffer[0] = buffer[37] = '\'';
  char* const text = buffer + 1;
  auto put = [text](std::size_t at, std::uint32_t value, int digits) {
    for (int i = digits - 1; i >= 0; --i, value >>= 4) text[at + std::size_t(i)] = Hex[value & 15];
  };
  put(0, uuid.Data1, 8);
  put(9, uuid.Data2, 4);
  put(14, uuid.Data3, 4);
  static constexpr std::size_t ByteAt[8] = {19, 21, 24, 26, 28, 30, 32, 34};
  for (int i = 0; i < 8; ++i) put(ByteAt[i], uuid.Data4[i], 2);
  return {buffer, sizeof buffer};
}

// Whether a text may be written as a number (IsStableNumberText). A text read back from
// a number starts with a digit or a minus sign; most texts are sorted out by that.
bool IsNumberValue(std::string_view text) {
  if (text.empty() || !((text[0] >= '0' && text[0] <= '9') || text[0] == '-')) return false;
  return IsStableNumberText(text);
}

}  // namespace

std::string TGenericUUID::ToText(const TUUID& uuid) { return "'" + UUIDToString(uuid) + "'"; }

TSaver::TSaver(std::string fileName) : FFileName(std::move(fileName)), FUncaught(std::uncaught_exceptions()) {}

TSaver::TSaver(TLineEnds lineEnds) : FCRLF(lineEnds == TLineEnds::CRLF), FUncaught(std::uncaught_exceptions()) {
  // Enough for most block files without growing.
  FText.reserve(4096);
}

TSaver::TSaver(std::string fileName, TReplacingGroup& group)
    : FFileName(std::move(fileName)), FGroup(&group), FUncaught(std::uncaught_exceptions()) {}

TSaver::~TSaver() noexcept(false) {
  if (FCommitted || FFileName.empty()) return;
  // Unwinding: the text is incomplete, keep the previous file.
  if (std::uncaught_exceptions() > FUncaught) return;
  Commit();
}

void TSaver::Commit() {
  FCommitted = true;
  if (FFileName.empty()) return;
  // Text mode on disk: every line feed becomes CR LF.
  const std::string bytes = FCRLF ? FText : LFToCRLF(FText);
  const QString path = QString::fromUtf8(FFileName);
  int error = 0;
  if (FGroup ? !FGroup->Add(path, bytes) : !WriteTextFile(path, bytes, error))
    throw TError("Core\\LoaderSaver", __LINE__,
                 "Can't write file '" + FFileName + "': " + FileErrorText(FGroup ? FGroup->Error() : error).toStdString());
}

// A line break followed by the indentation of up to 32 levels, so that a new item starts
// with one append.
constexpr std::size_t IndentKept = 64;
constexpr std::array<char, 2 + IndentKept> LineStart = [] {
  std::array<char, 2 + IndentKept> text{};
  text[0] = '\r';
  text[1] = '\n';
  for (std::size_t i = 2; i < text.size(); ++i) text[i] = ' ';
  return text;
}();

void TSaver::ItemStart() {
  const std::size_t spaces = FDepth > 0 ? std::size_t(2 * FDepth) : 0;
  if (spaces <= IndentKept) {
    FText.append(LineStart.data() + (FCRLF ? 0 : 1), spaces + (FCRLF ? 2 : 1));
    return;
  }
  if (FCRLF) FText += '\r';
  FText += '\n';
  FText.append(spaces, ' ');
}

void TSaver::Append(std::string_view text) {
  if (!FCRLF) {
    FText += text;
    return;
  }
  for (;;) {
    const auto feed = static_cast<const char*>(std::memchr(text.data(), '\n', text.size()));
    if (!feed) break;
    const std::size_t line = std::size_t(feed - text.data());
    FText.append(text.data(), line);
    FText += "\r\n";
    text.remove_prefix(line + 1);
  }
  FText += text;
}

void TSaver::Key(std::string_view key) {
  // Most keys are names and stand as they are.
  if (IsPlainName(key))
    FText += key;
  else
    Append(LuaKeyLiteral(key));
}

void TSaver::Keyed(std::string_view key, std::string_view valueText) {
  ItemStart();
  Key(key);
  FText += " = ";
  Append(valueText);
  FText += ',';
}

void TSaver::KeyedPlain(std::string_view key, std::string_view valueText) {
  ItemStart();
  Key(key);
  FText += " = ";
  FText += valueText;
  FText += ',';
}

void TSaver::Comment(std::string_view text) {
  // A line break inside the text starts a further comment line, so that no part of a
  // comment can become code.
  std::size_t start = 0;
  for (;;) {
    const std::size_t end = text.find_first_of("\r\n", start);
    if (FCRLF) FText += '\r';
    FText += "\n-- ";
    FText += text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
    if (end == std::string_view::npos) break;
    start = end + 1;
    if (text[end] == '\r' && start < text.size() && text[start] == '\n') ++start;
  }
}

void TSaver::CheckDepth() {
  if (FDepth >= MaxDepth)
    throw TError("Core\\LoaderSaver", __LINE__,
                 "Tables nested deeper than " + std::to_string(MaxDepth) + " levels cannot be read back");
}

void TSaver::Open(std::string_view key) {
  // A global table is a plain global assignment: a name that is no Lua name (a
  // reserved word, a zero byte) could not be looked up by name, and "_ENV = {"
  // would rebind the environment of every assignment after it.
  if (FDepth == 0 && (!IsLuaName(key) || key == "_ENV"))
    throw TError("Core\\LoaderSaver", __LINE__,
                 "Invalid table name '" + std::string(key.substr(0, key.find('\0'))) + "'" +
                     (key.find('\0') != std::string_view::npos ? " (holds a zero byte)" : ""));
  CheckDepth();
  ItemStart();
  Key(key);
  FText += " = {";
  ++FDepth;
}

void TSaver::OpenIndex(std::int64_t index) {
  CheckDepth();
  ItemStart();
  char buffer[24];
  FText += '[';
  FText += IntegerLiteral(index, buffer);
  FText += "] = {";
  ++FDepth;
}

void TSaver::OpenUUID(const TUUID& uuid, TGenericUUID* map) {
  CheckDepth();
  ItemStart();
  FText += '[';
  if (map) {
    Append(map->ToText(uuid));
  } else {
    char buffer[38];
    FText += QuotedUUID(uuid, buffer);
  }
  FText += "] = {";
  ++FDepth;
}

void TSaver::Close() {
  --FDepth;
  ItemStart();
  if (FDepth != 0) {
    FText += "},";
  } else {
    FText += '}';
    if (FCRLF) FText += '\r';
    FText += '\n';
  }
}

void TSaver::WriteInteger(std::string_view key, std::int64_t value) {
  char buffer[24];
  KeyedPlain(key, IntegerLiteral(value, buffer));
}

void TSaver::WriteBoolean(std::string_view key, bool value) { KeyedPlain(key, value ? "true" : "false"); }

void TSaver::WriteNumber(std::string_view key, double value) { KeyedPlain(key, LuaNumberLiteral(value)); }

void TSaver::WriteString(std::string_view key, std::string_view value) {
  if (IsNumberValue(value)) {
    KeyedPlain(key, LuaNumberLiteral(TextToFloat(std::string(value))));
    return;
  }
  ItemStart();
  Key(key);
  FText += " = ";
  Quoted(value);
  FText += ',';
}

void TSaver::Quoted(std::string_view text) {
  if (QuotesPlainly(text)) {
    FText += '\'';
    FText += text;
    FText += '\'';
  } else {
    Append(LuaQuoteString(text));
  }
}

void TSaver::WriteString(std::string_view key, const QString& value) {
  const QByteArray bytes = value.toUtf8();
  WriteString(key, std::string_view(bytes.constData(), std::size_t(bytes.size())));
}

void TSaver::WriteUUID(std::string_view key, const TUUID& uuid, TGenericUUID* map) {
  if (map) {
    Keyed(key, map->ToText(uuid));
  } else {
    char buffer[38];
    KeyedPlain(key, QuotedUUID(uuid, buffer));
  }
}

void TSaver::WriteMD5(std::string_view key, const TMD5Context& context) {
  KeyedPlain(key, "'" + MD5ToHex(context.FDigest) + "'");
}

void TSaver::WriteLongString(std::string_view key, std::string_view text) { Keyed(key, LuaLongString(text, 2)); }

void TSaver::WriteLongString(std::string_view key, const TSharedText& text) {
  // The last few shared texts with their quoted form, with LF and with CR LF line ends:
  // the blocks of a large level mostly come from a handful of library sources. Kept per
  // thread; a kept text stays alive.
  struct TQuoted {
    TSharedText Shared;
    std::string LF;
    std::string CRLF;  // made when first asked for
  };
  constexpr std::size_t Kept = 8;
  thread_local std::vector<TQuoted> quoted;
  auto it = std::find_if(quoted.begin(), quoted.end(), [&text](const TQuoted& entry) { return entry.Shared.SharesWith(text); });
  if (it == quoted.end()) {
    if (quoted.size() == Kept) quoted.erase(quoted.begin());
    quoted.push_back({text, LuaLongString(text.Str(), 2), {}});
    it = quoted.end() - 1;
  }
  if (!FCRLF) {
    Keyed(key, it->LF);
    return;
  }
  if (it->CRLF.empty()) it->CRLF = LFToCRLF(it->LF);
  KeyedPlain(key, it->CRLF);
}

void TSaver::WriteItem(std::string_view text) {
  ItemStart();
  Quoted(text);
  FText += ',';
}

void TSaver::WriteStrings(const QStringList& list) {
  for (const QString& entry : list) {
    const QByteArray bytes = entry.toUtf8();
    WriteItem(std::string_view(bytes.constData(), std::size_t(bytes.size())));
  }
}

void TSaver::WriteIndexed(std::int64_t index, std::string_view text) {
  ItemStart();
  char buffer[24];
  FText += '[';
  FText += IntegerLiteral(index, buffer);
  FText += "] = ";
  Quoted(text);
  FText += ',';
}
