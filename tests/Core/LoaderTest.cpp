// The Lua-table reader: cursors, typed reads, its failures, hostile files, regainUUID,
// and round trips from the writer.
#include "Core/Error.h"
#include "Core/UUID.h"
#include "Core/Loader.h"
#include "Core/Saver.h"

#include "common/TestSupport.h"

#include <lua.hpp>

#include <QFile>
#include <QStringList>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <future>
#include <limits>
#include <memory>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Runs a text that is expected to fail; returns the TError's message.
std::string FailureOf(const std::string& text) {
  try {
    // The tag picks the constructor that takes Lua text; without it the string is taken as a file
    // name.
    TLoader loader(text, TLoader::TFromText{});
  } catch (const TError& e) {
    return e.Message();
  }
  // A text that loads by mistake gives this marker, which fails the callers' checks for a message
  // head or a part of it.
  return "(no error)";
}

bool StartsWith(const std::string& text, const std::string& head) { return text.compare(0, head.size(), head) == 0; }

// The file is opened without text translation, so "\r\n" and zero bytes arrive on disk as given. A
// failed ASSERT ends only this helper.
void WriteFile(const QString& path, const std::string& bytes) {
  QFile file(path);
  ASSERT_TRUE(file.open(QIODevice::WriteOnly));
  file.write(bytes.data(), qint64(bytes.size()));
}

// Writes a call in place of the UUID itself. The saved text thus holds an expression, and the
// loader works out a fresh UUID when it runs the text.
class TRegainMap : public TGenericUUID {
public:
  std::string ToText(const TUUID& uuid) override { return "regainUUID('" + UUIDToString(uuid) + "')"; }
};

const char* const OldUUID = "12345678-9abc-def0-1234-56789abcdef0";
const char* const OtherUUID = "00000000-0000-4000-8000-000000000001";

// A missing table or key is recorded as a failure but does not end the test: a missing table gives
// an empty string here, and AsString after a failed Find gives one too.
std::string RegainedOf(TLoader& loader, const char* key = "a") {
  auto table = loader.GetTable("t");
  EXPECT_TRUE(table && table->Find(key));
  return table ? table->AsString() : std::string();
}

}  // namespace

TEST(Loader, ReadsExpressionsAndTypedValues) {
  TLoader loader("t = { a = 1 + 2, b = 'x' .. 'y', f = false, z = 0, h = 1.5, s = '12', g = 3.0, "
                 "sub = { 5 }, n = 5 }\nfive = 5",
                 TLoader::TFromText{});
  EXPECT_EQ(loader.ErrorText(), "");
  EXPECT_EQ(loader.GetTable("missing"), nullptr);
  // A global that exists but is no table gives null, the same as a missing one.
  EXPECT_EQ(loader.GetTable("five"), nullptr);
  auto t = loader.GetTable("t");
  ASSERT_TRUE(t);
  ASSERT_TRUE(t->Find("a"));
  EXPECT_EQ(t->AsInteger(), 3);
  ASSERT_TRUE(t->Find(std::string("b")));
  EXPECT_EQ(t->AsString(), "xy");
  EXPECT_TRUE(t->AsBoolean());
  // Text that is no number reads as 0, without an error.
  EXPECT_EQ(t->AsInteger(), 0);
  ASSERT_TRUE(t->Find("f"));  // false is a value
  EXPECT_FALSE(t->AsBoolean());
  EXPECT_EQ(t->AsString(), "");
  ASSERT_TRUE(t->Find("z"));
  // Truth follows Lua, where only nil and false are false, so the number 0 is true.
  EXPECT_TRUE(t->AsBoolean());
  ASSERT_TRUE(t->Find("h"));
  // 1.5 is not rounded or cut to 1: a float without an exact integer value reads as 0. The float
  // 3.0 below does have one and gives 3, while its text stays "3.0".
  EXPECT_EQ(t->AsInteger(), 0);
  EXPECT_DOUBLE_EQ(t->AsNumber(), 1.5);
  ASSERT_TRUE(t->Find("s"));
  EXPECT_EQ(t->AsInteger(), 12);
  EXPECT_DOUBLE_EQ(t->AsNumber(), 12);
  ASSERT_TRUE(t->Find("g"));
  EXPECT_EQ(t->AsInteger(), 3);
  EXPECT_EQ(t->AsString(), "3.0");
  ASSERT_TRUE(t->Find("n"));
  EXPECT_EQ(t->AsString(), "5");
  EXPECT_EQ(t->SubTable(), nullptr);
  ASSERT_TRUE(t->Find("sub"));
  EXPECT_EQ(t->AsString(), "");
  {
    // The block closes the inner cursor before the outer one is used again; cursors have to be
    // closed in the reverse order of opening.
    auto sub = t->SubTable();
    ASSERT_TRUE(sub);
    ASSERT_TRUE(sub->Find(1));
    EXPECT_EQ(sub->AsInteger(), 5);
    EXPECT_EQ(sub->Key(), "1");
  }
  // After a failed lookup the typed reads give empty text and 0, not the value of the key found
  // before.
  EXPECT_FALSE(t->Find("nothing"));
  EXPECT_EQ(t->AsString(), "");
  EXPECT_EQ(t->AsNumber(), 0);
}

