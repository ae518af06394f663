// Display formulas, hints, slider formulas and the format snippets file, and the text a
// status-code window forwards.
#include "Targets/StatusCodeFormula.h"

#include "Core/Utils.h"
#include "Lua/LuaError.h"

#include <QtCore/QTemporaryDir>

#include <gtest/gtest.h>

namespace {

// Evaluates small Lua expressions and function bodies over a status value and checks the text,
// picture, colour and error flag that come back. The formula sees the value as a and its kind as
// t, and failures come back as text beginning with "Error " instead of an exception. Snippet files
// are Lua as well, but there an error is thrown. The short helpers here build values of one kind
// each for the tables of cases.
TStatusValue Int(int i) { return TStatusValue(int32_t(i)); }
TStatusValue Bool(bool b) {
  TStatusValue v;
  v.SetBool(b);
  return v;
}
TStatusValue Float(double x) {
  TStatusValue v;
  v.SetFloat(x);
  return v;
}
TStatusValue Pair(double a, double b) {
  TStatusValue v;
  v.SetPair(a, b);
  return v;
}

TEST(StatusCodeFormula, FormulasTurnValuesIntoTextInNavy) {
  struct TCase {
    const char* Format;
    TStatusValue Value;
    const char* Text;
    // Taken from the formula's second result n as 3 + 2 * n, plus 1 if the value is true; -1
    // without a second result. For n = 2 and false that is 3 + 4 + 0 = 7.
    int Picture;
  };
  // A pair reaches the formula as a table, hence a[2], and its kind t is 4. The mask case gives
  // 0x1234 & 0xF0 = 0x30, which is 48.
  const TCase cases[] = {
      {"a * 0.1", Int(123), "12.3", -1},
      {"string.format(\"%.1f\", a)", Float(2.25), "2.2", -1},  // float 2.25 rounds to even
      {"string.format(\"%.1f\", a)", Float(3.14159), "3.1", -1},
      {"a and \"on\" or \"off\"", Bool(true), "on", -1},
      {"a, 1", Bool(true), "", 6},   // a boolean does not convert to text; 3 + 2 x 1 + 1
      {"\"x\", 2", Bool(false), "x", 7},
      {"\"k\" .. t", Pair(1, 2), "k4", -1},  // t is the kind
      {"bit32.band(a, 0xF0)", Int(0x1234), "48", -1},
      {"a[2]", Pair(1.5, 2.5), "2.5", -1},
      {"nil", Int(1), "", -1},
  };
  for (const TCase& c : cases) {
    const TStatusFormatResult result = EvaluateStatusFormat(c.Format, c.Value);
    EXPECT_EQ(result.Text, c.Text) << c.Format;
    EXPECT_EQ(result.Picture, c.Picture) << c.Format;
    // Colours hold blue in the high byte and red in the low one: 0x800000 is navy, and the
    // 0x0000FF of failures is red.
    EXPECT_EQ(result.Colour, 0x800000u) << c.Format;
    EXPECT_FALSE(result.Error) << c.Format;
  }
}

TEST(StatusCodeFormula, AnEmptyFormatShowsTheValuesOwnTextInBlack) {
  const TStatusFormatResult result = EvaluateStatusFormat("", Pair(1.5, 2));
  EXPECT_EQ(result.Text, "1.500 2.000");
  EXPECT_EQ(result.Colour, 0u);
}

TEST(StatusCodeFormula, FailingFormulasShowErrorAndTheMessageInRed) {
  // Besides runtime and syntax errors the list holds calls such as tostring(a) and load, which
  // succeed in a full Lua: formulas run without these functions.
  const char* const failing[] = {"a * 0.1", "a +", "error('broken')", "tostring(a)", "pairs({})",
                                 "io.open('x')", "os.execute('true')", "require('os')", "load('return 1')()"};
  for (const char* format : failing) {
    const TStatusFormatResult result = EvaluateStatusFormat(format, Pair(1, 2));
    EXPECT_TRUE(result.Error) << format;
    EXPECT_EQ(result.Colour, 0x0000FFu) << format;
    // rfind with position 0 matches at the start only, so this tests for a prefix.
    EXPECT_EQ(result.Text.rfind("Error ", 0), 0u) << format << ": " << result.Text;
  }
  EXPECT_NE(EvaluateStatusFormat("a * 0.1", Pair(1, 2)).Text.find("arithmetic"), std::string::npos);
}

TEST(StatusCodeFormula, AFormulaThatDoesNotEndOrEatsMemoryIsStopped) {
  // Guards the limits of formula states: the window's refresh never hangs on a formula.
  const TStatusFormatResult loop = EvaluateStatusFormat("(function() while true do end end)()", Int(1));
  EXPECT_TRUE(loop.Error);
  // One library call asks for 1 GiB without looping in Lua, so this case is about the memory limit
  // and not the running time.
  const TStatusFormatResult memory = EvaluateStatusFormat("string.rep('x', 1 << 30)", Int(1));
  EXPECT_TRUE(memory.Error);
}

TEST(StatusCodeFormula, HintsAreFunctionBodiesOfTheValue) {
  // Starts as true, so the first check shows that a successful call clears the flag.
  bool error = true;
  EXPECT_EQ(EvaluateStatusHint("return '<b>' .. a .. '</b>'", Int(5), error), "<b>5</b>");
  EXPECT_FALSE(error);
  EXPECT_EQ(EvaluateStatusHint("", Int(5), error), "");
  EXPECT_FALSE(error);
  // The hint is kept escaped: "\n" in the settings is a line break in the body.
  EXPECT_EQ(EvaluateStatusHint("local x = a * 2\\nreturn x", Int(4), error), "8");
  EXPECT_FALSE(error);
  // Hints lack even os.time, which snippet files may use.
  const std::string failed = EvaluateStatusHint("return os.time()", Int(1), error);
  EXPECT_TRUE(error);
  EXPECT_EQ(failed.rfind("Error ", 0), 0u);
}

TEST(StatusCodeFormula, SliderFormulasShowTheValueOrTheError) {
  // The product is a Lua float and so keeps its ".0". An empty formula gives the value's own text.
  EXPECT_EQ(EvaluateSliderFormat("a * 100", Float(0.25)), "25.0");
  EXPECT_EQ(EvaluateSliderFormat("", Int(7)), "7");
  // There is no error flag here; a failure shows only in the returned text.
  EXPECT_EQ(EvaluateSliderFormat("a..", Int(7)).rfind("Error ", 0), 0u);
}

TEST(StatusCodeFormula, SnippetsGiveGroupsOfFirstLines) {
  QTemporaryDir dir;
  const QString file = dir.filePath(QStringLiteral("FormatSnippets.lua"));
  // The C++ text \\n reaches Lua as \n, so the second entry has two lines and only "two" is kept.
  // A function entry is called and its result becomes the entry.
  ASSERT_TRUE(WriteTextFile(file, "return { Scale = { 'a * 0.1', 'two\\nlines', function() return 'made' end },"
                                  " Marks = { 'A&B' } }"));
  const std::vector<TFormatSnippetGroup> groups = LoadFormatSnippets(file);
  ASSERT_EQ(groups.size(), 2u);
  // Lua does not fix the order in which a table is traversed, so the group is found by its
  // caption.
  const TFormatSnippetGroup& scale = groups[0].Caption == QLatin1String("Scale") ? groups[0] : groups[1];
  EXPECT_EQ(scale.Entries, (QStringList{QStringLiteral("a * 0.1"), QStringLiteral("two"), QStringLiteral("made")}));
  // Every & goes, and the blanks at both ends go too: " A&B & " becomes "AB".
  EXPECT_EQ(SnippetToFormat(QStringLiteral(" A&B & ")), "AB");
}

TEST(StatusCodeFormula, SnippetFilesThatAreMissingOrFailGiveNothingOrTheLuaError) {
  QTemporaryDir dir;
  EXPECT_TRUE(LoadFormatSnippets(dir.filePath(QStringLiteral("missing.lua"))).empty());
  const QString notTable = dir.filePath(QStringLiteral("n.lua"));
  ASSERT_TRUE(WriteTextFile(notTable, "return 1"));
  EXPECT_TRUE(LoadFormatSnippets(notTable).empty());
  const QString failing = dir.filePath(QStringLiteral("f.lua"));
  ASSERT_TRUE(WriteTextFile(failing, "return { G = { function() error('bad entry') end } }"));
  // An error inside an entry's function passes through to the caller; it does not merely drop the
  // entry.
  EXPECT_THROW(LoadFormatSnippets(failing), TLuaError);
  // A snippet file starts no programs: os keeps only its time functions.
  const QString os = dir.filePath(QStringLiteral("o.lua"));
  // tostring exists here, unlike in formulas, and turns the absent functions into the text "nil".
  ASSERT_TRUE(WriteTextFile(os, "return { G = { tostring(os.execute), tostring(io) } }"));
  const std::vector<TFormatSnippetGroup> groups = LoadFormatSnippets(os);
  ASSERT_EQ(groups.size(), 1u);
  EXPECT_EQ(groups[0].Entries, (QStringList{QStringLiteral("nil"), QStringLiteral("nil")}));
}

TEST(StatusCodeFormula, TheShippedSnippetsFileLoads) {
  const std::vector<TFormatSnippetGroup> groups =
      LoadFormatSnippets(QStringLiteral(VELA_SOURCE_DIR "/resources/Misc/FormatSnippets.lua"));
  ASSERT_FALSE(groups.empty());
  for (const TFormatSnippetGroup& group : groups)
    for (const QString& entry : group.Entries) {
      const TStatusFormatResult result = EvaluateStatusFormat(SnippetToFormat(entry), Int(3));
      // Every snippet compiles; some need a pair or a boolean to run.
      EXPECT_EQ(result.Text.find("unexpected symbol"), std::string::npos) << entry.toStdString();
    }
}

TEST(StatusCodeFormula, ForwardedTextsJoinIndexAndValueText) {
  std::vector<TStatusCode> codes{TStatusCode(3, Float(1.5)), TStatusCode(7, Bool(true))};
  EXPECT_EQ(StatusCodeForwardText(codes), "3=1.500,7=true");
  EXPECT_EQ(StatusCodeForwardText({}), "");
  // 605 % 600 gives 5. A pair is joined by a blank as in its display text, not by the colon of
  // datagrams and parameter files.
  EXPECT_EQ(StatusCodeForwardText({TStatusCode(605, Pair(1, 2))}), "5=1.000 2.000");
}

}  // namespace
