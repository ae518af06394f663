#include "Base/MiniHtml.h"

#include "Core/Color.h"

#include <QRegularExpression>

namespace {

bool NamedColor(const QString& name, TColor& color) {
  const std::string text = name.toStdString();
  return IdentToColor(text, color) || WebColorNameToColor(text, color);
}

}  // namespace

QString MiniHtmlToRichText(const QString& html) {
  if (!html.contains(QStringLiteral("cl"), Qt::CaseInsensitive)) return html;
  // color= or bgcolor= with a colour name, quoted or not.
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