TEST(Loader, ReadingAValueAsTextKeepsItsNumber) {
  // The text of a float has 14 digits; reading it must not replace the number.
  TLoader loader("t = { v = 0.1 + 0.2, 2^53 + 0.0 }", TLoader::TFromText{});
  auto t = loader.GetTable("t");
  ASSERT_TRUE(t);
  ASSERT_TRUE(t->Find("v"));
  EXPECT_EQ(t->AsString(), "0.3");
  // The sum is 0.30000000000000004, which 14 digits show as "0.3". Comparing exactly after the
  // text was read shows that the number did not become 0.3; lua_tolstring, used on the value
  // itself, would turn it into a string in place.
  EXPECT_EQ(t->AsNumber(), 0.1 + 0.2);
  EXPECT_EQ(t->AsString(), "0.3");
  ASSERT_TRUE(t->Find(1));
  EXPECT_EQ(t->AsString(), "9.007199254741e+15");
  // The value is 2^53. Had the integer been taken from the 14-digit text above, it would be
  // 9007199254741000.
  EXPECT_EQ(t->AsInteger(), 9007199254740992);
}

TEST(Loader, IteratesInOrderAndReadsStrings) {
  TLoader loader("list = { 'a', 'b', 'c' }\r\nother = { 'x', 7, true }", TLoader::TFromText{});
  auto list = loader.GetTable("list");
  ASSERT_TRUE(list);
  std::string keys;
  while (list->Next()) keys += list->Key() + "=" + list->AsString() + ";";
  EXPECT_EQ(keys, "1=a;2=b;3=c;");
  // This cursor is closed before the next table is opened, which keeps the order of opening and
  // closing.
  list.reset();
  QStringList strings;
  loader.GetTable("other")->ReadStrings(strings);
  // ReadStrings converts as AsString does: 7 becomes "7", and true has no text and leaves an empty
  // item, so the positions still match the table.
  EXPECT_EQ(strings, (QStringList{"x", "7", ""}));
}

TEST(Loader, NestedCursorsAcrossDeepTables) {
  std::string text = "t = ";
  // Each pass opens one more table that holds its depth in "v" and the next table in "s". The
  // empty table in the middle is what the last SubTable call returns.
  for (int i = 0; i < 60; ++i) text += "{ v = " + std::to_string(i) + ", s = ";
  text += "{}";
  for (int i = 0; i < 60; ++i) text += " }";
  TLoader loader(text, TLoader::TFromText{});
  // All 61 cursors are open at once, each resting on its parent. A vector does not promise to
  // destroy its last element first, so the loop at the end pops them from the innermost outwards.
  std::vector<std::unique_ptr<TLoader::TTable>> cursors;
  cursors.push_back(loader.GetTable("t"));
  for (int i = 0; i < 60; ++i) {
    ASSERT_TRUE(cursors.back()->Find("v"));
    EXPECT_EQ(cursors.back()->AsInteger(), i);
    ASSERT_TRUE(cursors.back()->Find("s"));
    cursors.push_back(cursors.back()->SubTable());
    ASSERT_TRUE(cursors.back());
  }
  while (!cursors.empty()) cursors.pop_back();
  // With all cursors closed, the loader must be able to start again from the top.
  EXPECT_TRUE(loader.GetTable("t"));
}

TEST(Loader, TextFailuresShowTheWindowAndRaise) {
  TScopedServices services;
  const std::string text = "\nt = {\n  a = ,\n}\n";
  const std::string message = FailureOf(text);
  EXPECT_TRUE(StartsWith(message, "Loader failure [string \"...\"]:3:")) << message;
  ASSERT_EQ(services.ErrorDisplay.LuaTextErrors.size(), 1u);
  const auto& shown = services.ErrorDisplay.LuaTextErrors.front();
  EXPECT_EQ(shown.Name, "TLoader::TLoader");
  // The display gets the message without the "Loader failure " head that the exception carries.
  EXPECT_EQ("Loader failure " + shown.Message, message);
  EXPECT_EQ(shown.SourceText, text);
  EXPECT_TRUE(shown.SourceFile.isEmpty());

  try {
    TLoader loader("x = math.huge", TLoader::TFromText{});
    FAIL();
  } catch (const TError& e) {
    // Line() names a line in Loader.cpp, not in the Lua text. Looking up that source line checks
    // that the number really points at the call that raised the error.
    EXPECT_NE(OwnSourceLine("Core/Loader.cpp", e.Line()).find("Fail(__LINE__"), std::string::npos);
    // The loaded text has no Lua libraries to use, so "math" is nil and indexing it fails.
    EXPECT_NE(e.Message().find("global 'math'"), std::string::npos) << e.Message();
  }
}

TEST(Loader, HostileTextsFailWithClearErrors) {
  TScopedServices services;
  // Each text is paired with a part of the message that names what stopped it. Loops that store
  // nothing run into the instruction limit, while a string doubled in each pass reaches the memory
  // limit within a few dozen passes. "return f()" is a tail call and uses no stack, so only the
  // instruction limit can end it. The call of rep fails because strings have no methods without
  // the string library.
  const struct {
    const char* Text;
    const char* Expected;
  } cases[] = {
      {"while true do end", "instruction limit"},
      {"::again:: goto again", "instruction limit"},
      {"local s = 'x' while true do s = s .. s end", "memory limit"},
      {"local t, i = {}, 1 while true do t[i] = {i} i = i + 1 end", "limit of"},
      {"print('x')", "global 'print'"},
      {"require('os')", "global 'require'"},
      {"os.execute('true')", "global 'os'"},
      {"t = { setmetatable({}, {}) }", "global 'setmetatable'"},
      {"t = regainUUID()", "bad argument #1"},
      {"local function f() f() end f()", "]:1: "},  // stack or instruction limit, whichever comes first
      {"local function f() return f() end f()", "instruction limit"},
      {"x = ('x'):rep(1000000000)", "attempt to index a string value"},
      {"t = ((((((((((((((((((((((((((((((((((((((((((((((((((((((((((((((((((((((((((((((((((((((((((("
       "((((((((((((((((((((((((((((((((((((((((((((((((((((((((((((((((((((((((((((((((((((((((((((((((("
       "((((((((((((((((((((((((1",
       "[string"},
  };
  for (const auto& c : cases) {
    const std::string message = FailureOf(c.Text);
    EXPECT_TRUE(StartsWith(message, "Loader failure ")) << c.Text << ": " << message;
    EXPECT_NE(message.find(c.Expected), std::string::npos) << c.Text << ": " << message;
  }
  // Each failing text was shown to the user exactly once.
  EXPECT_EQ(services.ErrorDisplay.LuaTextErrors.size(), std::size(cases));

  // A memory bomb without any loop.
  std::string bomb = "local s = 'xxxxxxxxxxxxxxxx'\n";
  // Sixteen characters doubled forty times would be 2^44 bytes, reached in a few dozen
  // instructions. Counting instructions could not stop this in time, so the memory limit has to.
  for (int i = 0; i < 40; ++i) bomb += "s = s .. s\n";
  EXPECT_NE(FailureOf(bomb).find("memory limit"), std::string::npos);
}

