/*
 * Checks the conversions between plain text and Lua source: names, escapes, quoted strings and
 * table keys. The first tests compare results with fixed tables. The LuaReadBack tests instead
 * hand the produced literal or key to a real Lua state and compare what Lua reads with the
 * starting text, so they hold for quoting forms that no table lists. Both kinds of reading helper
 * clear the Lua stack first and leave their result on it, where the key tests pick it up. Awkward
 * and random texts come from two generators that these tests share.
 */
#include "Core/LuaText.h"

#include <lua.hpp>

#include <QString>

#include <gtest/gtest.h>

#include <cstdlib>
#include <random>
#include <string>
#include <vector>

using namespace std::string_literals;

namespace {

// A bare Lua state that reads Lua text back.
class LuaReadBack : public ::testing::Test {
protected:
  // No libraries are opened: the chunks only return literals and tables, which need none.
  void SetUp() override { L = luaL_newstate(); }
  void TearDown() override { lua_close(L); }

  // Runs "return " + literal; gives the string it returns, or the error.
  ::testing::AssertionResult ReturnsString(const std::string& literal, const std::string& expected) {
    // Drops the result or error message of the call before, so thousands of calls do not pile up
    // on the stack.
    lua_settop(L, 0);
    const std::string chunk = "return " + literal;
    if (luaL_loadbuffer(L, chunk.data(), chunk.size(), "=literal") != LUA_OK)
      return ::testing::AssertionFailure() << "does not load: " << lua_tostring(L, -1) << "\n" << Show(literal);
    if (lua_pcall(L, 0, 1, 0) != LUA_OK)
      return ::testing::AssertionFailure() << "fails: " << lua_tostring(L, -1) << "\n" << Show(literal);
    // The type is checked before lua_tolstring, which would turn a number into a string and hide a
    // literal that lost its quotes.
    if (lua_type(L, -1) != LUA_TSTRING)
      return ::testing::AssertionFailure() << "no string from " << Show(literal);
    size_t length = 0;
    // The length comes from Lua because the text may hold zero bytes; building the string from the
    // pointer alone would cut "a\0b" to "a".
    const char* s = lua_tolstring(L, -1, &length);
    if (std::string(s, length) != expected)
      return ::testing::AssertionFailure() << "reads back as " << Show(std::string(s, length)) << " instead of "
                                           << Show(expected) << " from " << Show(literal);
    return ::testing::AssertionSuccess();
  }

  // Runs "return {" + key + " = true}" and leaves the one key of that table on the stack.
  ::testing::AssertionResult LoadsKey(const std::string& key) {
    // With an empty stack the table lands at index 1 and its key at index 2, the places that
    // lua_next below and the callers rely on.
    lua_settop(L, 0);
    const std::string chunk = "return {" + key + " = true}";
    // Loading and running each leave their error message on top of the stack, so one report serves
    // both.
    if (luaL_loadbuffer(L, chunk.data(), chunk.size(), "=key") != LUA_OK || lua_pcall(L, 0, 1, 0) != LUA_OK)
      return ::testing::AssertionFailure() << lua_tostring(L, -1) << "\n" << Show(key);
    // A nil key asks lua_next for the first pair. It pops the nil and pushes key and value, or
    // pushes nothing when the table is empty.
    lua_pushnil(L);
    if (!lua_next(L, 1)) return ::testing::AssertionFailure() << "empty table from " << Show(key);
    lua_pop(L, 1);  // the value; the key stays at index 2
    return ::testing::AssertionSuccess();
  }

  // Escaping keeps control bytes readable in a failure message, and the angle brackets show where
  // the text starts and ends.
  static std::string Show(const std::string& bytes) { return "<" + EscapeLuaString(bytes) + ">"; }

