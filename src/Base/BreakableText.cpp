#include "Base/BreakableText.h"

namespace BreakableText {

namespace {

const QChar Break(0x200B);

bool Separator(QChar c) {
  switch (c.unicode()) {
    case '/': case '\\': case '_': case '-': case '.': case ',': case ':': case ';': case '=': case '&':
      return true;
    default:
      return false;
  }
}

}  // namespace

QString Of(const QString& text, bool html) {
  QString result;
  result.reserve(text.size() + text.size() / 8);
  int word = 0;  // characters of the word so far
  int run = 0;   // characters since the last place a line may break
  for (qsizetype i = 0; i < text.size(); ++i) {
    const QChar c = text[i];
    if (html && c == QLatin1Char('<')) {
      // A tag goes through whole; a tag ends no word (<b>, <i> inside a path).
      const qsizetype end = text.indexOf(QLatin1Char('>'), i);
      if (end < 0) {
        result += text.mid(i);
        break;
      }
      result += text.mid(i, end - i + 1);
      i = end;
      continue;
    }
    if (c.isSpace() || c == Break) {
      word = run = 0;
      result += c;
      continue;
    }
    if (html && c == QLatin1Char('&')) {
      // An entity is one character of the text.
      const qsizetype end = text.indexOf(QLatin1Char(';'), i);
      if (end > i && end - i <= 10) {
        result += text.mid(i, end - i + 1);
        i = end;
        ++word;
        ++run;
        continue;
      }
    }
    if (run >= MaxRun) {
      result += Break;
      run = 0;
    }
    result += c;
    ++word;
    ++run;
    if (Separator(c) && word >= MaxRun / 2 && i + 1 < text.size() && !text[i + 1].isSpace()) {
      result += Break;
      run = 0;
    }
  }
  return result;
}

}  // namespace BreakableText