TEST(LoaderDeathTest, CursorMisuseStopsTheProgram) {
  // The extra tag sends this simple text through a Lua state. The messages expected below name the
  // Lua stack, which the reading without a state does not have.
  TLoader loader("t = { a = { 1 } }", TLoader::TFromText{}, TLoader::TThroughLua{});
  {
    auto t = loader.GetTable("t");
    while (t->Next()) {
    }
    // EXPECT_DEATH runs its statement in a child process, so the cursor here is unchanged and can
    // be used for the next two checks. Next may not be called again once it has returned false.
    EXPECT_DEATH(t->Next(), "lua_gettop\\(L\\) - 3 == Top, file Core.LoaderSaver, line [0-9]+");
    // A spent cursor must not look up either: that would eat the slots below it.
    EXPECT_DEATH(t->Find("a"), "lua_gettop\\(FL\\) - 3 == FTop");
    EXPECT_DEATH(t->Find(1), "lua_gettop\\(FL\\) - 3 == FTop");
  }
  {
    auto t = loader.GetTable("t");
    // A failed Find also uses the cursor up for iteration: there is no key left from which Next
    // could go on.
    EXPECT_FALSE(t->Find("missing"));
    EXPECT_DEATH(t->Next(), "line [0-9]+");
  }
  // The parent cursor is closed while the one made from it is still open. The block is a single
  // statement for the macro, so everything up to the end of both cursors happens in the child
  // process.
  EXPECT_DEATH(
      {
        auto t = loader.GetTable("t");
        ASSERT_TRUE(t->Find("a"));
        auto sub = t->SubTable();
        t.reset();  // out of order
      },
      "N >= 0, file Core.LoaderSaver, line [0-9]+");
}

TEST(LoaderDeathTest, DirectCursorMisuseStopsTheProgramToo) {
  // The same misuse stops the program when the text was read without a state, so that
  // a caller cannot rely on what only one reading allows.
  TLoader loader("t = { a = { 1 } }", TLoader::TFromText{});
  // Makes sure that the text really was read without a Lua state; otherwise this test would only
  // repeat the one above.
  ASSERT_TRUE(loader.ReadWithoutState());
  auto t = loader.GetTable("t");
  while (t->Next()) {
  }
  EXPECT_DEATH(t->Next(), "file Core.LoaderSaver, line [0-9]+");
  EXPECT_DEATH(t->Find("a"), "file Core.LoaderSaver, line [0-9]+");
  EXPECT_DEATH(t->Find(1), "file Core.LoaderSaver, line [0-9]+");
  // A fresh cursor is needed, since the first one is spent. It shows the other way to misuse one:
  // Next after a failed Find.
  auto u = loader.GetTable("t");
  EXPECT_FALSE(u->Find("missing"));
  EXPECT_DEATH(u->Next(), "file Core.LoaderSaver, line [0-9]+");
}

TEST(Loader, BinaryChunksAreRefused) {
  TScopedServices services;
  lua_State* L = luaL_newstate();
  // Compiles the text without running it and leaves the function on top of the stack, where
  // lua_dump takes it from.
  ASSERT_EQ(luaL_loadstring(L, "t = { a = 1 }"), LUA_OK);
  std::string binary;
  lua_dump(
      L,
      [](lua_State*, const void* p, size_t size, void* target) {
        // Lua hands the chunk over in several pieces, so they are appended. The length is passed
        // on because the bytes may contain zeros.
        static_cast<std::string*>(target)->append(static_cast<const char*>(p), size);
        // Any other result would tell Lua to stop dumping.
        return 0;
      },
      &binary, 1);
  lua_close(L);
  EXPECT_NE(FailureOf(binary).find("binary chunk"), std::string::npos);
}

TEST(Loader, FileFormAndItsFailures) {
  TScopedServices services;
  QTemporaryDir folder;
  const QString path = folder.filePath("block.lua");
  WriteFile(path, "\r\nt = {\r\n  a = 'x',\r\n}\r\n");
  {
    TLoader loader(path.toStdString());
    auto t = loader.GetTable("t");
    ASSERT_TRUE(t && t->Find("a"));
    EXPECT_EQ(t->AsString(), "x");
  }
  WriteFile(path, "\r\nt = {\r\n  a = ,\r\n}\r\n");
  try {
    TLoader loader(path.toStdString());
    FAIL();
  } catch (const TError& e) {
    EXPECT_NE(OwnSourceLine("Core/Loader.cpp", e.Line()).find("Fail(__LINE__"), std::string::npos);
    const std::string head = "Loader failure on file '" + path.toStdString() + "' ";
    EXPECT_TRUE(StartsWith(e.Message(), head)) << e.Message();
    EXPECT_NE(e.Message().find(":3:"), std::string::npos) << e.Message();
  }
  ASSERT_EQ(services.ErrorDisplay.LuaTextErrors.size(), 1u);
  // For a file the display gets the path, where a failing text has an empty one.
  EXPECT_EQ(services.ErrorDisplay.LuaTextErrors[0].SourceFile, path);
  EXPECT_EQ(services.ErrorDisplay.LuaTextErrors[0].Name, "TLoader::TLoader");

  const std::string missing = folder.filePath("missing.lua").toStdString();
  try {
    TLoader loader(missing);
    FAIL();
  } catch (const TError& e) {
    // A file that cannot be opened is named twice: in the head that all file failures share and in
    // the reason.
    EXPECT_TRUE(StartsWith(e.Message(), "Loader failure on file '" + missing + "' cannot open " + missing))
        << e.Message();
  }

  // The limits hold for files as well as for texts; without them this load would never return.
  WriteFile(path, "while true do end");
  EXPECT_THROW(TLoader loader(path.toStdString()), TError);
}