  lua_State* L = nullptr;
};

// Texts that every quoting must carry through unchanged.
std::vector<std::string> HostileTexts() {
  // The s suffix keeps the full length: "\0"s is one byte, where a plain literal would end at the
  // zero. Texts with both quote characters rule out the two short forms and so reach the long
  // brackets; the variants ending in "]" or "]=" test where such a bracket closes.
  std::vector<std::string> texts = {
      ""s, "plain"s, "'"s, "\""s, "'\""s, "it's"s, "say \"hi\""s, "both ' and \""s,
      "]]"s, "]=]"s, "]==]"s, "[["s, "[=["s, "' \" ]]"s, "' \" ]] ]=]"s, "' \" [==[ ]==]"s,
      "'\"a]"s, "'\"a]="s, "'\"a]=="s, "'\"]]]"s, "'\"]"s, "]"s, "a]"s,
      "\n"s, "\nx"s, "\n\n"s, "\n'\"x"s, "\r'\""s, "'\"\nx"s, "'\"\n"s, "x\n"s, "\r"s, "\r\n"s, "\n\r"s, "'\"\r\n"s,
      "a\rb"s, "'\"a\rb"s, "\0"s, "a\0b"s, "'\"\0"s, "\\"s, "\\\\"s, "'\"\\n"s, "\\x41"s,
      "\t"s, "'\"\t"s, "\x7f"s, "\xff\xfe"s, "\xc3"s, "\xc3\x84"s, "'\"\xe2\x82"s, "--"s, "'\"--[["s,
  };
  // All 256 byte values in order, once alone and once with "]]" behind them.
  std::string all;
  for (int b = 0; b < 256; ++b) all += static_cast<char>(b);
  texts.push_back(all);
  texts.push_back(all + "]]");
  return texts;
}

// Texts built at random from the bytes that matter to quoting.
std::vector<std::string> RandomTexts(int count) {
  static const char fragments[] = {'\'', '"', '[', ']', '=', '\n', '\r', '\0', '\\', 'a', '\x80', '\t', '-'};
  // The fixed seed repeats the same texts on each run, so a failure can be reproduced.
  std::mt19937 generator(12345);
  std::uniform_int_distribution<int> length(0, 12);
  // The array has no terminating zero, so sizeof counts just the 13 fragments and the index runs
  // from 0 to 12.
  std::uniform_int_distribution<int> fragment(0, sizeof fragments - 1);
  std::vector<std::string> texts;
  for (int i = 0; i < count; ++i) {
    std::string s;
    for (int n = length(generator); n > 0; --n) s += fragments[fragment(generator)];
    texts.push_back(s);
  }
  return texts;
}

}  // namespace

