/*
 * Rewrites mini-HTML in three passes, each working on the whole text the one before returned:
 * colour names and the like first, then font and p tags into CSS, then ind tags into indented
 * blocks or table cells. The second pass splits the attributes of each tag into a style string and
 * a remainder. No state is kept between calls.
 */
#include "Tools/ToolsHtml.h"

#include "Base/MiniHtml.h"

#include <QRegularExpression>

namespace {

// Returns the CSS; what has no CSS form goes to rest, with a leading space so that it can follow
// the tag name. Thus color=red size=14 align=center returns color:red;font-size:14px; and leaves
// align in rest.
QString Attributes(const QString& attributes, QString& rest) {
  static const QRegularExpression pattern(QStringLiteral("(\\w+)\\s*=\\s*(?:\"([^\"]*)\"|'([^']*)'|([^\\s>]+))"));
  QString style;
  rest.clear();
  auto it = pattern.globalMatch(attributes);
  while (it.hasNext()) {
    const auto m = it.next();
    const QString name = m.captured(1).toLower();
    // Only one of the three value forms can match, so the other two captures are empty.
    QString value = m.captured(2) + m.captured(3) + m.captured(4);
    if (name == QLatin1String("style")) {
      // CSS of its own (MiniHtmlToRichText writes backgrounds so) goes on as it is.
      value.remove(QLatin1Char('"'));
      style += value.endsWith(QLatin1Char(';')) || value.isEmpty() ? value : value + QLatin1Char(';');
      continue;
    }
    // A semicolon would end the CSS declaration early and a double quote would end the attribute.
    value.remove(QLatin1Char(';'));
    value.remove(QLatin1Char('"'));
    if (name == QLatin1String("color"))
      style += QStringLiteral("color:%1;").arg(value);
    else if (name == QLatin1String("bgcolor"))
      style += QStringLiteral("background-color:%1;").arg(value);
    else if (name == QLatin1String("size"))
      style += QStringLiteral("font-size:%1px;").arg(value.toInt() > 0 ? value.toInt() : 12);
    else if (name == QLatin1String("face"))
      style += QStringLiteral("font-family:'%1';").arg(value.remove(QLatin1Char('\'')));
    else
      rest += QStringLiteral(" %1=\"%2\"").arg(name, value);
  }
  return style;
}

QString ConvertFonts(const QString& html) {
  static const QRegularExpression font(QStringLiteral("<(font|p)(\\s[^>]*)?>"), QRegularExpression::CaseInsensitiveOption);
  static const QRegularExpression close(QStringLiteral("</font\\s*>"), QRegularExpression::CaseInsensitiveOption);
  QString out;
  qsizetype from = 0;
  auto it = font.globalMatch(html);
  while (it.hasNext()) {
    const auto m = it.next();
    out += html.mid(from, m.capturedStart() - from);
    QString rest;
    const QString style = Attributes(m.captured(2), rest);
    if (m.captured(1).toLower() == QLatin1String("font"))
      out += QStringLiteral("<span style=\"%1\">").arg(style);
    else
      out += QStringLiteral("<p%1 style=\"margin:0;%2\">").arg(rest, style);
    from = m.capturedEnd();
  }
  out += html.mid(from);
  out.replace(close, QStringLiteral("</span>"));
  return out;
}

// Converts the first tag and calls itself on the text after it, so several tags and lines are
// handled.
QString ConvertInd(const QString& html) {
  static const QRegularExpression ind(QStringLiteral("<ind\\s+x\\s*=\\s*\"?(\\d+)\"?\\s*>"),
                                      QRegularExpression::CaseInsensitiveOption);
  const auto m = ind.match(html);
  if (!m.hasMatch()) return html;
  // A number too long for an int reads as 0.
  const int x = std::min(m.captured(1).toInt(), 4000);
  // With no line break before the tag, lastIndexOf gives -1 and the line starts at 0.
  const qsizetype lineStart = html.lastIndexOf(QLatin1Char('\n'), m.capturedStart()) + 1;
  const QString head = html.left(lineStart);
  const QString before = html.mid(lineStart, m.capturedStart() - lineStart);
  QString after = html.mid(m.capturedEnd());
  if (before.trimmed().isEmpty()) {
    const qsizetype br = after.indexOf(QStringLiteral("<br>"), 0, Qt::CaseInsensitive);
    const QString run = br < 0 ? after : after.left(br);
    const QString tail = br < 0 ? QString() : after.mid(br + 4);
    return head + QStringLiteral("<div style=\"margin-left:%1px\">").arg(x) + run + QStringLiteral("</div>") +
           ConvertInd(tail);
  }
  const qsizetype end = after.indexOf(QLatin1Char('\n'));
  const QString cell = end < 0 ? after : after.left(end);
  // The tail keeps its line break, which marks the line start for the next call.
  const QString tail = end < 0 ? QString() : after.mid(end);
  return head + QStringLiteral("<table cellspacing=\"0\" cellpadding=\"0\"><tr><td width=\"%1\">").arg(x) + before +
         QStringLiteral("</td><td>") + ConvertInd(cell) + QStringLiteral("</td></tr></table>") + ConvertInd(tail);
}

}  // namespace

QString ToolsHtmlToRichText(const QString& html) { return ConvertInd(ConvertFonts(MiniHtmlToRichText(html))); }
