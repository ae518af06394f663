#pragma once
// The reader of the datagrams a remote target sends to the test bench's command
// channel. A datagram is outside input: it is only sorted and shown, never run. Its
// bytes become text one character per byte (Latin-1); "true" and "false" answers are
// recognised by their leading word, everything else is shown whole. The shown text is
// bounded, so a large datagram cannot flood the log.

#include <QByteArray>
#include <QString>

struct TBackdoorReport {
  int Kind = 0;  // 0 other, 1 "true" answer, 3 "false" answer
  QString Text;
};

namespace Backdoor {

// The most characters a report shows of one datagram; longer texts are cut and end in
// a note of how much was left out.
constexpr qsizetype MaxShownCharacters = 4096;

// Sorts a received datagram: "true" + any one character + text gives kind 1 with the
// trimmed text, "false" + any one character + text kind 3, anything else kind 0 with
// the whole text.
TBackdoorReport ReadDatagram(const QByteArray& bytes);

// The text as one log line: line feeds become blanks, tabs "\t", carriage returns
// "\r", other control characters "\xHH".
QString LogLine(const QString& text);

}  // namespace Backdoor
