// The token library driven from Lua: value texts, reading, appending, the volatile
// flag and the argument rules.
#include "Lua/LuaLibs/LuaLibToken.h"

#include "SysTokenFixture.h"

namespace {

using LuaLibTokenTest = SysTokenTest;

// The value is spliced in as Lua source, so one row runs token.set('a', 2^53). The result is read
// twice, straight from the C++ store and through token.get, so both sides must agree.
TEST_F(LuaLibTokenTest, SetStoresTheValueTextOfEveryKind) {
  struct TCase {
    // Value is Lua source, while Stored is a std::string with an explicit length: as a plain C
    // string the row with the zero byte would end after 'a'.
    const char* Value;
    std::string Stored;
  };
  // 2^53 is a float in Lua and is printed with 14 significant digits, so 9007199254740992 becomes
  // 9.007199254741e+15, and 0.1 + 0.2 becomes 0.3 for the same reason. Tables, functions, threads
  // and userdata store only their type name. nil stores the text "nil" and does not remove the
  // token.
  const TCase cases[] = {
      {"1.5", "1.5"},         {"10", "10"},           {"2^53", "9.007199254741e+15"}, {"1.0", "1.0"},
      {"true", "true"},       {"false", "false"},     {"nil", "nil"},                 {"{}", "table"},
      {"print", "function"},  {"'text'", "text"},     {"coroutine.create(print)", "thread"},
      {"io.stdout", "userdata"},
      {"'a\\0b'", std::string("a\0b", 3)},
      // Numbers are kept as numbers; their text must still be Lua's own.
      {"-0.0", "-0.0"},       {"1/0", "inf"},         {"-1/0", "-inf"},               {"1e100", "1e+100"},
      {"math.mininteger", "-9223372036854775808"},    {"0.1 + 0.2", "0.3"},           {"-7", "-7"},
  };
  for (const TCase& c : cases) {
    Eval(std::string("token.set('a', ") + c.Value + ") return 0");
    EXPECT_EQ(tokens.Get("a"), c.Stored) << c.Value;
    EXPECT_EQ(Eval("return token.get('a')"), c.Stored) << c.Value;
  }
}

// all() puts strings in quotes, which tells an empty string from nil.
TEST_F(LuaLibTokenTest, GetGivesTheEmptyStringForAMissingTokenAndCanStoreAfterReading) {
  EXPECT_EQ(Eval("return all(token.get('never'))"), "''");
  EXPECT_FALSE(tokens.Exists("never"));
  // With a second argument, get returns the old value and stores the new one afterwards: 'old'
  // comes back first, then '0'.
  EXPECT_EQ(Eval("token.set('a', 'old') return all(token.get('a', 0), token.get('a'))"), "'old' '0'");
  EXPECT_EQ(Eval("token.set(12, 'by number') return token.get(12)"), "by number");
  EXPECT_EQ(tokens.Get("12"), "by number");
}

TEST_F(LuaLibTokenTest, AppendJoinsToTheValueAndCreatesMissingTokens) {
  EXPECT_EQ(Eval("token.append('a', 'x') token.append('a', 'y') token.append('a', 3) return token.get('a')"), "xy3");
  EXPECT_EQ(Eval("token.append('fresh', true) return token.get('fresh')"), "true");
}

TEST_F(LuaLibTokenTest, VolatileTokensGoAtTheNextRunUnlessNewBytesMakeThemLasting) {
  // Setting the bytes a token already holds keeps it volatile, even with false as the flag (v).
  // New bytes without the flag make it lasting (w goes from 'one' to 'two').
  Eval("token.set('v', 'same', true) token.set('v', 'same', false) "
       "token.set('w', 'one', true) token.set('w', 'two') "
       "token.append('x', 'a', true) "
       "token.set('n', '5', true) token.set('n', 5) token.set('f', 0.5, true) token.set('f', '0.5') "
       "token.set('g', 2, true) token.set('g', 2.0) return 0");
  tokens.RemoveVolatile();  // what a model start does
  EXPECT_FALSE(tokens.Exists("v"));
  // A number with the same text as the stored value leaves the token as it was.
  EXPECT_FALSE(tokens.Exists("n"));
  EXPECT_FALSE(tokens.Exists("f"));
  // 2 is stored as "2" and 2.0 as "2.0". The numbers are equal but the texts differ, so g counts
  // as changed and becomes lasting.
  EXPECT_EQ(tokens.Get("g"), "2.0");
  EXPECT_EQ(tokens.Get("w"), "two");
  EXPECT_FALSE(tokens.Exists("x"));
}

TEST_F(LuaLibTokenTest, ArgumentErrorsQuoteTheSignature) {
  const struct {
    const char* Chunk;
    const char* Answer;
  } cases[] = {
      {"return err(token.set, 'a')", "Got 1 arguments expected 2 to 3 (.name,value[,volatile])"},
      {"return err(token.append, 'a', 1, 2, 3)", "Got 4 arguments expected 2 to 3 (.name,value[,volatile])"},
      {"return err(token.get)", "Got 0 arguments expected 1 to 2 (value.name[,setvalue])"},
      {"return err(token.get, 'a', 1, 2)", "Got 3 arguments expected 1 to 2 (value.name[,setvalue])"},
  };
  for (const auto& c : cases) EXPECT_EQ(Eval(c.Chunk), c.Answer) << c.Chunk;
  // A table is no token name. Only the start of Lua's own argument message is looked for, since
  // this error does not come from the count check above.
  EXPECT_NE(Eval("return err(token.set, {}, 1)").find("bad argument #1"), std::string::npos);
}

TEST_F(LuaLibTokenTest, WithoutAStoreTheCallsFailClearly) {
  // Both calls have valid arguments, so the answer can only come from the absent store.
  SetProgramTokens(nullptr);
  EXPECT_EQ(Eval("return err(token.get, 'a')"), "The token store is not available");
  EXPECT_EQ(Eval("return err(token.set, 'a', 1)"), "The token store is not available");
}

TEST_F(LuaLibTokenTest, IntroduceDescribesTheThreeFunctions) {
  const std::string text = Eval("return token:introduce()");
  // The quotes and brackets belong to the searched text, so a name that merely occurs inside a
  // sentence does not count.
  for (const char* name : {"\"set()\"", "\"append()\"", "\"get()\"", "\"introduce()\""})
    EXPECT_NE(text.find(name), std::string::npos) << name << " in " << text;
}

}  // namespace
