/*
 * Checks the helpers that cut, join and convert text. The splitting functions work in place: they
 * return the part before the separator and leave the part after it in the caller's variable, so
 * each test checks both. The others are checked by their result alone, with most cases at the
 * edges: empty text, a missing separator, zero bytes and stray carriage returns.
 */
#include "Core/Utils.h"

#include <QString>

#include <gtest/gtest.h>

#include <string>

TEST(SplitText, SplitAtCharCutsAtTheFirstOccurrence) {
  // Without a separator the whole text is the head and nothing remains, so "x." and "x" cannot be
  // told apart afterwards. Adjacent separators are not merged: "a..b" leaves ".b".
  struct {
    const char* Text;
    char Separator;
    const char* Head;
    const char* Rest;
  } const cases[] = {
      {"a.b.c", '.', "a", "b.c"}, {"abc", '.', "abc", ""}, {".x", '.', "", "x"},
      {"x.", '.', "x", ""},       {"", '.', "", ""},       {"a..b", '.', "a", ".b"},
  };
  for (const auto& c : cases) {
    std::string text = c.Text;
    EXPECT_EQ(SplitAtChar(text, c.Separator), c.Head) << c.Text;
    EXPECT_EQ(text, c.Rest) << c.Text;
  }
  // The length is given because construction from the literal alone would end at the zero byte.
  std::string zeros("a\0b", 3);
  EXPECT_EQ(SplitAtChar(zeros, '\0'), "a");
  EXPECT_EQ(zeros, "b");
}

TEST(SplitText, SplitAtWideCharOnWideText) {
  QString text = QStringLiteral("Grün/Blau/Gelb");
  EXPECT_EQ(SplitAtWideChar(text, u'/'), QStringLiteral("Grün"));
  EXPECT_EQ(text, QStringLiteral("Blau/Gelb"));
  QString single = QStringLiteral("Übung");
  EXPECT_EQ(SplitAtWideChar(single, u'/'), QStringLiteral("Übung"));
  EXPECT_TRUE(single.isEmpty());
}

TEST(SplitText, SplitAtTextWithLongSeparator) {
  // An empty separator needs its own rule: std::string::find reports it at position 0, which would
  // give an empty head and never shorten the text.
  struct {
    const char* Text;
    const char* Separator;
    const char* Head;
    const char* Rest;
  } const cases[] = {
      {"a::b::c", "::", "a", "b::c"},
      {"abc", "::", "abc", ""},
      {"::", "::", "", ""},
      {"a:b", "::", "a:b", ""},
      {"abc", "", "abc", ""},  // an empty separator never occurs
  };
  for (const auto& c : cases) {
    std::string text = c.Text;
    EXPECT_EQ(SplitAtText(text, c.Separator), c.Head) << c.Text << " at " << c.Separator;
    EXPECT_EQ(text, c.Rest) << c.Text << " at " << c.Separator;
  }
}

TEST(JoinText, SeparatorOnlyBetweenItems) {
  std::string text;
  AppendWithSeparator(text, "a", ", ");
  EXPECT_EQ(text, "a");
  AppendWithSeparator(text, "b", ", ");
  EXPECT_EQ(text, "a, b");
  // What decides is whether the text so far is empty, not the item, so an empty item still adds a
  // separator.
  AppendWithSeparator(text, "", ", ");
  EXPECT_EQ(text, "a, b, ");

  std::string front;
  PrependWithSeparator(front, "c", ";");
  EXPECT_EQ(front, "c");
  PrependWithSeparator(front, "b", ";");
  EXPECT_EQ(front, "b;c");
  PrependWithSeparator(front, "a", "--");
  EXPECT_EQ(front, "a--b;c");
}

TEST(BlockFileNames, ClassAndNameAroundTheFirstDashes) {
  // Later dashes belong to the second part, so "a--b--c" gives "a" and "b--c".
  struct {
    const char* Text;
    const char* Before;
    const char* After;
  } const cases[] = {
      {"Gain--gain1", "Gain", "gain1"}, {"abc", "abc", ""},   {"a--b--c", "a", "b--c"},
      {"--x", "", "x"},                 {"x--", "x", ""},     {"a-b", "a-b", ""},
      {"", "", ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(TextBeforeDashes(c.Text), c.Before) << c.Text;
    EXPECT_EQ(TextAfterDashes(c.Text), c.After) << c.Text;
  }
}

TEST(LineEnds, CRLFToLFKeepsLoneCarriageReturns) {
  // Only the one carriage return right before a line feed goes, so "\r\r\n" becomes "\r\n"; a
  // second pass would change it again.
  struct {
    const char* Text;
    const char* Expected;
  } const cases[] = {
      {"a\r\nb", "a\nb"}, {"a\rb", "a\rb"}, {"\r\r\n", "\r\n"}, {"a\r", "a\r"},
      {"\n\r", "\n\r"},   {"\r\n\r\n", "\n\n"}, {"", ""}, {"\r\n", "\n"}, {"x\r\r\ny\r", "x\r\ny\r"},
  };
  for (const auto& c : cases) EXPECT_EQ(CRLFToLF(c.Text), c.Expected);
}

TEST(LineEnds, LFToCRLFPutsACarriageReturnBeforeEveryLineFeedAndReadsBack) {
  // An existing "\r\n" gets another carriage return, so text must not be converted twice. The
  // fields are std::string to hold the zero bytes, with lengths 5 and 6 for the one added
  // character.
  struct {
    std::string Text;
    std::string Expected;
  } const cases[] = {
      {"", ""},           {"a", "a"},           {"\n", "\r\n"},           {"a\nb", "a\r\nb"},
      {"a\n", "a\r\n"},    {"\n\n", "\r\n\r\n"},   {"a\r\nb", "a\r\r\nb"},  {"\r", "\r"},
      {std::string("a\0\nb\0", 5), std::string("a\0\r\nb\0", 6)},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(LFToCRLF(c.Text), c.Expected);
    if (c.Text.find('\r') == std::string::npos) {
      EXPECT_EQ(CRLFToLF(LFToCRLF(c.Text)), c.Text);
    }
  }
}

TEST(Paths, SlashesToBackslashes) {
  EXPECT_EQ(SlashesToBackslashes(QStringLiteral("Common/filter/a.lua")), QStringLiteral("Common\\filter\\a.lua"));
  EXPECT_EQ(SlashesToBackslashes(QStringLiteral("a\\b")), QStringLiteral("a\\b"));
}

TEST(DebugOutput, WritesTheTextUnchanged) {
  // Capturing must start before the first output. The expected bytes show that no line end is
  // added and that wide text is written as UTF-8, µ being C2 B5.
  testing::internal::CaptureStderr();
  DebugOutput(std::string_view("narrow\r\n"));
  DebugOutput(QStringLiteral("wide µ"));
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "narrow\r\nwide \xC2\xB5");
}
