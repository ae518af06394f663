#include "Base/BreakableText.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QLabel>
#include <QMimeData>
#include <QVariant>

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

// The label's properties: the text given (without break points) and the text shown.
const char* const GivenProperty = "velaBreakableGiven";
const char* const ShownProperty = "velaBreakableShown";

// Whether the program holds the clipboard's mode now, so that its text is one of the
// program's own and reading it asks no other program. A platform without other
// programs (the offscreen one of tests and headless runs) says it holds no mode; there
// every text is the program's.
bool Holds(const QClipboard& clipboard, QClipboard::Mode mode) {
  const QString platform = QGuiApplication::platformName();
  if (platform == QLatin1String("offscreen") || platform == QLatin1String("minimal")) return true;
  return mode == QClipboard::Selection ? clipboard.ownsSelection() : clipboard.ownsClipboard();
}

// The label's selection as the clipboard gets it: the plain text of the selected
// fragment, whose paragraph and line breaks are line feeds and whose non-breaking
// spaces are blanks.
QString CopiedSelection(const QLabel& label) {
  QString text = label.selectedText();
  for (QChar& c : text) {
    switch (c.unicode()) {
      case 0x2029: case 0x2028: case 0xFDD0: case 0xFDD1:
        c = QLatin1Char('\n');
        break;
      case 0x00A0:
        c = QLatin1Char(' ');
        break;
      default:
        break;
    }
  }
  return text;
}

// After the label's selection went to the clipboard or the X11 selection: the same
// without the break points. Only a text that is this label's selection is touched.
void CleanCopy(const QLabel& label, QClipboard::Mode mode) {
  if (mode != QClipboard::Clipboard && mode != QClipboard::Selection) return;
  if (!label.hasSelectedText()) return;
  QClipboard* clipboard = QGuiApplication::clipboard();
  if (!Holds(*clipboard, mode)) return;
  const QMimeData* data = clipboard->mimeData(mode);
  if (!data || !data->hasText()) return;
  const QString text = data->text();
  if (!text.contains(Break) || text != CopiedSelection(label)) return;
  auto* clean = new QMimeData;
  clean->setText(QString(text).remove(Break));
  if (data->hasHtml()) clean->setHtml(data->html().remove(Break));
  clipboard->setMimeData(clean, mode);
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

void SetLabelText(QLabel& label, const QString& text, bool html) {
  const QString shown = Of(text, html);
  if (!label.property(GivenProperty).isValid()) {
    // The clipboard tells of each new text, whoever put it there; the connection goes
    // with the label.
    QObject::connect(QGuiApplication::clipboard(), &QClipboard::changed, &label,
                     [&label](QClipboard::Mode mode) { CleanCopy(label, mode); });
  }
  label.setProperty(GivenProperty, text);
  label.setProperty(ShownProperty, shown);
  label.setText(shown);
}

QString LabelText(const QLabel& label) {
  const QVariant shown = label.property(ShownProperty);
  if (shown.isValid() && shown.toString() == label.text()) return label.property(GivenProperty).toString();
  return QString(label.text()).remove(Break);
}

}  // namespace BreakableText
