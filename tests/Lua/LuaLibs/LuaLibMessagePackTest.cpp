// The messagePack library: byte-exact encodings at every width boundary, round trips,
// the decoder's codes and every error text under both stopOnError settings.
#include "LuaLibsFixture.h"

TEST_F(LuaLibsTest, MessagePackEncodingsAreByteExact) {
  struct {
    const char* Value;
    const char* Hex;
  } const cases[] = {
      {"nil", "C0"}, {"false", "C2"}, {"true", "C3"},
      {"0", "00"}, {"1", "01"}, {"127", "7F"}, {"128", "CC80"}, {"200", "CCC8"}, {"255", "CCFF"},
      {"256", "CD0100"}, {"65535", "CDFFFF"}, {"65536", "CE00010000"}, {"4294967295", "CEFFFFFFFF"},
      {"4294967296", "CF0000000100000000"}, {"math.maxinteger", "CF7FFFFFFFFFFFFFFF"},
      {"-1", "FF"}, {"-32", "E0"}, {"-33", "D0DF"}, {"-128", "D080"}, {"-129", "D1FF7F"},
      {"-32768", "D18000"}, {"-32769", "D2FFFF7FFF"}, {"-40000", "D2FFFF63C0"},
      {"-2147483648", "D280000000"}, {"-2147483649", "D3FFFFFFFF7FFFFFFF"},
      {"1.0", "CB3FF0000000000000"}, {"-0.5", "CBBFE0000000000000"}, {"1/0", "CB7FF0000000000000"},
      {"''", "A0"}, {"'a'", "A161"}, {"('x'):rep(31):sub(1, 1)", "A178"},
      {"{}", "90"}, {"{1, 2}", "920102"}, {"{a = 1}", "81A16101"},
      {"{1, print, 3}", "9301C003"},   // an array keeps its positions: nil for the function
      {"{a = print, b = 1}", "81A16201"},  // a map leaves the entry out, and out of its count
      {"{[print] = 1, b = true}", "81A162C3"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(Eval(std::string("return hex(messagePack.pack(") + c.Value + "))"), c.Hex) << c.Value;
}

TEST_F(LuaLibsTest, MessagePackLengthAndCountBoundaries) {
  struct {
    const char* Value;
    const char* Prefix;
    int Length;
  } const cases[] = {
      {"('x'):rep(31)", "BF", 32},
      {"('x'):rep(32)", "D920", 34},
      {"('x'):rep(255)", "D9FF", 257},
      {"('x'):rep(256)", "DA0100", 259},
      {"('x'):rep(65535)", "DAFFFF", 65538},
      {"('x'):rep(65536)", "DB00010000", 65541},
  };
  for (const auto& c : cases) {
    const std::string packed = std::string("messagePack.pack(") + c.Value + ")";
    EXPECT_EQ(Eval("return hex(" + packed + "):sub(1, " + std::to_string(std::string(c.Prefix).size()) + ")"),
              c.Prefix);
    EXPECT_EQ(Eval("return #" + packed), std::to_string(c.Length));
  }
  Eval("function seq(n) local t = {} for i = 1, n do t[i] = 0 end return t end "
       "function map(n) local t = {} for i = 1, n do t['k' .. i] = 0 end return t end return 0");
  const struct {
    const char* Value;
    const char* Prefix;
  } containers[] = {
      {"seq(15)", "9F"}, {"seq(16)", "DC0010"}, {"seq(65535)", "DCFFFF"}, {"seq(65536)", "DD00010000"},
      {"map(15)", "8F"}, {"map(16)", "DE0010"}, {"map(65536)", "DF00010000"},
  };
  for (const auto& c : containers)
    EXPECT_EQ(Eval(std::string("return hex(messagePack.pack(") + c.Value + ")):sub(1, " +
                   std::to_string(std::string(c.Prefix).size()) + ")"),
              c.Prefix)
        << c.Value;
  // Keys 1, 2 and "x" make a map of three entries.
  EXPECT_EQ(Eval("return hex(messagePack.pack({1, 2, x = 3})):sub(1, 2)"), "83");
  // Several arguments are concatenated; a function alone writes nothing.
  EXPECT_EQ(Eval("return hex(messagePack.pack(1, 'a', nil))"), "01A161C0");
  EXPECT_EQ(Eval("return hex(messagePack.pack(print))"), "");
}

TEST_F(LuaLibsTest, MessagePackRoundTrips) {
  EXPECT_EQ(Eval("return all(messagePack.unpack(messagePack.pack(1, 'a', nil)))"), "1 'a' nil");
  EXPECT_EQ(Eval("return select('#', messagePack.unpack(messagePack.pack(1, 'a', nil)))"), "3");
  EXPECT_EQ(Eval(R"(
    local v = {1, -2, 3.5, 'text', true, false, {x = {y = {1, 2}}}, ('z'):rep(70000), math.mininteger,
               math.maxinteger, -0.0, 2^53}
    local r = messagePack.unpack(messagePack.pack(v))
    assert(#r == #v)
    for i = 1, #v do
      if type(v[i]) ~= 'table' then
        assert(r[i] == v[i] and math.type(r[i]) == math.type(v[i]), i)
      end
    end
    return r[7].x.y[2] + #r[8])"),
            "70002");
  // The bin codes read as strings.
  EXPECT_EQ(Eval("return all(messagePack.unpack(unhex('C40161 C5000162 C600000001 63')))"), "'a' 'b' 'c'");
}

TEST_F(LuaLibsTest, MessagePackDecodesEveryCode) {
  struct {
    const char* Hex;
    const char* Values;
  } const cases[] = {
      {"D005", "5"}, {"D0FB", "-5"}, {"D1FFFE", "-2"}, {"D2FFFFFFFD", "-3"}, {"D3FFFFFFFFFFFFFFFC", "-4"},
      {"CA3FC00000", "1.5"}, {"CFFFFFFFFFFFFFFFFF", "-1"}, {"CC80", "128"}, {"CD0100", "256"},
      {"CE00010000", "65536"}, {"E0", "-32"}, {"C0C2C3", "nil false true"},
      {"D90161", "'a'"}, {"DA000162", "'b'"}, {"DB0000000163", "'c'"},
      {"01C102", "1"},  // 0xC1 at the top level ends the values
      {"C1", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(Eval(std::string("return all(messagePack.unpack(unhex('") + c.Hex + "')))"), c.Values) << c.Hex;
  EXPECT_EQ(Eval("local t = messagePack.unpack(unhex('DC0003 01 02 03')) return #t + t[3]"), "6");
  EXPECT_EQ(Eval("local t = messagePack.unpack(unhex('DE0001 A161 05')) return t.a"), "5");
  EXPECT_EQ(Eval("local t = messagePack.unpack(unhex('DF00000001 01 A17A')) return t[1]"), "z");
}

TEST_F(LuaLibsTest, MessagePackErrorsFollowStopOnError) {
  struct {
    const char* Hex;
    const char* Message;
  } const cases[] = {
      {"9201", "Try to read over the end of the buffer"},
      {"C70100", "Unknown format 0xC7 at position 0"},
      {"01D4", "Unknown format 0xD4 at position 1"},
      {"D9", "Try to read over the end of the buffer"},
      {"D905616263", "Try to read over the end of the buffer"},  // a length past the data
      {"DBFFFFFFFF61", "Try to read over the end of the buffer"},
      {"DDFFFFFFFF01", "Try to read over the end of the buffer"},  // a count past the data
      {"CB3FF0", "Try to read over the end of the buffer"},
      // 0xC1 inside a container is an error, not a silently missing element.
      {"9201C1", "Unknown format 0xC1 at position 2"},
      {"81C101", "Unknown format 0xC1 at position 1"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Eval(std::string("return err(messagePack.unpack, unhex('") + c.Hex + "'))"),
              std::string("[sys.stopOnError == true]\n") + c.Message)
        << c.Hex;
  }
  Eval("debug.getregistry().stopOnError = false return 0");
  for (const auto& c : cases) {
    EXPECT_EQ(Eval(std::string("return all(messagePack.unpack(unhex('") + c.Hex + "')))"),
              std::string("nil '") + c.Message + "'")
        << c.Hex;
  }
  // A map key that decodes to nil fails with the table assignment's error.
  EXPECT_EQ(Eval("return err(messagePack.unpack, unhex('81C001'))"), "table index is nil");
}

TEST_F(LuaLibsTest, MessagePackArgumentRules) {
  EXPECT_EQ(Eval("return all(messagePack.unpack(''))"), "");
  // Returned, never raised, whatever stopOnError says.
  EXPECT_EQ(Eval("return all(messagePack.unpack(5))"), "nil 'Argument must be a string'");
  EXPECT_EQ(Eval("return err(messagePack.pack)"), "Got 0 arguments expected 1 to 65535 (S.?)");
  EXPECT_EQ(Eval("local t = {} for i = 1, 65536 do t[i] = i end "
                 "return err(messagePack.pack, table.unpack(t))"),
            "Got 65536 arguments expected 1 to 65535 (S.?)");
  EXPECT_EQ(Eval("local t = {} for i = 1, 65535 do t[i] = 1 end return #messagePack.pack(table.unpack(t))"), "65535");
  EXPECT_EQ(Eval("return err(messagePack.unpack)"), "Got 0 arguments expected 1 (?.S)");
  EXPECT_EQ(Eval("return err(messagePack.unpack, 'a', 'b')"), "Got 2 arguments expected 1 (?.S)");
  // A table that contains itself is an error of the host that reaches the caller (pcall
  // cannot swallow it), not a crash; the state stays usable.
  EXPECT_THROW(Eval("local t = {} t[1] = t return err(messagePack.pack, t)"), TError);
  EXPECT_EQ(Eval("return hex(messagePack.pack(1))"), "01");
  EXPECT_NE(Eval("return messagePack:introduce()").find("\"pack()\""), std::string::npos);
  EXPECT_NE(Eval("return messagePack:introduce('unpack')").find("messagePack.unpack(string)"), std::string::npos);
}
