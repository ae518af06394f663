// The struct library: golden records with byte orders and alignment, unpacking with
// starts and strings, sizes, and every error text.
#include "LuaLibsFixture.h"

TEST_F(LuaLibsTest, StructPackGivesGoldenRecords) {
  // Without '!' nothing is aligned, so 'b i' takes 5 bytes. With '!4' the int moves to offset 4
  // behind three zero bytes. A field aligns to the smaller of its size and the limit: a double
  // after one byte gets 7 bytes of padding under '!' but only 1 under '!2'. 'i0' uses up its value
  // yet writes nothing, and surplus values are ignored.
  struct {
    const char* Args;
    const char* Hex;
  } const cases[] = {
      {"'>h', 1", "0001"}, {"'<h', 1", "0100"}, {"'h', 1", "0100"},
      {"'!4 b i', 1, 2", "0100000002000000"}, {"'b i', 1, 2", "0102000000"},
      {"'!4 b h b i', 1, 2, 3, 4", "010002000300000004000000"},
      {"'! b d', 1, 1", "0100000000000000000000000000F03F"},
      {"'!2 b d', 1, 1", "0100000000000000F03F"},
      {"'!4 b i3', 1, 2", "010000020000"},   // size 3 aligns to multiples of 3
      {"'!4 b c2 i', 1, 'xy', 2", "01787900" "02000000"},  // strings are never aligned
      {"'i3', -1", "FFFFFF"}, {"'>i3', 1", "000001"}, {"'I3', 16777215", "FFFFFF"},
      {"'i16', -1", "FFFFFFFFFFFFFFFF0000000000000000"},  // bytes beyond the eighth are zero
      {"'>i10', 1", "00000000000000000001"},
      {"'B', 255", "FF"}, {"'b', -1", "FF"}, {"'H', 65535", "FFFF"}, {"'l', -1", "FFFFFFFF"},
      {"'L', 1", "01000000"}, {"'T', 7", "07000000"}, {"'i0 b', 5, 1", "01"}, {"'I', 2.0", "02000000"},
      {"'f', 1.5", "0000C03F"}, {"'>d', 1", "3FF0000000000000"},
      {"'bxb', 1, 2", "010002"}, {"'c3', 'abcdef'", "616263"}, {"'c0', 'abc'", "616263"}, {"'c', 'a'", "61"},
      {"'s', 'ab'", "616200"}, {"'s', ''", "00"}, {"'', 1", ""}, {"'  '", ""},
  };
  // The arguments are pasted into the script as Lua source, quotes included.
  for (const auto& c : cases)
    EXPECT_EQ(Eval(std::string("return hex(struct.pack(") + c.Args + "))"), c.Hex) << c.Args;
}

TEST_F(LuaLibsTest, StructUnpackAndSize) {
  // The last number of each result is the 1-based position after the data read. In 'b c0' the byte
  // 3 serves as the length of the string and is not returned itself. 's' ends at the zero byte and
  // steps over it, so 'ab\0cd' gives 4. Starts of 0 and -3 count as 1, and a start of 10 in a text
  // of 3 bytes is cut to 4.
  struct {
    const char* Args;
    const char* Results;
  } const cases[] = {
      {"'b', '\\255'", "-1 2"}, {"'B', '\\255'", "255 2"},
      {"'i3', '\\255\\255\\255'", "-1 4"}, {"'I3', '\\255\\255\\255'", "16777215 4"},
      {"'>h', '\\255\\254'", "-2 3"}, {"'<H', '\\255\\254'", "65279 3"},
      {"'i16', string.rep('\\255', 16)", "-1 17"},
      {"'I8', string.rep('\\255', 8)", "-1 9"},
      // An integer of size 0 takes no bytes and reads 0 (no sign bit to extend).
      {"'i0 b', '\\1'", "0 1 2"},
      {"'!4 b i', '\\1\\0\\0\\0\\2\\0\\0\\0'", "1 2 9"},
      {"'>d f', struct.pack('>d f', 1.5, -2.25)", "1.5 -2.25 13"},
      {"'s', 'ab\\0cd'", "'ab' 4"}, {"'s s', 'ab\\0c\\0'", "'ab' 'c' 6"},
      {"'b c0', '\\3abcd'", "'abc' 5"}, {"'c2 x b', 'ab\\0\\9'", "'ab' 9 5"},
      {"'b', '\\1\\2', 2", "2 3"}, {"'b', '\\1\\2', 0", "1 2"}, {"'b', '\\1\\2', -3", "1 2"},
      {"'', 'abc', 10", "4"}, {"'b', '\\1', 1, 'ignored'", "1 2"},
  };
  // The doubled backslashes leave an escape such as \255 for Lua to turn into a byte.
  for (const auto& c : cases)
    EXPECT_EQ(Eval(std::string("return all(struct.unpack(") + c.Args + "))"), c.Results) << c.Args;

  // Padding counts towards the size: '! b d' is 1 + 7 + 8 = 16. 'i16 c5 x' is 16 + 5 + 1 = 22.
  struct {
    const char* Format;
    const char* Size;
  } const sizes[] = {
      {"!4 b i", "8"}, {"b i", "5"}, {"! b d", "16"}, {"i16 c5 x", "22"}, {"", "0"}, {"<>", "0"},
  };
  for (const auto& s : sizes)
    EXPECT_EQ(Eval(std::string("return struct.size('") + s.Format + "')"), s.Size) << s.Format;
}