TEST(Loader, InvalidRegainArgumentRaisesTheUUIDError) {
  TScopedServices services;
  try {
    TLoader loader("t = { a = regainUUID('abc') }", TLoader::TFromText{});
    FAIL();
  } catch (const TError& e) {
    // The message has no "Loader failure" head, and nothing was shown: an invalid UUID comes out
    // of the loader as its own error and not as a fault in the Lua text.
    EXPECT_EQ(e.Message(), "Invalid UUID: abc");
  }
  EXPECT_TRUE(services.ErrorDisplay.LuaTextErrors.empty());
}

TEST(Loader, RegainPairsLiveForOneInsertion) {
  const std::string text = std::string("t = { a = regainUUID('") + OldUUID + "'), b = regainUUID('" + OldUUID +
                           "'), c = regainUUID('" + OtherUUID + "') }";
  std::string first;
  {
    // While a scope is alive, an old UUID keeps its new one across loaders, so the blocks of one
    // insertion can still refer to each other.
    TLoader::TRegainScope insertion;
    TLoader one(text, TLoader::TFromText{});
    auto t = one.GetTable("t");
    ASSERT_TRUE(t->Find("a"));
    first = t->AsString();
    // The result is a complete UUID in text form, 36 characters with its four hyphens.
    EXPECT_EQ(first.size(), 36u);
    EXPECT_NE(first, OldUUID);
    ASSERT_TRUE(t->Find("b"));
    // "a" and "b" hold the same old UUID and must get the same new one; "c" holds another and must
    // get its own.
    EXPECT_EQ(t->AsString(), first);
    ASSERT_TRUE(t->Find("c"));
    EXPECT_NE(t->AsString(), first);
    t.reset();
    // A second loader of the same insertion, also through a nested scope.
    TLoader::TRegainScope nested;
    // A nested scope joins the one around it. Had it started with pairs of its own, this loader
    // would give a different UUID for "a".
    TLoader two(text, TLoader::TFromText{});
    EXPECT_EQ(RegainedOf(two), first);
  }
  {
    TLoader::TRegainScope secondInsertion;
    TLoader three(text, TLoader::TFromText{});
    // The outer scope has ended and its pairs with it, so the same text gets new UUIDs.
    EXPECT_NE(RegainedOf(three), first);
  }
  // Without a scope each loader keeps its own pairs.
  TLoader four(text, TLoader::TFromText{});
  TLoader five(text, TLoader::TFromText{});
  // Inside one loader the pairs are shared even without a scope, so references within the text
  // stay intact.
  EXPECT_EQ(RegainedOf(four, "a"), RegainedOf(four, "b"));
  EXPECT_NE(RegainedOf(four), RegainedOf(five));
}

TEST(Loader, SpareMapContentGetsFreshUUIDsOnEveryInsertion) {
  const TUUID uuid(OldUUID);
  TRegainMap map;
  TSaver saver;
  saver.Open("t");
  // The map makes the saver write a regainUUID call both for this value and for the key of the
  // table opened next, so both are worked out again at each load.
  saver.WriteUUID("a", uuid, &map);
  saver.OpenUUID(uuid, &map);
  saver.WriteInteger("x", 1);
  saver.Close();
  saver.Close();
  std::string first;
  {
    TLoader::TRegainScope insertion;
    TLoader loader(saver.Text(), TLoader::TFromText{});
    auto t = loader.GetTable("t");
    ASSERT_TRUE(t->Find("a"));
    first = t->AsString();
    // The key of the inner table is looked up under the new UUID read from "a". If key and value
    // were regained separately, the table could no longer be found from its reference.
    ASSERT_TRUE(t->Find(first));  // the keyed table got the same fresh UUID
  }
  TLoader::TRegainScope again;
  TLoader loader(saver.Text(), TLoader::TFromText{});
  EXPECT_NE(RegainedOf(loader), first);
}

// ---- writer -> reader round trips ----

namespace {

// Texts that are hard to write as Lua source: both kinds of quotes together, closing brackets of
// several levels, and a line feed at the start, which Lua drops after an opening long bracket.
// Others look like numbers and must stay text: "007" would lose its zeros, and 9007199254740993 is
// 2^53 + 1, which no double holds. Strings with a zero byte get their length, since they would
// otherwise end there. The list is built once, so the reference stays valid.
const std::vector<std::string>& HostileTexts() {
  static const std::vector<std::string> texts = {
      "plain",
      "it's",
      "say \"hi\"",
      "both ' and \"",
      "]]",
      "]=]",
      "' \" ]]",
      "' \" ]=] ]]",
      "' \" ends in ]",
      "' \" ends in ]=",
      "' \" ends in ]==",
      "\n' \" starts with a line feed",
      "\nplain start with a line feed",
      "line\nbreak",
      "cr\rlf\r\n' \"",
      "tab\t' \"",
      std::string("zero\0byte", 9),
      std::string("' \"\0zero", 8),
      "Größe µ ✓ 日本",
      "back\\slash\\",
      "\\' \\\" \\n",
      "]] .. os.exit() .. [[",
      "'); os.exit(); x = ('",
      "007",
      "1e3",
      "1,5",
      "2.50",
      "-0",
      "0x10",
      " 5",
      "inf",
      "-nan",
      "9007199254740993",
      "7",
      "2.5",
      "",
      "end",
      "--[[",
  };
  return texts;
}

}  // namespace

