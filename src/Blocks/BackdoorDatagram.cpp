/*
 * Sorts the bytes of a received datagram by their leading word into a report with bounded text,
 * and separately turns text into a single printable log line. The functions share no state, and
 * ReadDatagram leaves control characters inside the text for LogLine to escape.
 */
#include "Blocks/BackdoorDatagram.h"

#include <algorithm>

namespace {

QString TrimmedLatin1(const QString& text) {
  qsizetype b = 0, e = text.size();
  while (b < e && text[b].unicode() <= 32) ++b;
  while (e > b && text[e - 1].unicode() <= 32) --e;
  return text.mid(b, e - b);
}

QString Bounded(const QString& text, qsizetype more) {
  // Text trimmed to below the limit still gets the note when bytes were left unread.
  if (text.size() <= Backdoor::MaxShownCharacters && more == 0) return text;
  const qsizetype cut = text.size() > Backdoor::MaxShownCharacters ? text.size() - Backdoor::MaxShownCharacters : 0;
  return text.left(Backdoor::MaxShownCharacters) + QStringLiteral(" ... (%1 more bytes)").arg(cut + more);
}

}  // namespace

TBackdoorReport Backdoor::ReadDatagram(const QByteArray& bytes) {
  // Only as much as can be shown is turned into text.
  const qsizetype taken = std::min<qsizetype>(bytes.size(), MaxShownCharacters + 8);
  const QString text = QString::fromLatin1(bytes.constData(), taken);
  // For 5000 bytes starting with "true", 4104 are taken and 896 remain; with nothing to trim, 4099
  // characters follow the prefix, 3 are cut, and the note says 899.
  const qsizetype more = bytes.size() - taken;
  TBackdoorReport report;
  if (text.startsWith(QLatin1String("true"))) {
    // A bare "true" gives empty text, since mid past the end returns nothing.
    report.Kind = 1;
    report.Text = Bounded(TrimmedLatin1(text.mid(5)), more);
  } else if (text.startsWith(QLatin1String("false"))) {
    report.Kind = 3;
    report.Text = Bounded(TrimmedLatin1(text.mid(6)), more);
  } else {
    report.Kind = 0;
    report.Text = Bounded(text, more);
  }
  return report;
}

QString Backdoor::LogLine(const QString& text) {
  QString line;
  line.reserve(text.size());
  for (const QChar c : text) {
    const char16_t u = c.unicode();
    // The named controls come before the range test, which would catch them too; 27 becomes
    // "\x1B".
    if (u == '\n')
      line += QLatin1Char(' ');
    else if (u == '\t')
      line += QLatin1String("\\t");
    else if (u == '\r')
      line += QLatin1String("\\r");
    else if (u < 32 || u == 127)
      line += QLatin1String("\\x") + QString::number(int(u), 16).rightJustified(2, QLatin1Char('0')).toUpper();
    else
      line += c;
  }
  return line;
}