// An identifier only needs the right characters; a Lua name must also not be a keyword. That is
// why "goto" and "end" differ in the two columns, while "End" passes both: keywords are matched by
// case.
TEST(LuaText, NamesAndKeywords) {
  struct {
    const char* Text;
    bool Identifier;
    bool LuaName;
  } const cases[] = {
      {"", false, false},   {"1a", false, false}, {"a-b", false, false}, {"goto", true, false},
      {"end", true, false}, {"_", true, true},    {"_1", true, true},    {"Abc9", true, true},
      {"End", true, true},  {"a b", false, false}, {"\xc3\x84", false, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(IsIdentifier(c.Text), c.Identifier) << c.Text;
    EXPECT_EQ(IsLuaName(c.Text), c.LuaName) << c.Text;
  }
  for (const char* word : LuaKeywords) EXPECT_TRUE(IsLuaKeyword(word)) << word;
  EXPECT_FALSE(IsLuaKeyword("End"));
  EXPECT_FALSE(IsLuaKeyword("print"));
  EXPECT_FALSE(IsLuaKeyword(""));
  EXPECT_TRUE(IsIdentifierStart('_'));
  EXPECT_FALSE(IsIdentifierStart('1'));
  EXPECT_TRUE(IsIdentifierChar('1'));
  // The first byte of a two-byte UTF-8 letter is refused, so identifiers are ASCII only.
  EXPECT_FALSE(IsIdentifierChar('\xc3'));
}

TEST(LuaText, Identifiers) {
  // A space before a capital vanishes ("Speed Max" gives "SpeedMax"), but before a small letter it
  // becomes an underscore ("Speed max" gives "Speed_max"). Keywords pass unchanged, so the result
  // need not be a Lua name. Literals such as "\x9f" "e" are split because the hex escape would
  // otherwise swallow the "e" as a further digit.
  struct {
    std::string Text;
    std::string Identifier;
  } const toIdentifier[] = {
      {"My Block", "MyBlock"}, {"Speed_Max", "SpeedMax"}, {"Speed max", "Speed_max"}, {"Speed Max", "SpeedMax"},
      {"a b", "a_b"},          {"x-1", "x_1"},            {"1st", "_1st"},            {"", "_"},
      {"Speed ", "Speed"},     {"_x", "__x"},             {"end", "end"},             {"Gr\xc3\xb6\xc3\x9f" "e", "Gr__e"},
  };
  for (const auto& c : toIdentifier) EXPECT_EQ(ToIdentifier(c.Text), c.Identifier) << c.Text;

  // Here umlauts are spelled out and a keyword gets a leading underscore. Other characters become
  // one underscore each, however many bytes they take: the three bytes E2 82 AC give "a_b", and so
  // does the stray byte FF.
  struct {
    std::string Text;
    std::string Identifier;
  } const toAscii[] = {
      {"Gr\xc3\xb6\xc3\x9f" "e", "Groesse"}, {"\xc3\x9c" "ber 2", "Ueber_2"}, {"end", "_end"},
      {"\xc3\x84\xc3\x96\xc3\x9c\xc3\xa4\xc3\xb6\xc3\xbc", "AeOeUeaeoeue"}, {"", "_"},
      {"2x", "_2x"},  {"a\xe2\x82\xac" "b", "a_b"}, {"a\xff" "b", "a_b"}, {"my block", "my_block"},
  };
  for (const auto& c : toAscii) EXPECT_EQ(ToAsciiIdentifier(c.Text), c.Identifier) << c.Text;
}

TEST(LuaText, IdentifiersFromAnyBytesAreValid) {
  // Generated code uses these as Lua variables: whatever the bytes (broken UTF-8
  // sequences, zero bytes, a lead byte before an ASCII letter), the result must be an
  // identifier, and the German form a Lua name.
  static const char fragments[] = {'a', 'Z', '1', '_', ' ', '\0', '\xc3', '\x84', '\x9f', '\xe2', '\x82', '\xac', '\xff'};
  std::mt19937 generator(4711);
  std::uniform_int_distribution<int> length(0, 10);
  std::uniform_int_distribution<int> fragment(0, sizeof fragments - 1);
  for (int i = 0; i < 20000; ++i) {
    std::string text;
    for (int n = length(generator); n > 0; --n) text += fragments[fragment(generator)];
    // ASSERT ends the test at the first bad text instead of reporting up to 20000 of them.
    ASSERT_TRUE(IsIdentifier(ToIdentifier(text))) << EscapeLuaString(text);
    ASSERT_TRUE(IsLuaName(ToAsciiIdentifier(text))) << EscapeLuaString(text);
  }
}

TEST(LuaText, CamelCaseToWords) {
  // In a run of capitals the last one starts the next word when a small letter follows: "ABCDef"
  // splits into "ABC" and "def". A run that ends the text, as in "AB", stays whole.
  const std::pair<const char*, const char*> cases[] = {
      {"SampleRateGate", "Sample rate gate"}, {"ABCDef", "ABC def"}, {"myVar", "My var"},
      {"", ""}, {"X", "X"}, {"AB", "AB"}, {"aBcDe", "A bc de"},
  };
  for (const auto& [text, words] : cases) EXPECT_EQ(CamelCaseToWords(text), words) << text;
  EXPECT_EQ(CapitalizeFirst("abc"), "Abc");
  EXPECT_EQ(CapitalizeFirst("_abc"), "_abc");
  EXPECT_EQ(CapitalizeFirst(""), "");
}

TEST(LuaText, EscapeAndUnescape) {
  // Byte 0x0B is written in hex although Lua also has a short escape for it; hex digits are upper
  // case.
  EXPECT_EQ(EscapeLuaString("\x01\x0b"), "\\x01\\x0B");
  EXPECT_EQ(EscapeLuaString("\a\b\t\n\f\r\\"), "\\a\\b\\t\\n\\f\\r\\\\");
  // Quotes pass through unescaped, so whoever puts the result between quotes must deal with that
  // character.
  EXPECT_EQ(EscapeLuaString("'\"\x7f\xff"), "'\"\x7f\xff");
  EXPECT_EQ(EscapeLuaString("a\0b"s), "a\\x00b");

  // Unescaping is more lenient than Lua. An unknown escape loses its backslash, so "\065" gives
  // "065" and no decimal code. After "\x" a missing or wrong digit counts as 0: "\x4" gives 0x40,
  // "@", and in "\x4g1" the "g" is used up as the second digit, leaving "@1". A lone backslash at
  // the end stays.
  const std::pair<std::string, std::string> unescapes[] = {
      {"\\x41\\x4a", "AJ"},   {"\\q", "q"},         {"\\065", "065"},      {"\\\\", "\\"},
      {"\\'\\\"", "'\""},     {"\\a\\b\\f\\n\\r\\t", "\a\b\f\n\r\t"},      {"\\xZZ", "\0"s},
      {"\\x4", "@"},          {"\\x", "\0"s},       {"a\\", "a\\"},        {"a\0b"s, "a\0b"s},
      {"\\x4g1", "@1"},
  };
  for (const auto& [text, bytes] : unescapes) EXPECT_EQ(UnescapeLuaString(text), bytes) << text;

  std::string all;
  for (int b = 0; b < 256; ++b) all += static_cast<char>(b);
  EXPECT_EQ(UnescapeLuaString(EscapeLuaString(all)), all);
}

TEST(LuaText, EscapeUTF8) {
  EXPECT_EQ(EscapeUTF8(QString(QChar(0xC4))), "\\xC3\\x84");
  // Backslash, quotes and line feed stay as they are, but the tab becomes a hex escape.
  EXPECT_EQ(EscapeUTF8(QStringLiteral("a\\'\"\n\t~")), "a\\'\"\n\\x09~");
  EXPECT_EQ(EscapeUTF8(QString(QChar(0x7F))), "\\x7F");
  // This text has no backslash on purpose: EscapeUTF8 would leave it single, and unescaping would
  // then drop it or read it as an escape.
  const QString text = QString::fromUtf8("Gr\xc3\xb6\xc3\x9f" "e \xe2\x82\xac\tend\n");
  EXPECT_EQ(UnescapeLuaStringToUnicode(EscapeUTF8(text)), text);
  EXPECT_EQ(UnescapeLuaStringToUnicode("\\xC3\\x84"), QString(QChar(0xC4)));
}

TEST(LuaText, QuoteLevels) {
  // Level 0 is the single quote, 1 the double quote, and from 2 on a long bracket with level - 2
  // equals signs, so level 4 closes with "]==]". Negative levels count as 0.
  EXPECT_EQ(LuaQuoteOpener(-1), "'");
  EXPECT_EQ(LuaQuoteOpener(1), "\"");
  EXPECT_EQ(LuaQuoteOpener(2), "[[");
  EXPECT_EQ(LuaQuoteCloser(4), "]==]");
  // The level is the first one, from Minimum up, that can hold the text. From 3, "a]=" is refused
  // because "a]=" followed by "]=]" would already close after "a", so it gets 4; "a]=x" keeps 3.
  // An opener inside the text rules its level out too, as "[[" does in the fifth case.
  struct {
    std::string Text;
    int Minimum;
    int Level;
  } const cases[] = {
      {"abc", 0, 0},        {"it's", 0, 1},       {"'\"", 0, 2},         {"'\"]]", 0, 3},
      {"'\"[[", 0, 3},      {"'\"]] ]=]", 0, 4},  {"abc", 1, 1},         {"abc", 2, 2},
      {"abc", 5, 5},        {"]==]", 2, 3},       {"]==]", 4, 5},        {"'\"a]", 0, 3},
      {"'\"a]=", 0, 2},     {"a]=", 3, 4},        {"a]=x", 3, 3},        {"abc", -3, 0},
  };
  for (const auto& c : cases) {
    std::string opener, closer;
    EXPECT_EQ(LuaQuoteLevel(c.Text, opener, closer, c.Minimum), c.Level) << c.Text << " from " << c.Minimum;
    EXPECT_EQ(opener, LuaQuoteOpener(c.Level));
    EXPECT_EQ(closer, LuaQuoteCloser(c.Level));
  }
}

TEST(LuaText, QuotedTexts) {
  struct {
    std::string Text;
    int Minimum;
    std::string Quoted;
  } const cases[] = {
      {"abc", 0, "'abc'"},
      {"it's", 0, "\"it's\""},
      {"a'b\"c", 0, "[[a'b\"c]]"},
      {"'\"]]", 0, "[=['\"]]]=]"},
      {"a\tb", 0, "'a\\tb'"},
      {"'\\", 0, "\"'\\\\\""},
      {"abc", 2, "[[abc]]"},
      {"abc", 3, "[=[abc]=]"},
      // The reader drops a line feed behind an opening long bracket: one more goes in.
      {"\n'\"x", 0, "[[\n\n'\"x]]"},
      // A text ending in "]" would close "]]" one byte early.
      {"'\"x]", 0, "[=['\"x]]=]"},
      // A long bracket would turn carriage returns into line feeds.
      {"'\"\r\n", 0, "'\\'\"\\r\\n'"},
      {"a\r", 2, "'a\\r'"},
  };
  for (const auto& c : cases) EXPECT_EQ(LuaQuoteString(c.Text, c.Minimum), c.Quoted) << c.Text;

  // The line feed behind the opening bracket is dropped by the Lua reader, so the text starts on
  // its own line without gaining a byte.
  EXPECT_EQ(LuaLongString("x = 1\ny = 2"), "[[\nx = 1\ny = 2]]");
  EXPECT_EQ(LuaLongString("a]]b", 2), "[=[\na]]b]=]");
  EXPECT_EQ(LuaLongString("x", 0), "[[\nx]]");
  EXPECT_EQ(LuaLongString("x", 3), "[=[\nx]=]");
  // A tab makes the long form give way to a quoted string with an escape.
  EXPECT_EQ(LuaLongString("a\tb"), "'a\\tb'");
  EXPECT_EQ(LuaLongString("\nx"), "[[\n\nx]]");
}

TEST(LuaText, TableKeys) {
  // Names stay bare, plain decimal numbers go into brackets unquoted, and the rest becomes a
  // quoted string in brackets. "+1", " 1" and "0x10" count as text, so they keep their spelling.
  // The space in the last long-bracket key is needed: "[[[" would be read as the start of a long
  // string.
  const std::pair<std::string, std::string> cases[] = {
      {"name", "name"},       {"_1", "_1"},            {"3", "[3]"},           {"1.5e3", "[1.5e3]"},
      {"-2", "[-2]"},         {".5", "[.5]"},          {"1.", "[1.]"},         {"1E+3", "[1E+3]"},
      {"12abc", "['12abc']"}, {"", "['']"},            {"end", "['end']"},     {"a b", "['a b']"},
      {"+1", "['+1']"},       {" 1", "[' 1']"},        {"inf", "inf"},         {"nan", "nan"},
      {"0x10", "['0x10']"},   {"1,5", "['1,5']"},      {"1e", "['1e']"},       {"-", "['-']"},
      {"it's", "[\"it's\"]"}, {"a\\b", "['a\\\\b']"},  {"a\nb", "['a\\nb']"}, {"'\"", "[ [['\"]]]"},
      {"INF", "INF"},         {"-inf", "['-inf']"},
  };
  for (const auto& [text, key] : cases) EXPECT_EQ(LuaTableKey(text), key) << text;
}

TEST_F(LuaReadBack, QuotedTextsReadBackUnchanged) {
  std::vector<std::string> texts = HostileTexts();
  const std::vector<std::string> random = RandomTexts(3000);
  texts.insert(texts.end(), random.begin(), random.end());
  for (const auto& text : texts) {
    // Starts below zero to cover the clamping of negative levels as well.
    for (int minimum = -1; minimum <= 4; ++minimum) {
      EXPECT_TRUE(ReturnsString(LuaQuoteString(text, minimum), text)) << "LuaQuoteString from " << minimum;
      EXPECT_TRUE(ReturnsString(LuaLongString(text, minimum), text)) << "LuaLongString from " << minimum;
    }
    // EscapeLuaString leaves single quotes alone, so the literal built here may end early if the
    // text has one; only those texts are excused.
    EXPECT_TRUE(ReturnsString("'" + EscapeLuaString(text) + "'", text) || text.find('\'') != std::string::npos);
  }
}

TEST_F(LuaReadBack, TextKeysReadBackUnchanged) {
  std::vector<std::string> texts = HostileTexts();
  const std::vector<std::string> random = RandomTexts(1000);
  texts.insert(texts.end(), random.begin(), random.end());
  for (const char* word : LuaKeywords) texts.emplace_back(word);
  for (const char* text : {"inf", "nan", "+1", " 1", "0x10", "1,5", "1e", "-", "-inf", "12abc", "a b"})
    texts.emplace_back(text);
  // No text in this list has the form of a plain decimal number, so each key must come back as a
  // string.
  for (const auto& text : texts) {
    const std::string key = LuaTableKey(text);
    ASSERT_TRUE(LoadsKey(key)) << "key of " << EscapeLuaString(text);
    // Has to come before lua_tolstring, which would convert a number key in place and let it pass
    // as text.
    ASSERT_EQ(lua_type(L, 2), LUA_TSTRING) << key;
    size_t length = 0;
    const char* s = lua_tolstring(L, 2, &length);
    EXPECT_EQ(std::string(s, length), text) << key;
  }
}

TEST_F(LuaReadBack, NumberKeysReadBackAsNumbers) {
  // The last number is beyond the 64-bit integer range, so Lua reads it as a float; lua_tonumber
  // gives a float for the small integers too, which makes strtod a fair reference for all of them.
  for (const char* text : {"3", "1.5e3", "-2", ".5", "1.", "1E+3", "0", "-0.25", "12345678901234567890"}) {
    const std::string key = LuaTableKey(text);
    ASSERT_TRUE(LoadsKey(key)) << key;
    ASSERT_EQ(lua_type(L, 2), LUA_TNUMBER) << key;
    EXPECT_EQ(lua_tonumber(L, 2), std::strtod(text, nullptr)) << key;
  }
}
