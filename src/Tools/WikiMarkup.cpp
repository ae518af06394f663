/*
 * Reads wiki markup byte by byte and turns it into blocks of simple HTML. Start loads the text and
 * Step moves on by one byte; the current byte, FChar, decides what each parser does, and 0 means
 * the end. RenderPage calls ParseBlock until then; ParseBlock chooses the block by its first byte
 * and leaves the text of a line to ParseInline, which calls itself for nested pairs and passes
 * links and images on. Each parser leaves FChar on the first byte it has not used, where the next
 * one continues.
 */
#include "Tools/WikiMarkup.h"

#include "Core/Utils.h"

#include <QDir>
#include <QString>

#include <cstdio>

namespace {

// Pairs nested deeper than this are read as text, so that a crafted page cannot
// exhaust the stack.
constexpr int MaxDepth = 40;

const char* PairTag(char c) {
  switch (c) {
    case '\'': return "b";
    case '/': return "i";
    case '_': return "u";
    case '~': return "s";
    case '^': return "sup";
    case ',': return "sub";
    default: return nullptr;
  }
}

}  // namespace

bool IsPageName(const std::string& name) {
  if (name.empty() || name.size() > 200 || name[0] == '.') return false;
  // The bytes are taken as unsigned, since the bytes of UTF-8 letters could be negative as plain
  // char and would then be refused as control characters.
  for (unsigned char c : name)
    if (c < 32 || c == 127 || c == '/' || c == '\\' || c == ':') return false;
  return true;
}

std::string PageTitle(const std::string& name) {
  std::string title = name;
  for (char& c : title)
    if (c == '_') c = ' ';
  return title;
}

TWikiRenderer::TWikiRenderer(std::string folder) : FFolder(std::move(folder)) {}

void TWikiRenderer::Start(const std::string& text) {
  FText.clear();
  FText.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    // Only a CR directly before an LF is dropped; a lone CR stays in the text.
    if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') continue;
    FText += text[i];
  }
  FPosition = 0;
  FLine = 0;
  FDepth = 0;
  FChar = 0;
  // Makes the first byte current. Without this FChar would still be 0 and the page would look
  // empty.
  Step();
}

void TWikiRenderer::Step() {
  if (FPosition < FText.size()) {
    // FPosition counts the bytes read, so the current byte is at FPosition - 1. At the end it
    // stays put and FChar becomes 0, so further calls change nothing.
    ++FPosition;
    FChar = FText[FPosition - 1];
  } else {
    FChar = 0;
  }
  if (FChar == '\n') ++FLine;
}

std::vector<std::string> TWikiRenderer::RenderPage(const std::string& text) {
  std::vector<std::string> lines;
  Start(text);
  while (FChar != 0) {
    // Has to be read before ParseBlock, which moves FLine on. ParseBlock uses up at least one byte
    // whenever FChar is not 0, so the loop ends.
    const int line = FLine;
    std::string block = ParseBlock();
    lines.push_back("<ind x=\"960\"><a href=\"#" + std::to_string(line) + "\">...</a><br>" + block);
  }
  return lines;
}

std::string TWikiRenderer::ParseBlock() {
  std::string out;
  // One line feed before a block adds nothing, two add one break, and three or more add two.
  int feeds = 0;
  while (FChar == '\n') {
    ++feeds;
    Step();
  }
  if (feeds > 2)
    out += "<br><br>\n";
  else if (feeds == 2)
    out += "<br>\n";

  switch (FChar) {
    case 0: return out;
    case '!': {
      int level = 0;
      while (FChar == '!') {
        ++level;
        Step();
      }
      // Keeps the font size at 15 or more: "!!" gives 30 - 10 = 20, and five marks give 15 like
      // three.
      if (level > 3) level = 3;
      out += "\n<br><font color=\"#365F91\" size=\"" + std::to_string(30 - 5 * level) + "\">";
      out += ParseInline('\n');
      out += "</font><br><br>\n";
      return out;
    }
    case '#': {
      int n = 1;
      // ParseInline('\n') uses up the line feed, so FChar is then the first byte of the next line,
      // and the list goes on while that is another "#".
      while (FChar == '#') {
        Step();
        out += "<b>" + std::to_string(n++) + "</b> " + ParseInline('\n') + "<br>\n";
      }
      return out;
    }
    case '*': {
      out += "<ul>";
      while (FChar == '*') {
        Step();
        out += "<li>" + ParseInline('\n') + "\n";
      }
      out += "</ul>";
      return out;
    }
    case '-': {
      int dashes = 0;
      // Stops after three dashes, which open a code block. One or two were only text and are
      // written back before the rest of the line.
      while (FChar == '-' && dashes < 3) {
        ++dashes;
        Step();
      }
      if (dashes == 3) return out + ParseCodeBlock();
      out += std::string(std::size_t(dashes), '-');
      return out + ParseInline(0);
    }
    default: return out + ParseInline(0);
  }
}

std::string TWikiRenderer::ParseCodeBlock() {
  // The rest of the opening line and the line feeds after it.
  while (FChar != 0 && FChar != '\n') Step();
  while (FChar == '\n') Step();
  std::string out = "<br>\n<p align=\"left\" bgcolor=\"#F0F0F0\"><font face=\"Courier New\">\n";
  int k = 1;
  while (FChar != 0) {
    std::string line;
    while (FChar != 0 && FChar != '\n') {
      line += FChar;
      Step();
    }
    if (FChar == '\n') Step();
    // Any line that begins with three dashes closes the block, whatever follows them, and is not
    // shown itself. The blank lines after it are skipped.
    if (line.compare(0, 3, "---") == 0) {
      while (FChar == '\n') Step();
      return out + "</font></p><br>\n";
    }
    if (k > 1) out += "<br>";
    char number[16];
    std::snprintf(number, sizeof number, "<i>%03d </i>", k++);
    out += number;
    out += EscapeHtml(line);
    out += '\n';
  }
  // A block the text ends before its closing line is closed here.
  return out + "</font></p><br>\n";
}