TEST_F(LuaLibsTest, StructErrors) {
  // A size too long for an int is held at 2147483647 before the limit check. Argument numbers
  // include the format, so the string for 'b c5' is #3. For 'c0' the previous item must be a
  // number: a 'c1' before it does not help. The byte 255 read as 'b' is -1, and such a length is
  // refused like one that is too long.
  struct {
    const char* Call;
    const char* Message;
  } const cases[] = {
      {"struct.pack, 'i33', 1", "integral size 33 is larger than limit of 32"},
      {"struct.size, 'I99999999999'", "integral size 2147483647 is larger than limit of 32"},
      {"struct.pack, '!3 b', 1", "alignment 3 is not a power of 2"},
      {"struct.pack, '!0 b', 1", "alignment 0 is not a power of 2"},
      {"struct.pack, 'z', 1", "bad argument #1 to 'pack' (invalid format option 'z')"},
      {"struct.unpack, 'q', 'abc'", "bad argument #1 to 'unpack' (invalid format option 'q')"},
      // size refuses the letters that pack refuses.
      {"struct.size, 'z'", "bad argument #1 to 'size' (invalid format option 'z')"},
      {"struct.size, 'bZ'", "bad argument #1 to 'size' (invalid format option 'Z')"},
      {"struct.size, 's'", "bad argument #1 to 'size' (option 's' has no fixed size)"},
      {"struct.size, 'b c0'", "bad argument #1 to 'size' (option 'c0' has no fixed size)"},
      {"struct.pack, 'c5', 'abc'", "bad argument #2 to 'pack' (string too short)"},
      {"struct.pack, 'b c5', 1, 'abc'", "bad argument #3 to 'pack' (string too short)"},
      {"struct.pack, 'i', 1.5", "bad argument #2 to 'pack' (number has no integer representation)"},
      {"struct.pack, 'i'", "bad argument #2 to 'pack' (number expected, got no value)"},
      {"struct.unpack, 'i', 'abc'", "bad argument #2 to 'unpack' (data string too short)"},
      {"struct.unpack, 'b c0', '\\9ab'", "bad argument #2 to 'unpack' (data string too short)"},
      {"struct.unpack, 'b c0', '\\255ab'", "bad argument #2 to 'unpack' (data string too short)"},
      {"struct.unpack, 'c0', 'abc'", "format `c0' needs a previous size"},
      {"struct.unpack, 'c1 c0', 'abc'", "format `c0' needs a previous size"},
      {"struct.unpack, 's', 'abc'", "unfinished string in data"},
      {"struct.unpack, 'b s', '\\1'", "unfinished string in data"},
      {"struct.unpack, 'b', '\\1', 1.5", "bad argument #3 to 'unpack' (number has no integer representation)"},
      {"struct.unpack, 'b'", "bad argument #2 to 'unpack' (string expected, got no value)"},
  };
  // Called from a Lua function, so that the argument errors name the function.
  for (const auto& c : cases) {
    const std::string call = c.Call;
    // Only the first comma separates the function from its arguments; later ones stay in the
    // argument list. "struct.pack, 'i33', 1" becomes "struct.pack('i33', 1)".
    const std::size_t comma = call.find(", ");
    const std::string chunk = comma == std::string::npos ? call + "()" : call.substr(0, comma) + "(" + call.substr(comma + 2) + ")";
    EXPECT_EQ(Eval("return err(function() return " + chunk + " end)"), c.Message) << c.Call;
  }
  EXPECT_NE(Eval("return struct:introduce()").find("\"size()\""), std::string::npos);
}