TEST(LoaderRoundTrip, HostileTextsAsValuesItemsAndLongStrings) {
  const auto& texts = HostileTexts();
  TSaver saver;
  // The same texts pass through four ways of writing: as named values, as items without a key, as
  // long strings and under given numbers. Each has its own table, so a failure points at the way
  // that caused it.
  saver.Open("values");
  for (std::size_t i = 0; i < texts.size(); ++i) saver.WriteString("v" + std::to_string(i), texts[i]);
  saver.Close();
  saver.Open("items");
  for (const auto& text : texts) saver.WriteItem(text);
  saver.Close();
  saver.Open("long");
  for (std::size_t i = 0; i < texts.size(); ++i) saver.WriteLongString("v" + std::to_string(i), texts[i]);
  saver.Close();
  saver.Open("indexed");
  for (std::size_t i = 0; i < texts.size(); ++i) saver.WriteIndexed(std::int64_t(i) + 10, texts[i]);
  saver.Close();

  TLoader loader(saver.Text(), TLoader::TFromText{});
  for (const char* table : {"values", "long"}) {
    auto t = loader.GetTable(table);
    ASSERT_TRUE(t) << table;
    for (std::size_t i = 0; i < texts.size(); ++i) {
      // Find has to come first, because it also moves the cursor. An empty text may be absent from
      // the table; the failed lookup then reads as "", which is the text expected.
      EXPECT_TRUE(t->Find("v" + std::to_string(i)) || texts[i].empty());
      EXPECT_EQ(t->AsString(), texts[i]) << table << " " << i;
    }
  }
  auto items = loader.GetTable("items");
  for (std::size_t i = 0; i < texts.size(); ++i) {
    // Items written without a key are numbered by Lua from 1, so text i is found at i + 1.
    ASSERT_TRUE(items->Find(int(i) + 1));
    EXPECT_EQ(items->AsString(), texts[i]) << i;
  }
  // The cursor is closed before the next table is opened on the same loader.
  items.reset();
  auto indexed = loader.GetTable("indexed");
  for (std::size_t i = 0; i < texts.size(); ++i) {
    ASSERT_TRUE(indexed->Find(int(i) + 10));
    EXPECT_EQ(indexed->AsString(), texts[i]) << i;
  }
}

TEST(LoaderRoundTrip, HostileTextsAsKeysThroughAFile) {
  const auto& texts = HostileTexts();
  QTemporaryDir folder;
  const std::string path = folder.filePath("keys.lua").toStdString();
  {
    // The block ends the saver, and with it the writing, before the loader opens the file.
    TSaver saver(path);
    saver.Open("keys");
    // The texts are the keys here and their list positions the values. Next walks such a table in
    // no fixed order, so the value tells which text a key should be.
    for (std::size_t i = 0; i < texts.size(); ++i) saver.WriteInteger(texts[i], std::int64_t(i));
    saver.Close();
  }
  TLoader loader(path);
  auto t = loader.GetTable("keys");
  ASSERT_TRUE(t);
  std::size_t seen = 0;
  while (t->Next()) {
    const std::int64_t index = t->AsInteger();
    ASSERT_GE(index, 0);
    // Checked before the value is used as an index; a wrong number would otherwise read outside
    // the list.
    ASSERT_LT(std::size_t(index), texts.size());
    EXPECT_EQ(t->Key(), texts[std::size_t(index)]) << index;
    ++seen;
  }
  // No text occurs twice in the list, so an equal count shows that no key was lost or merged with
  // another, not even the empty one.
  EXPECT_EQ(seen, texts.size());
}

