// The MessagePack codec: byte-exact encodings, round trips through Lua, the decoder's
// codes, its errors under both stopOnError settings, the value limit and hostile data.
#include "Core/Error.h"
#include "Lua/MessagePack.h"

#include <QByteArray>

#include <gtest/gtest.h>
#include <lua.hpp>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

namespace {

// Gives two uppercase digits per byte, so expected encodings can be written as text. The loop
// variable is unsigned because a signed char such as 0xC0 would be widened to FFFFFFC0 before
// printing.
std::string Hex(const std::string& bytes) {
  std::string out;
  char b[4];
  for (unsigned char c : bytes) {
    std::snprintf(b, sizeof b, "%02X", c);
    out += b;
  }
  return out;
}

// The reverse of Hex: blanks are dropped first, then digits are read in pairs, so "CC FF" and
// "CCFF" give the same two bytes. A single digit left at the end is ignored, and a pair that
// doesn't start with a hex digit makes std::stoi throw. Zero bytes survive because the result
// carries its own length.
std::string Bytes(const std::string& hex) {
  std::string out;
  std::string digits;
  for (char c : hex)
    if (c != ' ') digits += c;
  for (std::size_t i = 0; i + 1 < digits.size(); i += 2) out += static_cast<char>(std::stoi(digits.substr(i, 2), nullptr, 16));
  return out;
}

// pack(...) -> string of all arguments; an encoder TError becomes a Lua error once the
// C++ objects are gone.
int TestPack(lua_State* L) {
  // A plain array outlives the inner block and needs no destructor. luaL_error leaves by a jump
  // that would skip the destructors of bytes and of the caught exception, so it is called only
  // after the block has closed. An empty array means that encoding succeeded.
  char failure[256] = "";
  {
    std::string bytes;
    try {
      bytes = MessagePackEncode(L, lua_gettop(L), 1);
    } catch (const TError& e) {
      std::snprintf(failure, sizeof failure, "%s", e.Message().c_str());
    }
    if (!failure[0]) lua_pushlstring(L, bytes.data(), bytes.size());
  }
  if (failure[0]) return luaL_error(L, "%s", failure);
  return 1;
}

// unpack(s [, limit]) -> the decoded values (or nil, message).
int TestUnpack(lua_State* L) {
  std::size_t size = 0;
  // The pointer belongs to the Lua string at index 1, which stays on the stack while the decoder
  // reads from it.
  const char* data = luaL_checklstring(L, 1, &size);
  const int limit = static_cast<int>(luaL_optinteger(L, 2, MessagePackAllValues));
  // The decoder's return value is used directly as the count of Lua results. When it reports an
  // error as nil and a message, that count is 2 and the script receives both.
  return MessagePackDecode(L, data, size, limit);
}

// Structural comparison that also checks the number subtype, so 1 and 1.0 differ, while NaN equals
// NaN. Zero and minus zero count as equal here; their bytes are told apart in the encoding test.
// The second loop finds keys that exist only in b. Keys are looked up by identity, so tables used
// as keys never match their decoded copies.
const char* const DeepEqual = R"(
  function deepEqual(a, b)
    if type(a) ~= type(b) then return false end
    if type(a) == 'number' then
      return math.type(a) == math.type(b) and (a == b or (a ~= a and b ~= b))
    end
    if type(a) ~= 'table' then return a == b end
    for k, v in pairs(a) do if not deepEqual(v, b[k]) then return false end end
    for k in pairs(b) do if a[k] == nil then return false end end
    return true
  end
)";

// A new Lua state is opened for each test and closed after it, so globals, stack contents and the
// stopOnError setting can't leak from one test into the next.
class MessagePackTest : public ::testing::Test {
protected:
  void SetUp() override {
    L = luaL_newstate();
    luaL_openlibs(L);
    lua_register(L, "pack", TestPack);
    lua_register(L, "unpack", TestUnpack);
    ASSERT_EQ(luaL_dostring(L, DeepEqual), LUA_OK);
  }
  void TearDown() override { lua_close(L); }

  // Runs a chunk; on failure returns the error message, else "" with the results on
  // the stack.
  std::string Run(const std::string& chunk) {
    if (luaL_dostring(L, chunk.c_str()) == LUA_OK) return "";
    // The text is copied before the pop, since Lua only guarantees the pointer while the string is
    // on the stack.
    std::string message = lua_tostring(L, -1);
    lua_pop(L, 1);
    return message;
  }

