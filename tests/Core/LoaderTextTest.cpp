// The direct reading of stored texts: whatever it takes reads as the Lua state reads
// it (values, types, number texts, the order Lua fixes), and whatever it cannot read
// exactly goes to the state.
#include "Core/Error.h"
#include "Core/Loader.h"
#include "Core/Saver.h"
#include "Core/UUID.h"

#include "common/TestSupport.h"

#include <lua.hpp>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {

// Checks that a stored text gives the same tables whether TLoader picks its own way of reading or
// is built with the TThroughLua tag. Dump and Entry call each other to turn a table into text with
// its types, values and nested tables, and DumpGlobals does this for a fixed set of global names,
// so two loads can be compared as plain strings. The first test compares such dumps, and error
// messages, over many texts; the second checks through ReadWithoutState which texts are taken
// directly. The last one feeds the output of TSaver back into the loader. Reading moves a cursor
// and may change the key it holds, so the order of calls in the helpers matters.
std::string Dump(TLoader::TTable& table, int depth);

// Everything a caller can ask of the current entry, in a fixed order: reading a
// number key as text turns the key the cursor holds into text.
std::string Entry(TLoader::TTable& table, int depth) {
  // Type and integer flag are written both before and after Key(), so the change of a number key
  // into text is compared too. With Lua's type codes 3 for numbers and 4 for strings, integer key
  // 1 gives "[3i:1/4] ".
  std::string text = "[" + std::to_string(table.KeyType());
  text += table.IsIntegerKey() ? "i:" : ":";
  text += table.Key();
  text += "/" + std::to_string(table.KeyType());
  text += table.IsIntegerKey() ? "i] " : "] ";
  text += std::to_string(table.ValueType());
  text += table.IsIntegerValue() ? "i '" : " '";
  text += table.AsString() + "' ";
  text += std::to_string(table.AsInteger()) + " ";
  char number[64];
  // %a prints the double in hexadecimal without rounding, so values that differ only in the last
  // bit, or 0.0 and -0.0, give different dumps.
  std::snprintf(number, sizeof number, "%a", table.AsNumber());
  text += number;
  text += table.AsBoolean() ? " T" : " F";
  text += table.IsString() ? " S" : "";
  // The nested table is walked to its end before the outer cursor moves on.
  if (auto sub = table.SubTable()) text += " " + Dump(*sub, depth + 1);
  return text;
}

// Entries in traversal order; sorted when the table has string keys, whose order Lua
// does not fix.
std::string Dump(TLoader::TTable& table, int depth) {
  std::vector<std::string> entries;
  bool named = false;
  while (table.Next()) {
    // This has to come before Entry, whose call of Key() can turn a number key into text. Asked
    // afterwards, a pure list would count as named and be sorted, and a wrong traversal order
    // would go unnoticed.
    named = named || table.KeyType() == LUA_TSTRING;
    entries.push_back(Entry(table, depth));
  }
  // One string key is enough to sort the whole table, its number keys included. Tables without
  // string keys keep the order in which Next() delivered them, so that order is part of the
  // comparison.
  if (named) std::sort(entries.begin(), entries.end());
  std::string text = "{";
  for (const std::string& entry : entries) text += "\n" + std::string(std::size_t(depth) * 2 + 2, ' ') + entry;
  return text + "}";
}

// Only these four names are looked at, so a case must put what it wants compared under one of
// them; in "x = { 1 } t = x" the table shows up through t. A name for which GetTable yields
// nothing is written as "(none)", so even an empty text gives four lines.
std::string DumpGlobals(TLoader& loader) {
  std::string text;
  for (const char* name : {"t", "u", "blockGeneric", "other"}) {
    auto table = loader.GetTable(name);
    text += std::string(name) + " = " + (table ? Dump(*table, 0) : std::string("(none)")) + "\n";
  }
  return text;
}

// Text is a std::string because it carries its own length and can hold zero bytes, at which a C
// string would end.
struct TCase {
  const char* Name;
  std::string Text;
};

}  // namespace