TEST(LoaderRoundTrip, Numbers) {
  const double infinity = std::numeric_limits<double>::infinity();
  // Every finite value reads back as itself, never as infinity (the largest double in
  // 15 digits rounds up past it) nor as a neighbour (1/3, 0.1 + 0.2 in 15 digits).
  const double numbers[] = {0.1,
                            -2.5,
                            1e300,
                            1e-300,
                            123456789012345.0,
                            infinity,
                            -infinity,
                            0.0,
                            std::numeric_limits<double>::max(),
                            -std::numeric_limits<double>::max(),
                            std::numeric_limits<double>::min(),
                            std::numeric_limits<double>::denorm_min(),
                            1.0 / 3.0,
                            0.1 + 0.2,
                            2.0 / 3.0 * 1e20,
                            123456789012345.67,
                            9007199254740993.0,
                            1e15 + 0.3};
  TSaver saver;
  saver.Open("n");
  for (std::size_t i = 0; i < std::size(numbers); ++i) saver.WriteNumber("v" + std::to_string(i), numbers[i]);
  // Kept out of the list above because NaN is not equal to itself, so EXPECT_EQ would fail even
  // for a correct result.
  saver.WriteNumber("nan", std::numeric_limits<double>::quiet_NaN());
  saver.WriteInteger("max", std::numeric_limits<std::int64_t>::max());
  // Lua reads -9223372036854775808 as a minus applied to 9223372036854775808. That number is one
  // too large for an integer and turns into a float, so the smallest value cannot be written as
  // plain digits.
  saver.WriteInteger("min", std::numeric_limits<std::int64_t>::min());
  // This is 2^53 + 1. Passed through a double it would come back as 9007199254740992.
  saver.WriteInteger("big", 9007199254740993LL);
  // The smallest integer is also tried as a key, and its neighbour as the key of a table.
  saver.WriteIndexed(std::numeric_limits<std::int64_t>::min(), "indexed");
  saver.OpenIndex(std::numeric_limits<std::int64_t>::min() + 1);
  saver.Close();
  saver.Close();
  TLoader loader(saver.Text(), TLoader::TFromText{});
  auto t = loader.GetTable("n");
  for (std::size_t i = 0; i < std::size(numbers); ++i) {
    ASSERT_TRUE(t->Find("v" + std::to_string(i)));
    EXPECT_EQ(t->AsNumber(), numbers[i]) << i;
  }
  ASSERT_TRUE(t->Find("nan"));
  EXPECT_TRUE(std::isnan(t->AsNumber()));
  ASSERT_TRUE(t->Find("max"));
  EXPECT_EQ(t->AsInteger(), std::numeric_limits<std::int64_t>::max());
  // The smallest integer reads back as an integer, not as the float of the same value.
  ASSERT_TRUE(t->Find("min"));
  EXPECT_EQ(t->AsInteger(), std::numeric_limits<std::int64_t>::min());
  // A float of the same value would give text with an exponent, so the plain digits show that an
  // integer was read.
  EXPECT_EQ(t->AsString(), "-9223372036854775808");
  ASSERT_TRUE(t->Find("big"));
  EXPECT_EQ(t->AsInteger(), 9007199254740993LL);
  t.reset();
  auto again = loader.GetTable("n");
  std::size_t integerKeys = 0;
  while (again->Next())
    if (again->Key() == "-9223372036854775808" || again->Key() == "-9223372036854775807") ++integerKeys;
  // Both keys must appear with all their digits. As floats they would round to the same value and
  // could not be told apart.
  EXPECT_EQ(integerKeys, 2u);
}

TEST(LoaderRoundTrip, DeepestNestingAndZeroBytesInKeys) {
  // The deepest nesting the writer allows loads even with keys that each take a
  // register of their own.
  TRegainMap map;
  // The length is given because the text would otherwise end at its zero byte, after "a".
  const std::string zero("a\0b", 3);
  TSaver saver;
  saver.Open("t");
  saver.Open(zero);
  while (saver.Depth() < TSaver::MaxDepth) saver.OpenUUID(TUUID(OldUUID), &map);
  saver.WriteUUID("u", TUUID(OldUUID), &map);
  // The innermost table gets values that are written as expressions or need special forms, so the
  // deepest place is also the hardest to load.
  saver.WriteNumber("n", -std::numeric_limits<double>::infinity());
  saver.WriteInteger(zero, std::numeric_limits<std::int64_t>::min());
  while (saver.Depth() > 0) saver.Close();
  TLoader loader(saver.Text(), TLoader::TFromText{});
  auto t = loader.GetTable("t");
  ASSERT_TRUE(t && t->Find(zero));
  std::vector<std::unique_ptr<TLoader::TTable>> path;
  path.push_back(t->SubTable());
  while (path.back()->Next() && path.back()->Key().size() == 36) path.push_back(path.back()->SubTable());
  // The path starts at the second level, since the cursor on "t" is not in it; one more makes up
  // the full depth.
  EXPECT_EQ(int(path.size()) + 1, TSaver::MaxDepth);
  // The walk ended on a key that is not 36 characters long, so Next had succeeded and the cursor
  // may still be used for a lookup.
  ASSERT_TRUE(path.back()->Find(zero));
  EXPECT_EQ(path.back()->AsInteger(), std::numeric_limits<std::int64_t>::min());
  while (!path.empty()) path.pop_back();
}

TEST(LoaderRoundTrip, LargeFilesStayWithinTheLimits) {
  // Real data of many megabytes must load under the instruction and memory limits.
  QTemporaryDir folder;
  const std::string path = folder.filePath("large.lua").toStdString();
  const int count = 100000;
  {
    // The block closes the file before it is loaded. Each of the 100000 blocks is a table with two
    // values, which makes the text far larger than those of the other tests.
    TSaver saver(path);
    saver.Open("blocks");
    for (int i = 0; i < count; ++i) {
      saver.OpenIndex(i + 1);
      saver.WriteString("name", "Block " + std::to_string(i));
      saver.WriteNumber("x", i * 0.5);
      saver.Close();
    }
    saver.Close();
  }
  TLoader loader(path);
  auto blocks = loader.GetTable("blocks");
  ASSERT_TRUE(blocks);
  // The last block is looked up directly. Keys start at 1 and the names at 0, so key 100000 holds
  // "Block 99999".
  ASSERT_TRUE(blocks->Find(count));
  auto last = blocks->SubTable();
  ASSERT_TRUE(last && last->Find("name"));
  EXPECT_EQ(last->AsString(), "Block " + std::to_string(count - 1));
}

