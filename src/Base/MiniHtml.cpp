#include "Base/MiniHtml.h"

#include "Core/Color.h"

#include <QRegularExpression>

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

// The bgcolor of a <font> or <p> tag, which Qt's rich text ignores there, as the tag's
// CSS background (added to a style attribute of the tag where it has one).
QString ConvertBackgrounds(const QString& html) {
  if (!html.contains(QStringLiteral("bgcolor"), Qt::CaseInsensitive)) return html;
  static const QRegularExpression tag(QStringLiteral("<(?:font|p)(\\s[^>]*)>"),
                                      QRegularExpression::CaseInsensitiveOption);
  static const QRegularExpression background(
      QStringLiteral("\\s+bgcolor\\s*=\\s*(?:\"([^\"]*)\"|'([^']*)'|([^\\s>\"']+))"),
      QRegularExpression::CaseInsensitiveOption);
  static const QRegularExpression style(QStringLiteral("\\bstyle\\s*=\\s*(\"|')"),
                                        QRegularExpression::CaseInsensitiveOption);
  QString out;
  qsizetype from = 0;
  auto it = tag.globalMatch(html);
  while (it.hasNext()) {
    const QRegularExpressionMatch m = it.next();
    QString attributes = m.captured(1);
    const QRegularExpressionMatch b = background.match(attributes);
    if (!b.hasMatch()) continue;
    QString value = b.captured(1) + b.captured(2) + b.captured(3);
    value.remove(QLatin1Char(';'));
    value.remove(QLatin1Char('"'));
    attributes.remove(b.capturedStart(), b.capturedLength());
    const QString css = QStringLiteral("background-color:%1;").arg(value);
    const QRegularExpressionMatch s = style.match(attributes);
    if (s.hasMatch())
      attributes.insert(s.capturedEnd(), css);
    else
      attributes += QStringLiteral(" style=\"%1\"").arg(css);
    out += html.mid(from, m.capturedStart(1) - from) + attributes;
    from = m.capturedEnd(1);
  }
  out += html.mid(from);
  return out;
}

}  // namespace

QString MiniHtmlToRichText(const QString& html) { return ConvertBackgrounds(ConvertColourNames(html)); }
