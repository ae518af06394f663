// The binary packer behind string.pack and string.unpack: golden bytes for every code,
// byte orders and counts, unpacking that stops where the data ends, and the errors.
#include "LuaLibsFixture.h"

TEST_F(LuaLibsTest, BinaryPackGivesGoldenBytes) {
  struct {
    const char* Args;
    const char* Hex;
  } const cases[] = {
      {"'>H', 258", "0102"}, {"'<H', 258", "0201"}, {"'=H', 258", "0201"}, {"'H', 258", "0201"},
      {"'b', 300", "2C"}, {"'b', -1", "FF"}, {"'c', -1", "FF"}, {"'c', 200", "C8"},
      {"'i', -1.9", "FFFFFFFF"}, {"'i', 1.9", "01000000"}, {"'>i', 1", "00000001"}, {"'l', -2", "FEFFFFFF"},
      {"'I', 4294967295", "FFFFFFFF"}, {"'I', 4294967296 + 5", "05000000"}, {"'L', -1", "FFFFFFFF"},
      {"'h', -2", "FEFF"}, {"'>h', -2", "FFFE"}, {"'h', 65537", "0100"},
      {"'b', 0/0", "00"}, {"'b', 1/0", "00"}, {"'b', 2^64 + 2^12 + 3", "00"}, {"'b', '7'", "07"},
      {"'f', 1.5", "0000C03F"}, {"'>f', 1.5", "3FC00000"},
      {"'d', 1", "000000000000F03F"}, {"'>n', 1", "3FF0000000000000"}, {"'n', -2", "00000000000000C0"},
      {"'z', 'ab'", "616200"}, {"'z', 'a\\0b'", "61006200"}, {"'p', 'ab'", "026162"}, {"'P', 'ab'", "02006162"},
      {"'>P', 'ab'", "00026162"}, {"'a', 'ab'", "020000006162"}, {"'>a', 'ab'", "000000026162"},
      {"'A', 'ab'", "6162"}, {"'A2', 'a', 'b'", "6162"}, {"'z2', 'a', 'b'", "61006200"}, {"'A0', 'a'", ""},
      {"'b3', 1, 2, 3", "010203"}, {"'b, b b', 1, 2, 3", "010203"}, {"'>h<h', 1, 1", "00010100"},
      {"'>2h', 1", "0001"},  // the byte-order codes take no count
      {"''", ""}, {"'', 1, 2", ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Eval(std::string("return hex(string.pack(") + c.Args + "))"), c.Hex) << c.Args;
  }
  EXPECT_EQ(Eval("return hex(string.pack('p', ('x'):rep(255)):sub(1, 1))"), "FF");
  EXPECT_EQ(Eval("return #string.pack('P', ('x'):rep(65535))"), "65537");
}