// Each text is loaded twice, each time in its own try block, so an error in one load does not keep
// the other from running. If just one load throws, its dump stays empty while the other has its
// lines, and the messages differ as well.
TEST(LoaderText, ReadsAsTheStateReads) {
  const TCase cases[] = {
      {"empty text", ""},
      {"comments only", "-- nothing\n--[[ long\n comment ]] --[==[ ]] ]==]"},
      {"plain values", "t = { a = 1, b = 'x', c = true, d = false, e = 1.5, f = -2, g = -0.5, h = {} }"},
      {"a block file with CR LF",
       "\r\nblockGeneric = {\r\n  libraryPath = 'Math/Gain',\r\n  uuid = '0f0e0d0c-0b0a-4908-8706-050403020100',\r\n"
       "  disabled = false,\r\n  rateDivider = 0,\r\n  inputPins = {\r\n    flags = 0,\r\n    [1] = {\r\n"
       "      name = 'in',\r\n      signals = {\r\n        [3] = '1',\r\n      },\r\n    },\r\n  },\r\n"
       "  parameter = [[\r\n  k = 1.0,]],\r\n  source = [=[\r\nlocal a = 1\r\n\r\nreturn a]=],\r\n}\r\n"},
      {"numbers",
       "t = { 0x10, 1e3, 1.5, .5, 3., 0x1p4, 0xA.8p1, 9223372036854775807, 9223372036854775808, -9223372036854775808, "
       "1e400, -1e400, -0.0, 0.0, 0xffffffffffffffff, 007, 123456789012345678, 1234567890123456789, 2^0 ~= nil and 1 or 1 }"},
      {"numbers without the last item", "t = { 0x10, 1e3, 1.5, .5, 3., 0x1p4, 9223372036854775808, -9223372036854775808, "
                                        "1e400, -0.0, 0xffffffffffffffff, 007, 1234567890123456789, 1e-310, 0.1 }"},
      {"floats that look like integers and long fractions", "t = { 2.0, -3.0, 1e15, 1e16, 123456.789012345678, 1/3 }"},
      {"plain floats", "t = { 2.0, -3.0, 1e15, 1e16, 123456.789012345678, 0.1, 100.25 }"},
      {"numeric strings", "t = { '10', ' 0x10 ', '1e2', '1.5', 'x', '', '9223372036854775808', '3 4', '0x' }"},
      {"escapes", "t = { 'a\\nb', \"q\\\"q\", 'a\\\\b', '\\065\\066\\0677', '\\x41\\x7a', 'it\\'s', 'line\\\ncont', "
                  "'crlf\\\r\nx', '\\a\\b\\f\\r\\t\\v', '\\0zero' }"},
      {"long strings", "t = { [[\nfirst line feed goes]], [==[ ]] ]=] inside ]==], [[\r\nx\r\ny\n\rz\r]], [[]], "
                       "[=[\n\n]=] }"},
      {"keys", "t = { ['a b'] = 1, [ 'x' ] = 2, [-1] = 3, [0] = 4, [9223372036854775807] = 5, "
               "[-9223372036854775808] = 6, name = 7, ['1'] = 8 }"},
      {"integer keys in their nodes", "t = { [1] = 'a', [2] = 'b', [3] = 'c', [4] = 'd' }"},
      {"colliding integer keys", "t = { [5] = 1, [1] = 2, [9] = 3, [13] = 4, [3] = 5 } u = { [1] = 1, [9] = 2, [17] = 3 }"},
      {"list and keyed tail", "t = { 'a', 'b', [3] = 'c', [4] = 'd', [5] = 'e' }"},
      {"long lists round their array", "t = { 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, [18] = 18, "
                                       "[19] = 19, [20] = 20 }"},
      {"many keys", [] {
         // Keys run downwards from 1400 to 7 in steps of 7. All are integers, so the dump stays
         // unsorted and the traversal order of a large sparse table is compared.
         std::string text = "t = {";
         for (int i = 200; i >= 1; --i) text += " [" + std::to_string(i * 7) + "] = " + std::to_string(i) + ",";
         return text + " } u = {" + std::string(" 'x';") + " [300] = 1 }";
       }()},
      {"many names", [] {
         std::string text = "t = {";
         for (int i = 0; i < 100; ++i) text += " n" + std::to_string(i) + " = " + std::to_string(i) + ",";
         return text + " }";
       }()},
      {"separators and spacing", "t={a=1;b=2,'c';}u = { } ; ; other = { { { } } , }"},
      {"comments between tokens", "t --[[x]] = --y\n { a --z\n = --[=[ ]=] 1 , [ --w\n 2 ] = 3 }"},
      {"reassigned globals", "t = { 1 } t = { 2 } u = 'text' other = 5"},
      {"names that are no table", "t = 1 u = 'x' other = true blockGeneric = {}"},
      {"nested", "t = { a = { b = { c = { 1, 2, { d = 'deep' } } } } }"},
      {"zero bytes", std::string("t = { ['a\0b'] = 'c\0d', [[\0]] }", 29)},
      // Texts that only the state reads:
      {"expressions", "t = { a = 1 + 2, b = 'x' .. 'y', c = -(-1), d = - -1, e = #'abc' }"},
      {"nil values", "t = { a = nil, 1, nil, 3 }"},
      {"duplicate keys", "t = { a = 1, a = 2, [1] = 'x', 'y' } u = { [2] = 1, [2] = 2 }"},
      {"float keys", "t = { [1.0] = 'a', [1.5] = 'b', [2^53] = 'c' }"},
      {"other escapes", "t = { 'a\\z   b', '\\u{48}\\u{20AC}' }"},
      {"globals read", "x = { 1 } t = x"},
      {"deep nesting", std::string("t = ") + std::string(150, '{') + std::string(150, '}')},
      {"many pending items in deep tables", [] {
         std::string text = "t = ";
         // Every level lists 49 numbers before it opens the next table, so 6 * 49 = 294 items
         // precede the innermost 'x' in tables that are still open.
         for (int i = 0; i < 6; ++i) text += "{ 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20, "
                                             "21, 22, 23, 24, 25, 26, 27, 28, 29, 30, 31, 32, 33, 34, 35, 36, 37, 38, 39, 40, "
                                             "41, 42, 43, 44, 45, 46, 47, 48, 49, ";
         text += "'x'";
         for (int i = 0; i < 6; ++i) text += " }";
         return text;
       }()},
  };
  for (const TCase& test : cases) {
    // Names the case in a failure message, since all cases share the same two expectations.
    SCOPED_TRACE(test.Name);
    std::string direct;
    std::string state;
    std::string directError;
    std::string stateError;
    try {
      TLoader loader(test.Text, TLoader::TFromText{});
      direct = DumpGlobals(loader);
    } catch (const TError& e) {
      directError = e.Message();
    }
    try {
      TLoader loader(test.Text, TLoader::TFromText{}, TLoader::TThroughLua{});
      state = DumpGlobals(loader);
    } catch (const TError& e) {
      stateError = e.Message();
    }
    EXPECT_EQ(direct, state);
    EXPECT_EQ(directError, stateError);
  }
}