  // Hex encoding of the value of a Lua expression.
  std::string EncodeExpression(const std::string& expression) {
    lua_settop(L, 0);
    EXPECT_EQ(Run("return " + expression), "") << expression;
    EXPECT_EQ(lua_gettop(L), 1) << expression;
    // The arguments after the state are the number of values and the stack index of the first one.
    // The checks around the call make sure that the expression gave exactly one value and that
    // encoding left the stack height as it was.
    const std::string bytes = MessagePackEncode(L, 1, 1);
    EXPECT_EQ(lua_gettop(L), 1) << "stack changed by " << expression;
    lua_settop(L, 0);
    return Hex(bytes);
  }

  // Writes the flag into the registry field that the decoder consults. A new state has no such
  // field, and the tests that never call this method rely on a missing field meaning "on".
  void SetStopOnError(bool on) {
    lua_pushboolean(L, on);
    lua_setfield(L, LUA_REGISTRYINDEX, "stopOnError");
  }

  lua_State* L = nullptr;
};

// Integers take the shortest code that holds them: 200 becomes CC C8, and -33, just below the
// one-byte range, becomes D0 DF. Floats keep eight bytes even when whole, so 1.0 isn't shortened
// to 01. A value without an encoding, such as a function, gives no bytes at the top level, C0
// inside a sequence, and drops its whole entry in a map. That is why {[print] = 1} is the empty
// map 80 while {} is the empty array 90.
TEST_F(MessagePackTest, EncodesEachValueInItsSmallestForm) {
  const struct {
    const char* Expression;
    const char* Hex;
  } cases[] = {
      {"nil", "C0"},
      {"false", "C2"},
      {"true", "C3"},
      {"0", "00"},
      {"1", "01"},
      {"127", "7F"},
      {"128", "CC80"},
      {"200", "CCC8"},
      {"255", "CCFF"},
      {"256", "CD0100"},
      {"65535", "CDFFFF"},
      {"65536", "CE00010000"},
      {"4294967295", "CEFFFFFFFF"},
      {"4294967296", "CF0000000100000000"},
      {"math.maxinteger", "CF7FFFFFFFFFFFFFFF"},
      {"-1", "FF"},
      {"-32", "E0"},
      {"-33", "D0DF"},
      {"-128", "D080"},
      {"-129", "D1FF7F"},
      {"-32768", "D18000"},
      {"-32769", "D2FFFF7FFF"},
      {"-40000", "D2FFFF63C0"},
      {"-2147483648", "D280000000"},
      {"-2147483649", "D3FFFFFFFF7FFFFFFF"},
      {"math.mininteger", "D38000000000000000"},
      {"1.0", "CB3FF0000000000000"},
      {"1.5", "CB3FF8000000000000"},
      {"-0.0", "CB8000000000000000"},
      {"1/0", "CB7FF0000000000000"},
      {"-1/0", "CBFFF0000000000000"},
      {"2^53", "CB4340000000000000"},
      {"''", "A0"},
      {"'a'", "A161"},
      {"'a\\0b'", "A3610062"},
      {"'\\xC4\\xFF'", "A2C4FF"},
      {"{}", "90"},
      {"{1, 2}", "920102"},
      {"{a = 1}", "81A16101"},
      {"{{}, {true}}", "929091C3"},
      {"print", ""},
      {"coroutine.create(print)", ""},
      {"io.stdout", ""},
      {"{1, print, 3}", "9301C003"},
      {"{a = print, b = 1}", "81A16201"},
      {"{[print] = 1}", "80"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(EncodeExpression(c.Expression), c.Hex) << c.Expression;
  }
}

// Each pair of cases sits on both sides of a limit where the header grows. Size is the whole
// encoding in bytes. For the 15 keys 'k1' to 'k15' it is 1 header byte, 15 entries of 4 bytes (a
// three-byte key and a one-byte value) and 6 more for the two-digit numbers: 67.
TEST_F(MessagePackTest, EncodesEveryLengthClassOfStringsAndTables) {
  const struct {
    const char* Expression;
    const char* Header;
    std::size_t Size;
  } cases[] = {
      {"('x'):rep(31)", "BF78", 1 + 31},
      {"('x'):rep(32)", "D92078", 2 + 32},
      {"('x'):rep(255)", "D9FF78", 2 + 255},
      {"('x'):rep(256)", "DA010078", 3 + 256},
      {"('x'):rep(65535)", "DAFFFF78", 3 + 65535},
      {"('x'):rep(65536)", "DB0001000078", 5 + 65536},
      {"(function() local t = {} for i = 1, 15 do t[i] = i end return t end)()", "9F01", 16},
      {"(function() local t = {} for i = 1, 16 do t[i] = i end return t end)()", "DC001001", 3 + 16},
      {"(function() local t = {} for i = 1, 65535 do t[i] = true end return t end)()", "DCFFFFC3", 3 + 65535},
      {"(function() local t = {} for i = 1, 65536 do t[i] = true end return t end)()", "DD00010000C3", 5 + 65536},
      {"(function() local t = {} for i = 1, 15 do t['k' .. i] = 0 end return t end)()", "8F", 1 + 15 * 4 + 6},
      {"(function() local t = {} for i = 1, 16 do t[-i] = 0 end return t end)()", "DE0010", 3 + 32},
      {"(function() local t = {} for i = 1, 65536 do t[-i] = false end return t end)()", "DF00010000", 0},
  };
  for (const auto& c : cases) {
    const std::string hex = EncodeExpression(c.Expression);
    // Only the start is compared. For arrays and strings the expected text includes the first
    // element or character; for maps it stops after the count, because the order in which Lua
    // walks the keys isn't defined.
    EXPECT_EQ(hex.substr(0, std::string(c.Header).size()), c.Header) << c.Expression;
    // A Size of 0 skips the length check. It is used for the largest map, whose keys from -1 to
    // -65536 take differing numbers of bytes.
    if (c.Size) {
      EXPECT_EQ(hex.size(), 2 * c.Size) << c.Expression;
    }
  }
}

// The comparisons with a two-digit prefix look at the header byte alone, which holds both the kind
// and the count: 83 is a map of three entries, 82 a map of two. The rest of such a map depends on
// key order.
TEST_F(MessagePackTest, TableIsASequenceOnlyWhenItsKeysComeOutAsOneToN) {
  // Keys 1, 2 and "x": a map of three entries.
  EXPECT_EQ(EncodeExpression("{1, 2, x = 3}").substr(0, 2), "83");
  // A hole after the sequence part.
  EXPECT_EQ(EncodeExpression("{1, 2, [4] = 4}").substr(0, 2), "83");
  EXPECT_EQ(EncodeExpression("{[1] = 'x', [3] = 'y'}").substr(0, 2), "82");
  // A float key is no sequence key.
  EXPECT_EQ(EncodeExpression("{[1.5] = 1}"), "81CB3FF800000000000001");
  // 1.0 as a key is stored as the integer 1.
  EXPECT_EQ(EncodeExpression("{[1.0] = 7}"), "9107");
}

TEST_F(MessagePackTest, EncodesSeveralValuesAndStopsAtTheTop) {
  ASSERT_EQ(Run("return 1, 'a', nil"), "");
  ASSERT_EQ(lua_gettop(L), 3);
  EXPECT_EQ(Hex(MessagePackEncode(L, 3, 1)), "01A161C0");
  EXPECT_EQ(Hex(MessagePackEncode(L, MessagePackAllValues, 1)), "01A161C0");
  // A count that reaches beyond the top is cut off there: 10 values from index 2 of a stack of
  // three gives just 'a' and nil.
  EXPECT_EQ(Hex(MessagePackEncode(L, 10, 2)), "A161C0");
  // A negative start counts from the top as elsewhere in Lua, so with three values -2 names 'a'.
  EXPECT_EQ(Hex(MessagePackEncode(L, 2, -2)), "A161C0");
  EXPECT_EQ(Hex(MessagePackEncode(L, 1, -2)), "A161");
  // A start above the top gives an empty result, not an error.
  EXPECT_EQ(Hex(MessagePackEncode(L, 5, 4)), "");
  EXPECT_EQ(Hex(MessagePackEncode(L, 0, 1)), "");
  // The overload with an output string appends. The byte already in it must still be there
  // afterwards, in front of A1 61.
  std::string out = "\x01";
  MessagePackEncode(L, 1, 2, out);
  EXPECT_EQ(Hex(out), "01A161");
  EXPECT_EQ(lua_gettop(L), 3);
}

TEST_F(MessagePackTest, RoundTripsEveryType) {
  const char* const values[] = {
      "nil", "true", "false",
      "0", "127", "128", "255", "256", "65535", "65536", "4294967295", "4294967296", "math.maxinteger",
      "-1", "-32", "-33", "-128", "-129", "-32768", "-32769", "-2147483648", "-2147483649", "math.mininteger",
      "0.0", "-0.0", "1.0", "0.1", "-1.5e300", "1/0", "-1/0", "2^63", "math.pi",
      "''", "'a'", "'\\0'", "'a\\0b\\0'", "('\\255'):rep(31)", "('z'):rep(32)", "('\\0'):rep(255)",
      "('y'):rep(256)", "('q'):rep(65535)", "('w'):rep(65536)", "('v'):rep(100000)",
      "{}", "{1, 2, 3}", "{'a', {'b', {'c', {}}}}", "{a = 1, b = {c = {d = 'e'}}}",
      "{[true] = false, [false] = true}", "{[1.5] = 'f', [-7] = 'n', x = 0.25}",
      "{1, 2, nil, 4}",  // a hole: a map with keys 1, 2, 4 or a sequence, both decode back
      "{[{}] = 1}",      // a table as key decodes to another table, compared below by shape
      "(function() local t = {} for i = 1, 70000 do t[i] = i * 3 end return t end)()",
      "(function() local t = {} for i = 1, 70000 do t['k' .. i] = {i} end return t end)()",
  };
  for (const char* value : values) {
    lua_settop(L, 0);
    // select('#') counts the results, since a decoded nil and no result at all would look the same
    // in w. A table whose first key is itself a table takes the separate branch, because deepEqual
    // can't find such a key in the copy.
    const std::string chunk = std::string("local v = ") + value +
                              "\nlocal n = select('#', unpack(pack(v)))"
                              "\nlocal w = unpack(pack(v))"
                              "\nif type(v) == 'table' and next(v) and type(next(v)) == 'table' then"
                              "\n  return n == 1 and type(next(w)) == 'table' and w[next(w)] == 1"
                              "\nend"
                              "\nreturn n == 1 and deepEqual(v, w)";
    ASSERT_EQ(Run(chunk), "") << value;
    EXPECT_TRUE(lua_toboolean(L, -1)) << value;
  }
}

TEST_F(MessagePackTest, RoundTripsSeveralValuesAndNaN) {
  ASSERT_EQ(Run("local a, b, c = unpack(pack(1, 'a', nil)) return a, b, c, select('#', unpack(pack(1, 'a', nil)))"), "");
  // The chunk's results start at index 1: the three decoded values, then the count at index 4,
  // which proves that the trailing nil was really returned.
  EXPECT_EQ(lua_tointeger(L, 1), 1);
  EXPECT_STREQ(lua_tostring(L, 2), "a");
  EXPECT_TRUE(lua_isnil(L, 3));
  EXPECT_EQ(lua_tointeger(L, 4), 3);
  lua_settop(L, 0);
  ASSERT_EQ(Run("local x = unpack(pack(0/0)) return x ~= x and math.type(x) == 'float'"), "");
  EXPECT_TRUE(lua_toboolean(L, -1));
}

// Includes codes that the encoder wouldn't choose, such as D0 05 for 5, the four-byte float CA and
// the binary codes C4 to C6, which come out as ordinary strings. An unsigned CF value above
// math.maxinteger wraps to a negative Lua integer, so eight FF bytes give -1.
TEST_F(MessagePackTest, DecodesEveryCode) {
  const struct {
    const char* Hex;
    const char* Expected;  // Lua expression
  } cases[] = {
      {"00", "0"}, {"7F", "127"}, {"E0", "-32"}, {"FF", "-1"},
      {"C0", "nil"}, {"C2", "false"}, {"C3", "true"},
      {"CC FF", "255"}, {"CD FF FF", "65535"}, {"CE FF FF FF FF", "4294967295"},
      {"CF 7F FF FF FF FF FF FF FF", "math.maxinteger"},
      {"CF FF FF FF FF FF FF FF FF", "-1"},
      {"D0 05", "5"}, {"D0 FB", "-5"}, {"D1 80 00", "-32768"}, {"D2 80 00 00 00", "-2147483648"},
      {"D3 80 00 00 00 00 00 00 00", "math.mininteger"},
      {"CA 3F C0 00 00", "1.5"}, {"CA BF 80 00 00", "-1.0"}, {"CA 7F 80 00 00", "1/0"},
      {"CB 3F F0 00 00 00 00 00 00", "1.0"},
      {"A0", "''"}, {"A3 61 00 62", "'a\\0b'"},
      {"C4 02 00 FF", "'\\0\\255'"}, {"C5 00 01 41", "'A'"}, {"C6 00 00 00 01 42", "'B'"},
      {"D9 01 43", "'C'"}, {"DA 00 00", "''"}, {"DB 00 00 00 02 44 45", "'DE'"},
      {"90", "{}"}, {"80", "{}"}, {"92 01 02", "{1, 2}"}, {"DC 00 01 C3", "{true}"},
      {"DD 00 00 00 02 01 91 02", "{1, {2}}"},
      {"81 A1 61 01", "{a = 1}"}, {"DE 00 01 01 02", "{[1] = 2}"},
      {"DF 00 00 00 02 C3 C2 CB 3F F8 00 00 00 00 00 00 90", "{[true] = false, [1.5] = {}}"},
      {"82 01 C0 02 C0", "{}"},  // nil values assign nothing
  };
  for (const auto& c : cases) {
    lua_settop(L, 0);
    const std::string data = Bytes(c.Hex);
    ASSERT_EQ(MessagePackDecode(L, data), 1) << c.Hex;
    // Moves the result off the stack into a global, where the comparison chunk can reach it.
    lua_setglobal(L, "decoded");
    ASSERT_EQ(Run(std::string("local e = ") + c.Expected + " return deepEqual(decoded, e)"), "") << c.Hex;
    EXPECT_TRUE(lua_toboolean(L, -1)) << c.Hex << " should give " << c.Expected;
  }
}

// At the top level C1 ends decoding without an error: "01 C1 02" yields one value and the 02 is
// never returned.
TEST_F(MessagePackTest, DecodeHonoursTheLimitAndTheEndMarker) {
  const std::string three = Bytes("01 02 03");
  const struct {
    std::string Data;
    int Limit;
    int Expected;
  } cases[] = {
      {three, MessagePackAllValues, 3},
      {three, 1, 1},
      {three, 2, 2},
      {three, 0, 1},   // at least one value whatever the limit
      {three, -5, 1},
      {Bytes("01 C1 02"), MessagePackAllValues, 1},
      {Bytes("C1 01"), MessagePackAllValues, 0},
      {"", MessagePackAllValues, 0},
  };
  for (const auto& c : cases) {
    lua_settop(L, 0);
    EXPECT_EQ(MessagePackDecode(L, c.Data, c.Limit), c.Expected) << Hex(c.Data) << " limit " << c.Limit;
    EXPECT_EQ(lua_gettop(L), c.Expected);
    // The data is chosen so that the value at each stack index equals that index, which checks
    // order as well as number.
    for (int i = 1; i <= lua_gettop(L); ++i) EXPECT_EQ(lua_tointeger(L, i), i);
  }
  lua_settop(L, 0);
  // A null pointer with size 0 counts as empty data. The stack isn't cleared between the following
  // calls, so their 2 and 1 values add up to the 3 expected at the end.
  EXPECT_EQ(MessagePackDecode(L, nullptr, 0, MessagePackAllValues), 0);
  EXPECT_EQ(MessagePackDecodeBytes(L, QByteArray("\x05\x06", 2)), 2);
  EXPECT_EQ(MessagePackDecodeBytes(L, QByteArray("\x05\x06", 2), 1), 1);
  EXPECT_EQ(lua_gettop(L), 3);
}

// Malformed data and the exact message.
struct TBadData {
  const char* Hex;
  const char* Message;
};
// Shared by the three error tests below. Positions are zero-based offsets of the offending code
// byte: in "01 02 D4 00 00" the D4 is at 2. In "92 DC 00 03 01 02 03" the inner array uses up all
// three values, so the second element of the outer one is missing.
const TBadData BadData[] = {
    {"92 01", "Try to read over the end of the buffer"},
    {"C7 01 00", "Unknown format 0xC7 at position 0"},
    {"C8", "Unknown format 0xC8 at position 0"},
    {"C9", "Unknown format 0xC9 at position 0"},
    {"01 02 D4 00 00", "Unknown format 0xD4 at position 2"},
    {"91 D8", "Unknown format 0xD8 at position 1"},
    {"91 C1", "Unknown format 0xC1 at position 1"},  // the end marker has no place inside a container
    {"81 A1 61 C1", "Unknown format 0xC1 at position 3"},
    {"CD 01", "Try to read over the end of the buffer"},  // truncated scalars
    {"CB 3F F0 00", "Try to read over the end of the buffer"},
    {"CF", "Try to read over the end of the buffer"},
    {"A5 61 62", "Try to read over the end of the buffer"},  // strings longer than the data
    {"D9 05 61", "Try to read over the end of the buffer"},
    {"DB FF FF FF FF 00", "Try to read over the end of the buffer"},
    {"C6 7F FF FF FF", "Try to read over the end of the buffer"},
    {"DD FF FF FF FF 01", "Try to read over the end of the buffer"},  // huge counts: refused before any table
    {"DF FF FF FF FF 01 01", "Try to read over the end of the buffer"},
    {"81 01", "Try to read over the end of the buffer"},
    {"92 91 92 01 02", "Try to read over the end of the buffer"},  // inner counts eat the outer element
    {"92 DC 00 03 01 02 03", "Try to read over the end of the buffer"},
    // A count larger than the data: the fault inside is reported where it lies.
    {"92 92 C7", "Unknown format 0xC7 at position 2"},
    {"DC FF FF 01 C7", "Unknown format 0xC7 at position 4"},
    {"82 A1 61 D4", "Unknown format 0xD4 at position 3"},
    {"DF 00 01 00 00 C1", "Unknown format 0xC1 at position 5"},
};

// The flag is left unset, which counts as on. The decoder is called through lua_pcall because an
// error raised outside a protected call would end the process. In this mode the message carries a
// prefix naming the setting.
TEST_F(MessagePackTest, DecodeErrorsRaiseWhenStopOnErrorIsOn) {
  for (const auto& bad : BadData) {
    lua_settop(L, 0);
    lua_getglobal(L, "unpack");
    const std::string data = Bytes(bad.Hex);
    lua_pushlstring(L, data.data(), data.size());
    ASSERT_NE(lua_pcall(L, 1, LUA_MULTRET, 0), LUA_OK) << bad.Hex;
    EXPECT_EQ(std::string(lua_tostring(L, -1)), std::string("[sys.stopOnError == true]\n") + bad.Message) << bad.Hex;
  }
}

TEST_F(MessagePackTest, DecodeErrorsReturnNilAndMessageWhenStopOnErrorIsOff) {
  SetStopOnError(false);
  for (const auto& bad : BadData) {
    lua_settop(L, 0);
    lua_pushstring(L, "below");
    const std::string data = Bytes(bad.Hex);
    // Called directly: the values decoded before the error are gone, nil and the
    // message are pushed.
    EXPECT_EQ(MessagePackDecode(L, data), 2) << bad.Hex;
    ASSERT_EQ(lua_gettop(L), 3) << bad.Hex;
    EXPECT_STREQ(lua_tostring(L, 1), "below");
    EXPECT_TRUE(lua_isnil(L, 2));
    EXPECT_STREQ(lua_tostring(L, 3), bad.Message) << bad.Hex;
  }
}

TEST_F(MessagePackTest, TryDecodeNeverRaisesAndLeavesTheStack) {
  for (const auto& bad : BadData) {
    lua_settop(L, 0);
    lua_pushstring(L, "below");
    std::string error;
    // The flag is unset here too, yet the failure comes back as -1 and the message lacks the
    // prefix that the raising mode adds.
    EXPECT_EQ(MessagePackTryDecode(L, QByteArray::fromStdString(Bytes(bad.Hex)), MessagePackAllValues, error), -1);
    EXPECT_EQ(error, bad.Message) << bad.Hex;
    EXPECT_EQ(lua_gettop(L), 1);
  }
  lua_settop(L, 0);
  std::string error;
  // Three top-level values: the integer 1, the array {2, 3} and the string "x".
  const std::string good = Bytes("01 92 02 03 A1 78");
  ASSERT_EQ(MessagePackTryDecode(L, good.data(), good.size(), MessagePackAllValues, error), 3);
  EXPECT_EQ(lua_gettop(L), 3);
  EXPECT_EQ(lua_tointeger(L, 1), 1);
  EXPECT_TRUE(lua_istable(L, 2));
  EXPECT_STREQ(lua_tostring(L, 3), "x");
  // The three earlier results are still on the stack, so two more make five.
  EXPECT_EQ(MessagePackTryDecode(L, good.data(), good.size(), 2, error), 2);
  EXPECT_EQ(lua_gettop(L), 5);
}

// The data itself is well formed, a map with one entry whose key is nil or NaN. Lua refuses such a
// key on assignment, so the text comes from Lua and only a part of it is compared.
// MessagePackTryDecode still turns this error into -1 and a clean stack.
TEST_F(MessagePackTest, NilOrNaNMapKeyFailsWithTheTableAssignmentError) {
  SetStopOnError(false);  // not a decoding error: raised whatever the flag says
  for (const char* hex : {"81 C0 01", "81 CB 7F F8 00 00 00 00 00 00 01"}) {
    lua_settop(L, 0);
    lua_getglobal(L, "unpack");
    const std::string data = Bytes(hex);
    lua_pushlstring(L, data.data(), data.size());
    ASSERT_NE(lua_pcall(L, 1, LUA_MULTRET, 0), LUA_OK) << hex;
    EXPECT_NE(std::string(lua_tostring(L, -1)).find("table index is"), std::string::npos) << lua_tostring(L, -1);

    lua_settop(L, 0);
    std::string error;
    EXPECT_EQ(MessagePackTryDecode(L, data.data(), data.size(), MessagePackAllValues, error), -1);
    EXPECT_NE(error.find("table index is"), std::string::npos) << error;
    EXPECT_EQ(lua_gettop(L), 0);
  }
}

TEST_F(MessagePackTest, NestingIsBounded) {
  // MessagePackMaxDepth levels round trip; one more is refused both ways.
  const auto nested = [](int levels) {
    // The innermost table is level 1 and the loop wraps it levels - 1 times. Building it at run
    // time avoids deeply nested braces in the source, which Lua's parser limits.
    return "(function() local t = {} for i = 2, " + std::to_string(levels) + " do t = {t} end return t end)()";
  };
  ASSERT_EQ(Run("return " + nested(MessagePackMaxDepth)), "");
  const std::string deepest = MessagePackEncode(L, 1, 1);
  // Each outer level is an array of one element, 91, and the innermost is the empty array 90.
  EXPECT_EQ(deepest, std::string(MessagePackMaxDepth - 1, '\x91') + '\x90');
  lua_settop(L, 0);
  EXPECT_EQ(MessagePackDecode(L, deepest), 1);

  lua_settop(L, 0);
  ASSERT_EQ(Run("return " + nested(MessagePackMaxDepth + 1)), "");
  EXPECT_THROW(MessagePackEncode(L, 1, 1), TError);
  EXPECT_EQ(lua_gettop(L), 1);

  lua_settop(L, 0);
  // One 91 more than the deepest allowed data, so the closing 90 is the table that exceeds the
  // limit. It lies at offset MessagePackMaxDepth, hence position 1000 in the message; changing the
  // constant means changing that text too.
  const std::string tooDeep = std::string(MessagePackMaxDepth, '\x91') + '\x90';
  std::string error;
  EXPECT_EQ(MessagePackTryDecode(L, tooDeep.data(), tooDeep.size(), MessagePackAllValues, error), -1);
  EXPECT_EQ(error, "MessagePack data nested deeper than 1000 levels at position 1000");
  EXPECT_EQ(lua_gettop(L), 0);
}

// Nothing but the depth limit ends the walk through a cyclic table. Both forms are covered, the
// cycle through a sequence element and the one through a map value. The encoder's TError reaches
// the script as a Lua error by way of TestPack.
TEST_F(MessagePackTest, TableThatContainsItselfGivesAnErrorInsteadOfACrash) {
  EXPECT_NE(Run("local t = {} t[1] = t return pack(t)").find("nested deeper than"), std::string::npos);
  EXPECT_NE(Run("local t = {} t.self = t return pack(1, t)").find("nested deeper than"), std::string::npos);
  EXPECT_EQ(lua_gettop(L), 0);
}

TEST_F(MessagePackTest, TooManyValuesForTheStackIsAnError) {
  // Each zero byte is a complete value, the integer 0, so the data asks for 1,200,000 stack slots,
  // more than the 1,000,000 that Lua allows by default.
  const std::string zeros(1200000, '\0');
  std::string error;
  EXPECT_EQ(MessagePackTryDecode(L, zeros.data(), zeros.size(), MessagePackAllValues, error), -1);
  EXPECT_NE(error.find("Too many MessagePack values"), std::string::npos) << error;
  EXPECT_EQ(lua_gettop(L), 0);
  // With a limit it is fine.
  EXPECT_EQ(MessagePackTryDecode(L, zeros.data(), zeros.size(), 1000, error), 1000);
}

// Allocator with a ceiling, to see what hostile counts would make the decoder reserve.
struct TCap {
  // Bytes currently held by the state. It never exceeds Limit, so the subtraction in CappedAlloc
  // can't wrap around.
  std::size_t Used = 0;
  // 64 MiB: enough for the one table of about a million elements that the test really fills, far
  // too little for hundreds of them.
  std::size_t Limit = 64u << 20;
};
void* CappedAlloc(void* ud, void* ptr, std::size_t oldSize, std::size_t newSize) {
  auto* cap = static_cast<TCap*>(ud);
  // For a new block Lua passes a type tag instead of an old size, which must not enter the sum.
  if (!ptr) oldSize = 0;
  if (newSize == 0) {
    std::free(ptr);
    cap->Used -= oldSize;
    return nullptr;
  }
  // Only growth can be refused, because Lua expects shrinking a block to succeed. Comparing the
  // increase with what is left avoids an overflowing addition. On refusal the old block stays
  // valid and Lua raises a memory error.
  if (newSize > oldSize && newSize - oldSize > cap->Limit - cap->Used) return nullptr;
  void* block = std::realloc(ptr, newSize);
  if (block) cap->Used = cap->Used - oldSize + newSize;
  return block;
}

TEST(MessagePackHostileTest, NestedHugeCountsReserveNothing) {
  // 300 nested arrays that each declare nearly all remaining bytes as their elements:
  // each count alone fits the data, together they can't. Reserving tables for them
  // would take gigabytes; the decoder reserves nothing for counts that the data
  // cannot hold and fails at the end of the data.
  const std::size_t size = 1u << 20;
  std::string data;
  for (int level = 0; level < 300; ++level) {
    // Leaves room for this header's 5 bytes and keeps 1500 more in reserve for all 300 headers.
    // The first count is 1048576 - 5 - 1500 = 1047071, the last 1045576.
    const std::uint32_t count = static_cast<std::uint32_t>(size - data.size() - 5 - 300 * 5);
    data += '\xDD';
    // Writes the count with its highest byte first, as the format demands: 1047071 goes out as 00
    // 0F FA 1F.
    for (int shift = 24; shift >= 0; shift -= 8) data += static_cast<char>(count >> shift);
  }
  // Fills up with zeros, each a valid element. The innermost array takes 1045576 of them and
  // leaves 1500, so the array around it runs out of data.
  data.resize(size, '\0');
  TCap cap;
  // The state keeps a pointer to cap and frees its memory through it, so cap has to exist until
  // lua_close has returned.
  lua_State* L = lua_newstate(CappedAlloc, &cap);
  ASSERT_NE(L, nullptr);
  std::string error;
  EXPECT_EQ(MessagePackTryDecode(L, data.data(), data.size(), MessagePackAllValues, error), -1);
  // The exact text matters: if the ceiling had stopped the decoder, a memory error would appear
  // here instead.
  EXPECT_EQ(error, "Try to read over the end of the buffer");
  lua_close(L);
}

TEST_F(MessagePackTest, TruncatedAndRandomDataNeverReadsPastTheEnd) {
  ASSERT_EQ(Run("return {1, -200, 70000, -5000000000, 2.5, 'text', ('long'):rep(20), {a = {true, false}, [7] = 'x'}}"), "");
  const std::string whole = MessagePackEncode(L, 1, 1);
  lua_settop(L, 0);
  // Every proper prefix of one container is an error. The copy on the heap lets a
  // sanitizer see reads beyond it.
  for (std::size_t n = 1; n < whole.size(); ++n) {
    std::vector<char> prefix(whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>(n));
    std::string error;
    EXPECT_EQ(MessagePackTryDecode(L, prefix.data(), prefix.size(), MessagePackAllValues, error), -1) << n;
    EXPECT_EQ(error, "Try to read over the end of the buffer") << n;
    EXPECT_EQ(lua_gettop(L), 0);
  }
  // A fixed seed makes every run use the same data, so a failing round can be repeated.
  std::mt19937 random(12345);
  for (int round = 0; round < 3000; ++round) {
    std::vector<char> data(1 + random() % 64);
    for (char& c : data) c = static_cast<char>(random());
    std::string error;
    const int pushed = MessagePackTryDecode(L, data.data(), data.size(), MessagePackAllValues, error);
    // Random bytes may happen to be valid, so either outcome is accepted. What counts is that the
    // decoder returns at all, without a crash or a raised error.
    EXPECT_TRUE(pushed >= -1);
    lua_settop(L, 0);
  }
}

}  // namespace