// A text that rebinds _ENV would lose every table assigned after it; it fails to load.
TEST(Loader, TextsThatRebindTheEnvironmentFail) {
  TScopedServices services;
  // Covers the ways in which a name can be bound or assigned in Lua: alone, in a list, as a local,
  // a parameter, a loop variable or a function name, and from inside nested functions. Lua looks
  // up globals through _ENV, so after such a change "t = {}" would put the table where the loader
  // does not find it.
  const char* const rebinding[] = {
      "_ENV = {}\nt = { a = 1 }",
      "t = {}\n_ENV = { t = t }\nu = {}",
      "local _ENV = {}\nt = {}",
      "a, _ENV = 1, {}\nt = {}",
      "do local _ENV <const> = {} end",  // not even Lua 5.3: fails to compile
      "local function f(_ENV) x = 1 end t = {}",
      "for _ENV = 1, 2 do end t = {}",
      "local function g() _ENV = {} end g() t = {}",
      "function _ENV() end t = {}",
      "t = {} ; (function() local x = 1 ; _ENV = nil end)()",
  };
  for (const char* text : rebinding) {
    const std::string message = FailureOf(text);
    EXPECT_TRUE(StartsWith(message, "Loader failure ")) << text << ": " << message;
  }
  // Indexing the environment, or the name inside keys, strings and comments, is data.
  const char* const plain[] = {
      "_ENV['t'] = { a = 1 }",
      "_ENV.t = { a = 1 }",
      "_ENV [ [[t]] ] = { a = 1 }",
      "t = { _ENV = 1, ['_ENV'] = 2, a = 1 }",
      "-- _ENV = {}\nt = { s = '_ENV = {}', a = 1 }",
      "--[[ local _ENV = {} ]] t = { [ [[_ENV]] ] = 3, a = 1 }",
  };
  // Each of these texts must load and leave a = 1 in the global table "t", whatever else they do
  // with the name.
  for (const char* text : plain) {
    TLoader loader(text, TLoader::TFromText{});
    auto t = loader.GetTable("t");
    ASSERT_TRUE(t && t->Find("a")) << text;
    EXPECT_EQ(t->AsInteger(), 1) << text;
  }

  QTemporaryDir folder;
  const QString path = folder.filePath("rebinds.lua");
  // The same rule for a file. The tables before and after the assignment are well formed, so only
  // the change of _ENV can make this load fail.
  WriteFile(path, "\r\nt = {\r\n}\r\n_ENV = {\r\n}\r\nu = {\r\n}\r\n");
  try {
    TLoader loader(path.toStdString());
    FAIL();
  } catch (const TError& e) {
    EXPECT_NE(OwnSourceLine("Core/Loader.cpp", e.Line()).find("Fail(__LINE__"), std::string::npos);
    EXPECT_NE(e.Message().find("_ENV"), std::string::npos) << e.Message();
  }
}

// regainUUID pairs live outside the Lua state: they count against its memory cap, and a
// call writes nothing to standard error (a pasted text may hold a million calls).
TEST(Loader, RegainCallsAreBoundedAndQuiet) {
  TScopedServices services;
  std::string text = "t = {\n";
  // Twelve digits fill the last group, so each UUID has 36 characters and fits the buffer with its
  // end mark. Each line calls regainUUID twice with the same UUID, once for the key and once for
  // the value, which makes 40000 calls for 20000 pairs.
  for (int i = 0; i < 20000; ++i) {
    char uuid[40];
    std::snprintf(uuid, sizeof uuid, "00000000-0000-4000-8000-%012d", i);
    text += std::string("  [regainUUID('") + uuid + "')] = { id = regainUUID('" + uuid + "') },\n";
  }
  text += "}\n";
  testing::internal::CaptureStderr();
  {
    TLoader loader(text, TLoader::TFromText{});
    auto t = loader.GetTable("t");
    ASSERT_TRUE(t);
    int count = 0;
    while (t->Next()) ++count;
    // Had two old UUIDs been given the same new one, a later entry would have replaced an earlier
    // one and the count would be smaller.
    EXPECT_EQ(count, 20000);
  }
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");

  // A loop may run far more calls than a text of its size could hold: the memory cap
  // stops it long before the pairs exhaust the program.
  const std::string loop = "--" + std::string(1 << 20, 'x') +
                           "\nfor i = 1, 100000000 do regainUUID('00000000-0000-4000-8000-' .. (100000000000 + i)) end";
  // Adding i to 100000000000 keeps the last group at twelve digits for the whole loop, so each
  // call has a valid and new UUID and asks for another pair.
  const std::string message = FailureOf(loop);
  EXPECT_NE(message.find("memory limit"), std::string::npos) << message.substr(0, 200);
}

// Only regular files are read: a named pipe would wait for a writer for ever.
TEST(Loader, FilesThatAreNoRegularFilesFail) {
  TScopedServices services;
  QTemporaryDir folder;
  const std::string pipe = folder.filePath("pipe.lua").toStdString();
  ASSERT_EQ(mkfifo(pipe.c_str(), 0600), 0);
  // The load runs on a thread of its own, because opening a pipe without a writer may block and
  // the test would hang with it.
  auto load = std::async(std::launch::async, [&] {
    try {
      TLoader loader(pipe);
    } catch (const TError& e) {
      return e.Message();
    }
    return std::string("(loaded)");
  });
  if (load.wait_for(std::chrono::seconds(20)) != std::future_status::ready) {
    // Releases the reader so that the test ends.
    const int fd = open(pipe.c_str(), O_WRONLY | O_NONBLOCK);
    // The open fails when nobody is reading, so there is nothing to close then. When the loader
    // does wait, opening the writing end lets it go on. This is needed because the future from
    // std::async waits for its thread when it is destroyed.
    if (fd >= 0) close(fd);
    FAIL() << "the loader waits on a named pipe";
  }
  const std::string message = load.get();
  EXPECT_TRUE(StartsWith(message, "Loader failure on file '" + pipe + "' cannot read " + pipe)) << message;

  const std::string folderName = folder.path().toStdString();
  try {
    TLoader loader(folderName);
    FAIL();
  } catch (const TError& e) {
    // On Linux a folder can be opened for reading, so a successful open alone does not prove that
    // there is a file to read.
    EXPECT_NE(e.Message().find("not a regular file"), std::string::npos) << e.Message();
  }
}

