// The reader of datagrams from a remote target: the report kind by the leading word,
// the trimmed text, the bound on what is shown, and the one-line log form.
#include "Blocks/BackdoorDatagram.h"

#include <gtest/gtest.h>

TEST(BackdoorDatagram, AnswersAreSortedByTheirLeadingWord) {
  struct TCase {
    QByteArray Bytes;
    int Kind;
    QString Text;
  } const cases[] = {
      {"true 42", 1, "42"},
      {"trueword", 1, "ord"},  // the fifth character is skipped whatever it is
      {"true", 1, ""},
      {"false  attempt to call a nil value \r\n", 3, "attempt to call a nil value"},
      {"TRUE 1", 0, "TRUE 1"},
      {"", 0, ""},
      {"hello!\n", 0, "hello!\n"},
      {QByteArray("true \xe4\x00x", 8), 1, QString::fromLatin1("\xe4") + QChar(0) + "x"},
  };
  for (const TCase& c : cases) {
    const TBackdoorReport report = Backdoor::ReadDatagram(c.Bytes);
    EXPECT_EQ(report.Kind, c.Kind) << c.Bytes.toStdString();
    EXPECT_EQ(report.Text, c.Text) << c.Bytes.toStdString();
  }
}

TEST(BackdoorDatagram, ALargeDatagramIsShownCutWithANote) {
  const QByteArray bytes = "true " + QByteArray(70000, 'x');
  const TBackdoorReport report = Backdoor::ReadDatagram(bytes);
  EXPECT_EQ(report.Kind, 1);
  EXPECT_LE(report.Text.size(), Backdoor::MaxShownCharacters + 40);
  EXPECT_TRUE(report.Text.endsWith(QStringLiteral("more bytes)"))) << report.Text.right(40).toStdString();
}

TEST(BackdoorDatagram, TheLogLineIsOneLine) {
  EXPECT_EQ(Backdoor::LogLine(QStringLiteral("a\nb\tc\rd") + QChar(1)), QStringLiteral("a b\\tc\\rd\\x01"));
}
