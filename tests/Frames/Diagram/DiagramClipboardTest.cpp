// The diagram clipboard text: the exact text copy writes, how a clipboard text is
// recognised, the strict paste reader with hostile texts, the hash, and the remote
// avatar text (it must load as Lua and draw).
#include "Frames/Diagram/DiagramClipboard.h"

#include "Avatar/Avatar.h"
#include "Core/Error.h"
#include "Core/TextHash.h"
#include "Core/UUID.h"

#include <gtest/gtest.h>
#include <lua.hpp>

#include <string>
#include <vector>

namespace {

// Takes the clipboard text through its whole way: written from an avatar pool, recognised by its
// leading word, and read back into UUIDs and rectangles by a reader that throws TError on any
// other form. Item spells out the text of one avatar, so the writer's output and the reader's
// input are held against the same format. The remote avatar text is tested by running it in a
// plain Lua state, where DrawRecord stands in for the draw functions and notes their calls.
const char* const U1 = "9dfab09a-0c06-489f-9497-6d1b74e6b454";
const char* const U2 = "0a1b2c3d-4e5f-4a6b-8c7d-8e9fa0b1c2d3";

// The format holds position and size, not the right and bottom edges. The comma after h belongs to
// it: the paste reader refuses an item without that comma.
std::string Item(const char* uuid, int x, int y, int w, int h) {
  return std::string("\n['") + uuid + "'] = {\n  x = " + std::to_string(x) + ",\n  y = " + std::to_string(y) +
         ",\n  w = " + std::to_string(w) + ",\n  h = " + std::to_string(h) + ",\n}\n";
}

// TRect holds left, top, right and bottom, so {100, 40, 160, 70} is written as w = 60, h = 30 and
// {-5, 7, 20, 9} as w = 25, h = 2. The middle avatar is never selected and stays out, and ", "
// stands only between two items.
TEST(DiagramClipboard, CopyWritesTheSelectedAvatarsInPoolOrder) {
  TAvatarPool pool("ShowSubSystem");
  pool.Add(new TAvatar(TRect{100, 40, 160, 70}, TUUID(U1)));
  pool.Add(new TAvatar(TRect{0, 0, 10, 10}, TUUID("11111111-2222-4333-8444-555555555555")));
  pool.Add(new TAvatar(TRect{-5, 7, 20, 9}, TUUID(U2)));
  EXPECT_EQ(DiagramClipboardText(pool, false), "copy{}");
  pool.Get(0)->SetSelected(true);
  EXPECT_EQ(DiagramClipboardText(pool, false), "copy{" + Item(U1, 100, 40, 60, 30) + "}");
  pool.Get(2)->SetSelected(true);
  EXPECT_EQ(DiagramClipboardText(pool, true), "cut{" + Item(U1, 100, 40, 60, 30) + ", " + Item(U2, -5, 7, 25, 2) + "}");
  // Writing changes no flag.
  EXPECT_FALSE(pool.Get(0)->IsScheduledToCut());
  EXPECT_TRUE(pool.Get(0)->IsSelected());
}

// Kind is 1 for copy, 2 for cut and 0 for anything else. The brace must follow the word at once,
// so cut} and cutx{} are both refused. The table text runs from that brace to the end.
TEST(DiagramClipboard, RecognisesOnlyTextsThatStartWithTheWordAndEndWithABrace) {
  struct TCase {
    std::string Clipboard;
    int Kind;
    std::string Table;
  };
  const TCase cases[] = {
      {"copy{}", 1, "{}"},
      {"cut{}", 2, "{}"},
      {"cut}", 0, ""},
      {"copy{" + Item(U1, 1, 2, 3, 4), 0, ""},  // no closing brace
      {"copy{" + Item(U1, 1, 2, 3, 4) + "}", 1, "{" + Item(U1, 1, 2, 3, 4) + "}"},
      {" copy{}", 0, ""},
      {"function f() return {} }", 0, ""},
      {"Copy{}", 0, ""},
      {"copy}", 0, ""},
      {"", 0, ""},
      {"cutx{}", 0, ""},
  };
  for (const TCase& c : cases) {
    // Filled beforehand, so that the rows of kind 0 show the output being cleared and not just
    // left alone.
    std::string table = "stale";
    EXPECT_EQ(ReadDiagramClipboardText(c.Clipboard, table), c.Kind) << c.Clipboard;
    EXPECT_EQ(table, c.Table) << c.Clipboard;
  }
}

TEST(DiagramClipboard, ThePasteReaderReadsWhatCopyWrites) {
  TAvatarPool pool("ShowSubSystem");
  pool.Add(new TAvatar(TRect{100, 40, 160, 70}, TUUID(U1)));
  pool.Add(new TAvatar(TRect{-5, 7, 20, 9}, TUUID(U2)));
  pool.SelectNone();
  pool.Get(0)->SetSelected(true);
  pool.Get(1)->SetSelected(true);
  for (const bool cut : {false, true}) {
    std::string table;
    ASSERT_EQ(ReadDiagramClipboardText(DiagramClipboardText(pool, cut), table), cut ? 2 : 1);
    for (const bool crlf : {false, true}) {
      std::string text = table;
      if (crlf) {
        text.clear();
        // Widens each line feed to a carriage return and line feed: a text whose line ends were
        // converted on the way must give the same items.
        for (const char c : table) text += c == '\n' ? std::string("\r\n") : std::string(1, c);
      }
      const std::vector<TDiagramClipboardItem> items = ReadDiagramPasteTable(text);
      ASSERT_EQ(items.size(), 2u);
      EXPECT_EQ(items[0].Uuid, TUUID(U1));
      // The edges are rebuilt from the size: 100 + 60 = 160 and 40 + 30 = 70.
      EXPECT_EQ(items[0].Rect, (TRect{100, 40, 160, 70}));
      EXPECT_EQ(items[1].Uuid, TUUID(U2));
      EXPECT_EQ(items[1].Rect, (TRect{-5, 7, 20, 9}));
    }
  }
  EXPECT_TRUE(ReadDiagramPasteTable("{}").empty());
  EXPECT_TRUE(ReadDiagramPasteTable(" {\n}\n").empty());
}

// Rectangles far out (only a crafted text has them) are clamped to the coordinate
// range on reading, so that the paste's sums cannot overflow.
TEST(DiagramClipboard, ThePasteReaderClampsRectanglesToTheCoordinateRange) {
  struct TCase {
    std::string Fields;
    TRect Rect;
  };
  // The position is clamped before the size is added: x = -2147483648 becomes -1000000, and with w
  // = 3 the right edge is -999997. The sum is clamped again, so x = 320 with w = 3000000000 ends
  // at 1000000. Values such as 9999999999 do not fit 32 bits and must not wrap before the clamp.
  const TCase cases[] = {
      {"x = -2147483648, y = 2, w = 3, h = 4,", {-1'000'000, 2, -999'997, 6}},
      {"x = 9999999999, y = 2, w = 3, h = 4,", {1'000'000, 2, 1'000'000, 6}},
      {"x = 2147483647, y = 2, w = 1, h = 4,", {1'000'000, 2, 1'000'000, 6}},
      {"x = 10, y = -9999999999, w = 9999999999, h = 4,", {10, -1'000'000, 1'000'000, -999'996}},
      {"x = 320, y = 0, w = 3000000000, h = -3000000000,", {320, 0, 1'000'000, -1'000'000}},
  };
  for (const TCase& c : cases) {
    const std::string text = std::string("{['") + U1 + "'] = {" + c.Fields + "}}";
    const std::vector<TDiagramClipboardItem> items = ReadDiagramPasteTable(text);
    ASSERT_EQ(items.size(), 1u) << c.Fields;
    EXPECT_EQ(items[0].Rect, c.Rect) << c.Fields;
  }
}

// Texts any program could put on the clipboard behind "copy": none of them is read,
// and none runs.
TEST(DiagramClipboard, ThePasteReaderRefusesEveryOtherForm) {
  // Valid inside braces, so the rows built from it are refused for what stands around it.
  const std::string good = Item(U1, 1, 2, 3, 4);
  const std::string uuidKey = std::string("['") + U1 + "']";
  // Most rows differ from an accepted text in one detail. The row with the null byte passes its
  // length, because a plain C string would end at that byte. The last row is an empty table padded
  // to two characters more than MaxDiagramClipboardText, so its length is what refuses it.
  const std::string cases[] = {
      "",
      "{",
      "}",
      "{} x = 1",
      "{}; os.execute('rm -rf /')",
      "{" + good + "} while true do end",
      "{" + good + ", }",
      "{" + good + good + "}",                       // no comma between items
      "{" + good + ", " + good + "}",                // the same block twice
      "{[\"" + std::string(U1) + "\"] = {x = 1, y = 2, w = 3, h = 4,}}",
      "{" + uuidKey + " = {x = 1, y = 2, w = 3, h = 4}}",  // no comma after h
      "{" + uuidKey + " = {y = 2, x = 1, w = 3, h = 4,}}",
      "{" + uuidKey + " = {x = 1, y = 2, w = 3,}}",
      "{" + uuidKey + " = {x = 1, y = 2, w = 3, h = 4, z = 5,}}",
      "{" + uuidKey + " = {x = 1.5, y = 2, w = 3, h = 4,}}",
      "{" + uuidKey + " = {x = 0x10, y = 2, w = 3, h = 4,}}",
      "{" + uuidKey + " = {x = -, y = 2, w = 3, h = 4,}}",
      "{" + uuidKey + " = {x = 1e3, y = 2, w = 3, h = 4,}}",
      "{" + uuidKey + " = {xx = 1, y = 2, w = 3, h = 4,}}",
      "{" + uuidKey + " = {x = f(), y = 2, w = 3, h = 4,}}",
      "{" + uuidKey + " = {x = 1, y = 2, w = 3, h = 4,} -- comment\n}",
      "{" + uuidKey + " = {x = {}, y = 2, w = 3, h = 4,}}",
      "{" + uuidKey + " = 5}",
      "{[regainUUID('" + std::string(U1) + "')] = {x = 1, y = 2, w = 3, h = 4,}}",
      "{['not-a-uuid'] = {x = 1, y = 2, w = 3, h = 4,}}",
      "{['9dfab09a0c06489f94976d1b74e6b454'] = {x = 1, y = 2, w = 3, h = 4,}}",
      "{['{9dfab09a-0c06-489f-9497-6d1b74e6b454}'] = {x = 1, y = 2, w = 3, h = 4,}}",
      "{['9dfab09a-0c06-489f-9497-6d1b74e6b45'] = {x = 1, y = 2, w = 3, h = 4,}}",
      "{['9dfab09a-0c06-489f-9497-6d1b74e6b454\\0'] = {x = 1, y = 2, w = 3, h = 4,}}",
      "{[[" + std::string(U1) + "]] = {x = 1, y = 2, w = 3, h = 4,}}",
      std::string("{\0}", 3),
      "{" + std::string(MaxDiagramClipboardText, ' ') + "}",
  };
  for (const std::string& text : cases) {
    // A refusal is a thrown TError; an exception of another type is not caught here and fails the
    // test. ADD_FAILURE lets the remaining texts run, and substr keeps the padded one from
    // flooding the log.
    try {
      ReadDiagramPasteTable(text);
      ADD_FAILURE() << "accepted: " << text.substr(0, 200);
    } catch (const TError& e) {
      EXPECT_NE(e.Text().find("diagram copy"), std::string::npos) << text.substr(0, 200);
    }
  }
}

TEST(DiagramClipboard, TheRefusalSaysWhatAndWhere) {
  try {
    ReadDiagramPasteTable("{\n['" + std::string(U1) + "'] = {\n  x = 1,\n  y = 2.5,\n}\n}");
    FAIL();
  } catch (const TError& e) {
    EXPECT_NE(e.Text().find("The clipboard text is no diagram copy: the integer field y expected in line 4"),
              std::string::npos)
        << e.Text();
  }
}

TEST(DiagramClipboard, TheHashIsTheProgramsTextHashWithZeroReplaced) {
  // The literals pin the hash values themselves; the comparison with HashText shows only that the
  // two functions agree.
  EXPECT_EQ(ClipboardHash("abc"), 21340727361368791ull);
  EXPECT_EQ(ClipboardHash(""), 37u);
  const std::string text = "copy{}\xC3\xA4";  // a UTF-8 text
  EXPECT_EQ(ClipboardHash(text), HashText(text));
}

// A draw library that records what the remote text draws.
int DrawRecord(lua_State* L) {
  // Appends the name held in upvalue 1 to the global list, as drawn[#drawn + 1] = name.
  // lua_settable pops key and value, and the list left on the stack is no result because 0 is
  // returned.
  lua_getglobal(L, "drawn");
  lua_pushinteger(L, luaL_len(L, -1) + 1);
  lua_pushvalue(L, lua_upvalueindex(1));
  lua_settable(L, -3);
  return 0;
}

TEST(DiagramClipboard, TheRemoteAvatarTextLoadsAndDrawsEveryAvatar) {
  TAvatarPool pool("ShowSubSystem");
  pool.Add(new TAvatar(TRect{10, 20, 60, 50}, TUUID(U1)));
  pool.Add(new TAvatar(TRect{0, 0, 5, 5}, TUUID("11111111-2222-4333-8444-555555555555")));
  pool.Add(new TAvatar(TRect{70, 80, 90, 100}, TUUID(U2)));
  // Three kinds of source: U1 notes its rectangle in the global seen, the middle avatar has none
  // and throws, and U2 fails while drawing but answers onGetDragInfo.
  const std::string text = RemoteAvatarText(pool, [](const TUUID& uuid) -> std::string {
    if (uuid == TUUID(U1)) return "{onDraw = function(self) avatar.find('" + std::string(U1) +
                                  "') local x, y, w, h = avatar.getRect() seen = {x, y, w, h} end}";
    if (uuid == TUUID(U2)) return "{onDraw = function(self) error('broken') end, onGetDragInfo = function() return 3 end}";
    throw TError("test", 1, "no source");  // left out
  });
  EXPECT_EQ(text.find("11111111-2222"), std::string::npos);
  lua_State* L = luaL_newstate();
  luaL_openlibs(L);
  lua_newtable(L);
  lua_setglobal(L, "drawn");
  lua_newtable(L);
  // One closure for each name, all sharing DrawRecord. The draw table has no other functions, so a
  // call to any other name would be a call of nil.
  for (const char* name : {"setOrgin", "setColorA", "circle", "text"}) {
    lua_pushstring(L, name);
    lua_pushcclosure(L, DrawRecord, 1);
    lua_setfield(L, -2, name);
  }
  lua_setglobal(L, "draw");
  ASSERT_EQ(luaL_loadstring(L, text.c_str()), LUA_OK) << lua_tostring(L, -1) << "\n" << text;
  ASSERT_EQ(lua_pcall(L, 0, 0, 0), LUA_OK) << lua_tostring(L, -1);
  ASSERT_EQ(luaL_dostring(L, "return onDraw()"), LUA_OK) << lua_tostring(L, -1);
  EXPECT_EQ(lua_tointeger(L, -1), 1);  // one drew, one failed and was marked
  ASSERT_EQ(luaL_dostring(L, "return table.concat(seen, ',') .. ' ' .. #drawn .. ' ' .. tostring(avatar.isSelected())"),
            LUA_OK);
  // 10,20,50,30 is position and size of U1. Neither script calls a draw function, so the five
  // recorded calls come from the remote text's own code.
  EXPECT_STREQ(lua_tostring(L, -1), "10,20,50,30 5 false");
  // U2 answers 3 from its own function; U1 has none and gets 0x1FF, the lowest nine bits set. The
  // parentheses cut the last call to one value, so that the results stay at -2 and -1.
  ASSERT_EQ(luaL_dostring(L, ("return onGetDragInfo('" + std::string(U2) + "'), (onGetDragInfo('" + U1 + "'))").c_str()),
            LUA_OK);
  EXPECT_EQ(lua_tointeger(L, -2), 3);
  EXPECT_EQ(lua_tointeger(L, -1), 0x1FF);
  lua_close(L);
}

}  // namespace
