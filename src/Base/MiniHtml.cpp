#include "Base/MiniHtml.h"

#include "Core/Color.h"

#include <QColor>
#include <QRegularExpression>

#include <vector>

namespace {

bool NamedColor(const QString& name, TColor& color) {
  const std::string text = name.toStdString();
  return IdentToColor(text, color) || WebColorNameToColor(text, color);
}

// color= or bgcolor= with a colour name, quoted or not, as "#RRGGBB".
QString ConvertColourNames(const QString& html) {
  if (!html.contains(QStringLiteral("cl"), Qt::CaseInsensitive)) return html;
  static const QRegularExpression attribute(QStringLiteral("\\b((?:bg)?color\\s*=\\s*)(\"|')?(cl[A-Za-z]+)\\2?"),
                                            QRegularExpression::CaseInsensitiveOption);
  QString out;
  qsizetype from = 0;
  auto it = attribute.globalMatch(html);
  while (it.hasNext()) {
    const QRegularExpressionMatch m = it.next();
    TColor color;
    if (!NamedColor(m.captured(3), color)) continue;
    const TColor rgb = ColorToRGB(color);
    if (rgb == clNone || rgb == clDefault) continue;
    out += html.mid(from, m.capturedStart() - from);
    out += m.captured(1) + QString::asprintf("\"#%02X%02X%02X\"", ColorRed(rgb), ColorGreen(rgb), ColorBlue(rgb));
    from = m.capturedEnd();
  }
  out += html.mid(from);
  return out;
}

// The "#RRGGBB" of a background value: a colour name of the program ("clYellow",
// "clWebOrange"; ConvertColourNames has written those as "#RRGGBB" already), a web name
// Qt knows ("yellow") or hex digits ("#FF0", "#FFFF00"). Empty for anything else, and for
// a colour one could see through: such a value paints no background.
QString BackgroundColour(const QString& value) {
  const QString text = value.trimmed();
  QColor colour;
  TColor named;
  if (text.startsWith(QLatin1String("cl"), Qt::CaseInsensitive) && NamedColor(text, named)) {
    const TColor rgb = ColorToRGB(named);
    if (rgb == clNone || rgb == clDefault) return QString();
    colour = QColor(ColorRed(rgb), ColorGreen(rgb), ColorBlue(rgb));
  } else {
    colour = QColor::fromString(text);
  }
  if (!colour.isValid() || colour.alpha() != 255) return QString();
  return QString::asprintf("#%02X%02X%02X", colour.red(), colour.green(), colour.blue());
}

// Whether a tag starts a new line, after which Qt's rich text drops a leading blank.
bool StartsALine(const QString& html, qsizetype tagStart) {
  static const QRegularExpression lineTag(QStringLiteral("</?(br|p|div|li|ul|ol|tr|td|th|table|h[1-6]|hr)\\b"),
                                          QRegularExpression::CaseInsensitiveOption);
  return lineTag.match(html, tagStart, QRegularExpression::NormalMatch, QRegularExpression::AnchorAtOffsetMatchOption)
      .hasMatch();
}

// A piece of the text, in a painted run (painted) with the blanks that Qt's rich text
// would drop as non-breaking spaces; elsewhere unchanged. Qt drops a blank that follows
// a blank (across tags) or starts a line, and a text of blanks alone between tags; a
// non-breaking space it neither drops nor lets a blank after it drop. So every blank of
// a piece whose text is blanks alone (a colour swatch "<font bgcolor=..>  </font>") is
// kept, elsewhere each blank that Qt would drop ("a&nbsp; b" for three); the other
// blanks stay places where a line may break, and a long run on a background wraps as the
// same text without one. afterBlank carries from piece to piece: whether the text so far
// ends where Qt drops a blank.
QString KeepBlanks(const QString& html, bool painted, bool& afterBlank) {
  bool onlyBlanks = true;
  bool inTag = false;
  for (const QChar c : html) {
    if (c == QLatin1Char('<')) inTag = true;
    if (!inTag && c != QLatin1Char(' ')) {
      onlyBlanks = false;
      break;
    }
    if (c == QLatin1Char('>')) inTag = false;
  }
  QString out;
  out.reserve(html.size());
  inTag = false;
  for (qsizetype i = 0; i < html.size(); ++i) {
    const QChar c = html[i];
    if (c == QLatin1Char('<')) {
      inTag = true;
      if (StartsALine(html, i)) afterBlank = true;
    }
    if (inTag) {
      out += c;
      if (c == QLatin1Char('>')) inTag = false;
      continue;
    }
    if (painted && c == QLatin1Char(' ') && (onlyBlanks || afterBlank)) {
      // Kept; a blank after it is kept too.
      out += QStringLiteral("&nbsp;");
      afterBlank = false;
      continue;
    }
    out += c;
    afterBlank = c == QLatin1Char(' ') || c == QLatin1Char('\t') || c == QLatin1Char('\n') || c == QLatin1Char('\r') ||
                 c == QLatin1Char('\f');
  }
  return out;
}

// The bgcolor of a <font> or <p> tag, which Qt's rich text ignores there, as the tag's
// CSS background (added to a style attribute of the tag where it has one), and the blanks
// inside a font run with a background kept where they would vanish (KeepBlanks). A value
// that is no colour is left out: the tag loses the attribute and keeps the background of
// its surroundings.
QString ConvertBackgrounds(const QString& html) {
  if (!html.contains(QStringLiteral("bgcolor"), Qt::CaseInsensitive)) return html;
  static const QRegularExpression tag(QStringLiteral("<(/?)(font|p)(\\s[^>]*)?>"),
                                      QRegularExpression::CaseInsensitiveOption);
  static const QRegularExpression background(
      QStringLiteral("\\s+bgcolor\\s*=\\s*(?:\"([^\"]*)\"|'([^']*)'|([^\\s>\"']+))"),
      QRegularExpression::CaseInsensitiveOption);
  static const QRegularExpression style(QStringLiteral("\\bstyle\\s*=\\s*(\"|')"),
                                        QRegularExpression::CaseInsensitiveOption);
  QString out;
  qsizetype from = 0;
  // The font tags open at this point, each true where it paints a background, and how
  // many of them do.
  std::vector<bool> fonts;
  std::size_t painted = 0;
  // A blank at the very start is dropped.
  bool afterBlank = true;
  const auto text = [&](qsizetype to) { out += KeepBlanks(html.mid(from, to - from), painted > 0, afterBlank); };
  const auto open = [&](bool paints) {
    fonts.push_back(paints);
    if (paints) ++painted;
  };
  auto it = tag.globalMatch(html);
  while (it.hasNext()) {
    const QRegularExpressionMatch m = it.next();
    const bool font = m.captured(2).compare(QLatin1String("font"), Qt::CaseInsensitive) == 0;
    if (!m.captured(1).isEmpty()) {
      // A closing tag: the font run it ends no longer counts.
      if (font && !fonts.empty()) {
        text(m.capturedEnd());
        from = m.capturedEnd();
        if (fonts.back()) --painted;
        fonts.pop_back();
      }
      continue;
    }
    QString attributes = m.captured(3);
    const QRegularExpressionMatch b = background.match(attributes);
    if (!b.hasMatch()) {
      if (font) {
        text(m.capturedEnd());
        from = m.capturedEnd();
        open(false);
      }
      continue;
    }
    const QString colour = BackgroundColour(b.captured(1) + b.captured(2) + b.captured(3));
    attributes.remove(b.capturedStart(), b.capturedLength());
    if (!colour.isEmpty()) {
      const QString css = QStringLiteral("background-color:%1;").arg(colour);
      const QRegularExpressionMatch s = style.match(attributes);
      if (s.hasMatch())
        attributes.insert(s.capturedEnd(), css);
      else
        attributes += QStringLiteral(" style=\"%1\"").arg(css);
    }
    text(m.capturedStart(3));
    out += attributes + QLatin1Char('>');
    from = m.capturedEnd();
    if (font) open(!colour.isEmpty());
  }
  text(html.size());
  return out;
}

}  // namespace

QString MiniHtmlToRichText(const QString& html) { return ConvertBackgrounds(ConvertColourNames(html)); }