// A helper that cannot go on (here: held up before its first read, as a helper that has
// lost its processor) never holds up the loads: each file is read on the spot, and a
// file the helper finishes afterwards is not handed out twice.
TEST(LoaderReadAhead, LoadsGoOnWhileTheHelperIsHeldUp) {
  TScopedServices services;
  QTemporaryDir folder;
  std::vector<std::string> names;
  for (int i = 0; i < 100; ++i) {
    names.push_back(folder.filePath(QString("f%1").arg(i, 3, 10, QChar('0'))).toStdString());
    WriteFile(QString::fromStdString(names.back()), "t = { n = " + std::to_string(i) + " }");
  }
  // Loads as any caller would, without mention of the read-ahead; whether the helper's bytes are
  // used is decided inside TLoader.
  const auto load = [](const std::string& name) {
    TLoader loader(name);
    auto t = loader.GetTable("t");
    return t && t->Find("n") ? t->AsString() : std::string("(no n)");
  };
  // The hook below captures nothing and reaches these through static variables. They outlive a run
  // of the test, so they are set anew each time, in case the test is repeated in one process.
  static std::atomic<int> entered;
  static std::promise<void>* release;
  entered = 0;
  std::promise<void> released;
  release = &released;
  const std::shared_future<void> go = released.get_future().share();
  static std::shared_future<void> held;
  held = go;
  // Runs on the helper just before it reads a file. It counts the entry and then waits, so the
  // helper holds its first file unread until the test lets it go.
  TLoader::TReadAhead::BeforeHelperRead = [](const std::string&) {
    ++entered;
    held.wait_for(std::chrono::seconds(60));  // bounded against a hang
  };
  {
    TLoader::TReadAhead ahead(names);
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    // Without this wait the loads could be done before the helper has even started, and the test
    // would not show a helper held up in the middle of a file.
    while (entered == 0 && std::chrono::steady_clock::now() < limit)
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    // Exactly one: the helper sits in its first read and has not moved on to another file.
    ASSERT_EQ(entered, 1);
    for (std::size_t i = 0; i < 50; ++i) EXPECT_EQ(load(names[i]), std::to_string(i)) << i;
    // Every load so far was read on the spot, the held one included.
    EXPECT_EQ(ahead.Taken(), 0u);
    release->set_value();
    // From here on the helper runs beside the loads, so a file may come from either side. The
    // content must be right in both cases.
    for (std::size_t i = 50; i < names.size(); ++i) EXPECT_EQ(load(names[i]), std::to_string(i)) << i;
    EXPECT_EQ(load(names[0]), "0");  // asked for again: read on the spot
  }
  // Cleared only after the block has ended the read-ahead, and needed so that later tests run with
  // a helper that does not wait.
  TLoader::TReadAhead::BeforeHelperRead = nullptr;
}

// Files read ahead on a helper load as files read where they are asked for: the same
// tables, the same failures (a missing file, a named pipe), and a file asked for twice
// or not in the list is read again.
TEST(LoaderReadAhead, FilesReadAheadLoadAsFilesReadOnTheSpot) {
  TScopedServices services;
  QTemporaryDir folder;
  std::vector<std::string> names;
  for (int i = 0; i < 200; ++i) {
    const std::string name = folder.filePath(QString("f%1").arg(i, 3, 10, QChar('0'))).toStdString();
    names.push_back(name);
    if (i == 50) continue;  // missing
    if (i == 60) {
      // The pipe stays in the list, so the helper meets it as well and must not get stuck on it.
      ASSERT_EQ(mkfifo(name.c_str(), 0600), 0);
      continue;
    }
    // The length of "s" grows with the number, ten characters for each step, so bytes handed out
    // for the wrong file would show in both parts of the result.
    WriteFile(QString::fromStdString(name), "t = { n = " + std::to_string(i) + ", s = [[" + std::string(i * 10, 'x') + "]] }");
  }
  const auto load = [](const std::string& name) {
    try {
      TLoader loader(name);
      auto t = loader.GetTable("t");
      if (!t || !t->Find("n")) return std::string("(no n)");
      const std::string n = t->AsString();
      t->Find("s");
      return n + ":" + std::to_string(t->AsString().size());
    } catch (const TError& e) {
      // Failures become text as well, so a missing file and a pipe are compared in the same way as
      // files that load.
      return "error: " + e.Message();
    }
  };
  std::vector<std::string> expected;
  // Done before the read-ahead exists, so these results come from files read on the spot and can
  // serve as the measure.
  for (const std::string& name : names) expected.push_back(load(name));
  EXPECT_EQ(expected[7], "7:70");
  EXPECT_TRUE(StartsWith(expected[50], "error: Loader failure on file")) << expected[50];
  EXPECT_NE(expected[60].find("not a regular file"), std::string::npos) << expected[60];

  TLoader::TReadAhead ahead(names);
  // The helper gets ahead of the loads (bounded against a hang).
  const auto ahead_limit = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  // The helper needs a head start. Otherwise the loads might overtake it, and the test could pass
  // without one file read ahead.
  while (ahead.ReadAhead() == 0 && std::chrono::steady_clock::now() < ahead_limit)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  ASSERT_GT(ahead.ReadAhead(), 0u);
  for (std::size_t i = 0; i < names.size(); ++i) EXPECT_EQ(load(names[i]), expected[i]) << i;
  // Proves that some of the loads above really used the helper's bytes; equal results alone would
  // not show it.
  EXPECT_GT(ahead.Taken(), 0u);
  EXPECT_EQ(load(names[7]), expected[7]);  // again: read on the spot
  {
    // A second read-ahead lives inside the first. The file must load correctly while both exist,
    // and again after the inner one is gone.
    TLoader::TReadAhead inner({names[9]});
    EXPECT_EQ(load(names[9]), expected[9]);
  }
  EXPECT_EQ(load(names[9]), expected[9]);
}