// The terminator tells where the call stands: 0 in a paragraph, '\n' in a heading or list item, or
// the mark of the pair being read. A pair also ends at a line feed or at the end of the text, and
// since the caller writes the closing tag, an unclosed pair still gives balanced tags.
std::string TWikiRenderer::ParseInline(char terminator) {
  std::string out;
  // Every way out of the loop is a break, so that the decrement at the end runs; a return inside
  // the loop would leave the depth too high.
  ++FDepth;
  for (;;) {
    const char c = FChar;
    if (c == 0) break;
    if (c == '\n') {
      Step();
      // Paragraphs turn further line feeds into breaks here; after a heading or list item they are
      // left for ParseBlock to count.
      if (terminator != '\n') {
        while (FChar == '\n') {
          out += "<br>";
          Step();
        }
        out += '\n';
      }
      break;
    }
    if (const char* tag = PairTag(c)) {
      Step();
      // A single mark is plain text, as in "a/b"; the byte after it is looked at afresh by the
      // loop.
      if (FChar != c) {
        AppendHtmlEscaped(out, c);
        continue;
      }
      Step();
      // Tested before the depth limit, so that the deepest pair can still be closed. A doubled
      // mark of another kind opens a nested pair: "''a //b//''" gives bold text with "b" also in
      // italics.
      if (terminator == c) break;
      if (FDepth >= MaxDepth) {
        AppendHtmlEscaped(out, c);
        AppendHtmlEscaped(out, c);
        continue;
      }
      out += std::string("<") + tag + ">" + ParseInline(c) + "</" + tag + ">";
      continue;
    }
    if (c == '<') {
      Step();
      if (FChar != '<') {
        out += "&lt;";
        continue;
      }
      Step();
      out += "<font bgcolor=\"#C0C0C0\">";
      // Nothing but ">>" has a meaning in a grey run, not even a line feed. A lone ">" is written
      // as text together with the byte after it.
      while (FChar != 0) {
        if (FChar == '>') {
          Step();
          if (FChar == '>') {
            Step();
            break;
          }
          out += "&gt;";
          if (FChar != 0) {
            AppendHtmlEscaped(out, FChar);
            Step();
          }
          continue;
        }
        AppendHtmlEscaped(out, FChar);
        Step();
      }
      out += "</font>";
      continue;
    }
    if (c == '[') {
      Step();
      if (FChar == '[') {
        Step();
        out += ParseLink();
        continue;
      }
      std::string read = "[";
      bool image = true;
      // The bytes matched so far are kept in read, because they are already passed: "[imx" writes
      // "[im" as text and leaves "x" to the loop.
      for (const char expected : std::string("img[")) {
        if (FChar != expected) {
          image = false;
          break;
        }
        read += FChar;
        Step();
      }
      if (image)
        out += ParseImage();
      else
        out += EscapeHtml(read);
      continue;
    }
    if (c == '\\') {
      // The byte after a backslash is written as text even if it is a mark or a line feed; a
      // backslash at the very end writes nothing.
      Step();
      if (FChar != 0) {
        AppendHtmlEscaped(out, FChar);
        Step();
      }
      continue;
    }
    AppendHtmlEscaped(out, c);
    Step();
  }
  --FDepth;
  return out;
}

std::string TWikiRenderer::ParseLink() {
  std::string text, target;
  while (FChar != 0 && FChar != '|' && FChar != ']') {
    text += FChar;
    Step();
  }
  if (FChar == '|') {
    Step();
    while (FChar != 0 && FChar != ']') {
      target += FChar;
      Step();
    }
  }
  Step();
  Step();
  // "[[Home]]" has no target of its own and links to "Home".
  if (target.empty()) target = text;
  return "<a href=\"" + EscapeHtml(target) + "\">" + EscapeHtml(text) + "</a>";
}

std::string TWikiRenderer::ParseImage() {
  std::string name;
  while (FChar != 0 && FChar != ']') {
    name += FChar;
    Step();
  }
  Step();
  Step();
  if (name.empty()) return {};
  // Pictures come from the wiki folder only: an address or a path that leads outside
  // is shown as its text.
  if (name.find(':') == std::string::npos) {
    // Both paths are cleaned before they are compared, so a name with enough ".." parts no longer
    // begins with the folder. The slash after the folder matters too: without it, "/a/wiki2" would
    // pass as part of "/a/wiki".
    const QString folder = QDir::cleanPath(QString::fromUtf8(FFolder.data(), qsizetype(FFolder.size())));
    const QString path = QDir::cleanPath(folder + QLatin1Char('/') + QString::fromUtf8(name.data(), qsizetype(name.size())));
    if (!name.empty() && name[0] != '/' && name.find('\\') == std::string::npos && path.startsWith(folder + QLatin1Char('/')))
      return "<img src=\"file://" + EscapeHtml(path.toStdString()) + "\">";
  }
  return "[img[" + EscapeHtml(name) + "]]";
}