TEST(LoaderText, TakesPlainTextsAndLeavesTheRestToTheState) {
  // Direct is the expected answer of ReadWithoutState. The false rows mix valid Lua, such as "1 +
  // 2" or a repeated key, with malformed texts such as "3x".
  struct TTaken {
    const char* Text;
    bool Direct;
  } const cases[] = {
      {"t = { a = 1, b = 'x', [3] = true, { 1.5 } }", true},
      {"-- a comment\nt = { [ [[key]] ] = [==[value]==] }", true},
      {"t = { a = 1 + 2 }", false},
      {"t = { a = nil }", false},
      {"t = { a = 1, a = 2 }", false},
      {"t = { [1] = 'x', 'y' }", false},
      {"t = { [1.5] = 1 }", false},
      {"t = { [true] = 1 }", false},
      {"t = { u = regainUUID('12345678-9abc-def0-1234-56789abcdef0') }", false},
      {"_ENV = { }", false},
      {"local t = { }", false},
      {"t.a = 1", false},
      {"t = { 'unfinished }", false},
      {"t = { [==[ unfinished ]] }", false},
      {"t = { 1e }", false},
      {"t = { 3x }", false},
      {"t = { 'a\\q' }", false},
      {"t = { '\\256' }", false},
      {"t = { [= }", false},
      {"t = { 1 } --[[ unfinished", false},
      {"t = { 1 } return", false},
      {"t = { true = 1 }", false},
  };
  for (const TTaken& test : cases) {
    SCOPED_TRACE(test.Text);
    try {
      TLoader loader(test.Text, TLoader::TFromText{});
      // Reached only if the constructor did not throw; a text that fails to load is judged in the
      // handler below, where a row marked true fails the test.
      EXPECT_EQ(loader.ReadWithoutState(), test.Direct);
    } catch (const TError&) {
      EXPECT_FALSE(test.Direct);  // only the state raises errors
    }
  }
}

TEST(LoaderText, WhatTheWriterWritesIsReadWithoutAState) {
  TSaver saver;
  saver.Open("blockGeneric");
  saver.WriteString("libraryPath", "Math/Gain");
  saver.WriteUUID("uuid", TUUID("12345678-9abc-4ef0-9234-56789abcdef0"), nullptr);
  saver.WriteBoolean("disabled", false);
  saver.WriteInteger("rateDivider", -7);
  saver.WriteNumber("gain", 0.1);
  // Puts both kinds of quote, a line feed, a backslash and a control byte into one string. The
  // space after \x01 is needed: a hex escape in C++ takes every hex digit that follows, so the "e"
  // of "end" would join it.
  saver.WriteString("quoted", "it's \"quoted\"\n\\ \x01 end");
  saver.Open("inputPins");
  saver.WriteInteger("flags", 0);
  saver.OpenIndex(1);
  saver.WriteString("name", "in");
  saver.Close();
  // The first Close ends index 1 and this one ends inputPins, so source is written into
  // blockGeneric again.
  saver.Close();
  // The text contains ]] and ]=], so a long bracket around it needs at least two equals signs. Lua
  // also reads a raw CR LF inside long brackets as a single line feed.
  saver.WriteLongString("source", "local block = {}\r\n-- ]] and ]=] inside\nreturn block");
  saver.Close();
  TLoader loader(saver.Text(), TLoader::TFromText{});
  // Without this check the comparison below could also pass if the first loader had gone through
  // the state, as both sides would then be read the same way.
  EXPECT_TRUE(loader.ReadWithoutState());
  TLoader state(saver.Text(), TLoader::TFromText{}, TLoader::TThroughLua{});
  EXPECT_EQ(DumpGlobals(loader), DumpGlobals(state));
}
