// Text helpers of the utilities: cutting texts at separators, joining with separators,
// block file names, line ends and the debugger output.

#include "Core/Utils.h"

#include <QString>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <utility>

// Stateless helpers that cut, join and convert texts. The Split functions hand back the head and
// leave the remainder in the caller's variable, so repeated calls walk through the fields: "a,b"
// gives "a" and leaves "b". Without a separator the whole text is handed over and the variable
// becomes empty, so "a," and "a" end alike. The line end functions and the HTML escaping build new
// strings and leave their input alone.
std::string SplitAtChar(std::string& text, char separator) {
  const auto at = text.find(separator);
  if (at == std::string::npos) return std::exchange(text, std::string());
  std::string head = text.substr(0, at);
  text.erase(0, at + 1);
  return head;
}

QString SplitAtWideChar(QString& text, QChar separator) {
  const auto at = text.indexOf(separator);
  if (at < 0) return std::exchange(text, QString());
  QString head = text.left(at);
  text.remove(0, at + 1);
  return head;
}

// An empty separator counts as not found: a search for it would match at 0 and cut nothing, and a
// loop over the fields would never end.
std::string SplitAtText(std::string& text, std::string_view separator) {
  const auto at = separator.empty() ? std::string::npos : text.find(separator);
  if (at == std::string::npos) return std::exchange(text, std::string());
  std::string head = text.substr(0, at);
  text.erase(0, at + separator.size());
  return head;
}

// The separator depends on the text alone: an empty first item leaves no trace, so "" followed by
// "b" gives "b".
void AppendWithSeparator(std::string& text, std::string_view item, std::string_view separator) {
  if (!text.empty()) text += separator;
  text += item;
}

void PrependWithSeparator(std::string& text, std::string_view item, std::string_view separator) {
  if (!text.empty()) text.insert(0, separator);
  text.insert(0, item);
}

// The first "--" decides: "A--b--c" gives "A" here and "b--c" in TextAfterDashes. Without dashes
// the whole text counts as the part before them.
std::string TextBeforeDashes(const std::string& text) {
  const auto at = text.find("--");
  return at == std::string::npos ? text : text.substr(0, at);
}

std::string TextAfterDashes(const std::string& text) {
  const auto at = text.find("--");
  return at == std::string::npos ? std::string() : text.substr(at + 2);
}

std::string CRLFToLF(std::string_view text) {
  std::string result;
  result.reserve(text.size());
  // Whole runs up to each carriage return: every script passes through here.
  size_t start = 0;
  for (size_t cr = text.find('\r'); cr != std::string_view::npos; cr = text.find('\r', cr + 1)) {
    if (cr + 1 < text.size() && text[cr + 1] == '\n') {
      result.append(text.substr(start, cr - start));
      // The next run starts at the line feed itself, so only the '\r' is dropped; a '\r' without
      // '\n' stays inside its run.
      start = cr + 1;
    }
  }
  result.append(text.substr(start));
  return result;
}

// Expects bare line feeds: an existing "\r\n" would become "\r\r\n".
std::string LFToCRLF(std::string_view text) {
  // One allocation of the final size, then whole lines copied: every stored file
  // passes through here.
  const auto feeds = std::size_t(std::count(text.begin(), text.end(), '\n'));
  // Each feed adds one byte: "a\nb" has 3 bytes and 1 feed, so exactly 4 are written.
  std::string result(text.size() + feeds, '\0');
  char* out = result.data();
  const char* from = text.data();
  const char* const end = from + text.size();
  while (from != end) {
    const auto feed = static_cast<const char*>(std::memchr(from, '\n', std::size_t(end - from)));
    const char* const stop = feed ? feed : end;
    std::memcpy(out, from, std::size_t(stop - from));
    out += stop - from;
    if (!feed) break;
    *out++ = '\r';
    *out++ = '\n';
    from = feed + 1;
  }
  return result;
}

QString SlashesToBackslashes(QString text) { return text.replace(QLatin1Char('/'), QLatin1Char('\\')); }

void DebugOutput(std::string_view text) {
  std::fwrite(text.data(), 1, text.size(), stderr);
  std::fflush(stderr);
}

void DebugOutput(const QString& text) { DebugOutput(text.toStdString()); }

// Single quotes pass unchanged, so an attribute value built with this belongs in double quotes.
void AppendHtmlEscaped(std::string& out, char c) {
  switch (c) {
    case '&': out += "&amp;"; break;
    case '<': out += "&lt;"; break;
    case '>': out += "&gt;"; break;
    case '"': out += "&quot;"; break;
    default: out += c;
  }
}

std::string EscapeHtml(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  for (const char c : text) AppendHtmlEscaped(out, c);
  return out;
}