TEST_F(LuaLibsTest, BinaryUnpackReadsFieldsAndStopsWhereTheDataEnds) {
  struct {
    const char* Args;
    const char* Results;
  } const cases[] = {
      {"'\\1\\0\\0\\0', 'i'", "5.0 1.0"},
      {"'\\1\\0\\0\\0', 'i2'", "5.0 1.0"},  // the second field does not fit
      {"'', 'A0'", "1.0 ''"},
      {"'abc', ''", "1.0"},
      {"'abcdef', 'A3'", "4.0 'abc'"},
      {"'ab', 'A3'", "1.0"},
      {"'\\1\\2', '>H'", "3.0 258.0"},
      {"'\\1\\2', 'H'", "3.0 513.0"},
      {"'\\255\\255', 'h'", "3.0 -1.0"},
      {"'\\255', 'b c'", "2.0 255.0"},
      {"'\\255\\255', 'b c'", "3.0 255.0 -1.0"},
      {"'\\255\\255\\255\\255', 'I'", "5.0 4294967295.0"},
      {"'\\0\\0\\192\\63', 'f'", "5.0 1.5"},
      {"'\\63\\240\\0\\0\\0\\0\\0\\0', '>d'", "9.0 1.0"},
      {"'ab\\0cd', 'zz'", "6.0 'ab' 'cd'"},  // the second string runs to the end
      {"'ab\\0', 'z2'", "4.0 'ab'"},          // z needs at least one byte
      {"'\\2ab', 'p'", "4.0 'ab'"},
      {"'\\3ab', 'p'", "1.0"},                // did not fit: the position of its length field
      {"'x\\3ab', 'bp'", "2.0 120.0"},
      {"'\\0\\2ab', '>P'", "5.0 'ab'"},
      {"'\\2\\0\\0\\0ab', 'a'", "7.0 'ab'"},
      {"'\\255\\255\\255\\255ab', 'a'", "1.0"},
      {"'\\1\\2', 'b', 2", "3.0 2.0"},
      {"'\\1\\2', 'b', 2.9", "3.0 2.0"},      // a fractional start is truncated
      {"'\\1\\2', 'b', 0", "2.0 1.0"},        // a start before the data reads from its first byte
      {"'\\1\\2', 'b', -7", "2.0 1.0"},
      {"'\\1\\2', 'b', 100", "3.0"},
      {"'\\1\\2\\3', 'b2 , b'", "4.0 1.0 2.0 3.0"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(Eval(std::string("return all(string.unpack(") + c.Args + "))"), c.Results) << c.Args;
  // Round trip of every code.
  EXPECT_EQ(Eval("return all(string.unpack(string.pack('>zApPabchHiIlLfdn', 'z', 'A', 'p', 'P', 'a', 255, -128,"
                 " -300, 65535, -70000, 4000000000, -1, 1, 0.5, 1e300, -2), '>zApPabchHiIlLfdn'))"),
            "56.0 'z' 'A' 'p' 'P' 'a' 255.0 -128.0 -300.0 65535.0 -70000.0 4000000000.0 -1.0 1.0 0.5 1e+300 -2.0");
}

TEST_F(LuaLibsTest, BinaryPackErrors) {
  struct {
    const char* Call;
    const char* Message;
  } const cases[] = {
      {"string.pack, 'x'", "bad argument #1 to 'string.pack' (bad code 'x')"},
      {"string.pack, 'b2q', 1, 2", "bad argument #1 to 'string.pack' (bad code 'q')"},
      {"string.unpack, 'abc', 'x'", "bad argument #1 to 'string.unpack' (bad code 'x')"},
      {"string.pack, 'b\\0b', 1, 2", "bad argument #1 to 'string.pack' (bad code '<\\0>')"},
      {"string.pack, 'b'", "bad argument #2 to 'string.pack' (number expected, got no value)"},
      {"string.pack, 'bb', 1, {}", "bad argument #3 to 'string.pack' (number expected, got table)"},
      {"string.pack, 'z', {}", "bad argument #2 to 'string.pack' (string expected, got table)"},
      {"string.pack, {}", "bad argument #1 to 'string.pack' (string expected, got table)"},
      {"string.unpack, {}, 'b'", "bad argument #1 to 'string.unpack' (string expected, got table)"},
      {"string.unpack, 'a', nil", "bad argument #2 to 'string.unpack' (string expected, got nil)"},
      // A length that does not fit its count field is refused, not cut to its low bits.
      {"string.pack, 'p', ('x'):rep(256)", "bad argument #2 to 'string.pack' (string too long)"},
      {"string.pack, 'bP', 1, ('x'):rep(65536)", "bad argument #3 to 'string.pack' (string too long)"},
  };
  for (const auto& c : cases) EXPECT_EQ(Eval(std::string("return err(") + c.Call + ")"), c.Message) << c.Call;
  // Not in package.preload, no introduce.
  EXPECT_EQ(Eval("return tostring(package.preload.pack)"), "nil");
}
