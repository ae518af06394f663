// The base64 library and the codec under it: golden texts, both alphabets, round trips
// of every byte, and every error text under both stopOnError settings.
#include "LuaLibsFixture.h"

#include "Core/Base64.h"

#include <random>

TEST_F(LuaLibsTest, Base64EncodesAndDecodesGoldenTexts) {
  struct {
    const char* Bytes;  // a Lua string literal
    const char* Text;
  } const cases[] = {
      {"''", ""}, {"'f'", "Zg=="}, {"'fo'", "Zm8="}, {"'foo'", "Zm9v"}, {"'foob'", "Zm9vYg=="},
      {"'fooba'", "Zm9vYmE="}, {"'foobar'", "Zm9vYmFy"}, {"'\\0\\0\\0'", "AAAA"}, {"'\\251\\255'", "+/8="},
      {"'\\255\\255\\255'", "////"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Eval(std::string("return base64.encode(") + c.Bytes + ")"), c.Text) << c.Bytes;
    EXPECT_EQ(Eval(std::string("return base64.decode('") + c.Text + "') == " + c.Bytes), "true") << c.Text;
  }
  // The URL-safe letters read as "+" and "/".
  EXPECT_EQ(Eval("return base64.decode('-_-_') == base64.decode('+/+/')"), "true");
  EXPECT_EQ(Eval("return hex(base64.decode('-_8='))"), "FBFF");
  // Every byte value survives a round trip.
  EXPECT_EQ(Eval("local s = {} for i = 0, 255 do s[#s + 1] = string.char(i) end s = table.concat(s) "
                 "return base64.decode(base64.encode(s)) == s"),
            "true");
}

TEST_F(LuaLibsTest, Base64DecodeErrors) {
  struct {
    const char* Text;  // a Lua string literal
    const char* Message;
  } const cases[] = {
      {"'Zm9'", "Wrong length, must be multiple of four"},
      {"'Zm9*'", "Illegal char '*' (42)"},
      {"'Zm9v Zm9'", "Illegal char ' ' (32)"},
      {"'Zm9vZ*9*'", "Illegal char '*' (42)"},
      {"'Zm\\127v'", "Illegal char '<\\127>' (127)"},
      // Bytes 128..255 are illegal, not read as "A".
      {"'Zm9\\195'", "Illegal char '<\\195>' (195)"},
      // "=" only at the end.
      {"'Zg=a'", "Illegal char '=' (61)"},
      {"'=AAA'", "Illegal char '=' (61)"},
      {"'A==='", "Illegal char '=' (61)"},
      {"'Zg==Zg=='", "Illegal char '=' (61)"},
      // The whole input is decoded: a zero byte is no end mark.
      {"'Zm9v\\0'", "Wrong length, must be multiple of four"},
      {"'Zm9v\\0\\0\\0\\0'", "Illegal char '<\\0>' (0)"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(Eval(std::string("return err(base64.decode, ") + c.Text + ")"),
              std::string("[sys.stopOnError == true]\n") + c.Message)
        << c.Text;
  Eval("debug.getregistry().stopOnError = false return 0");
  for (const auto& c : cases)
    EXPECT_EQ(Eval(std::string("return all(base64.decode(") + c.Text + "))"), std::string("nil '") + c.Message + "'")
        << c.Text;

  EXPECT_EQ(Eval("return err(base64.encode)"), "Got 0 arguments expected 1 (S.S)");
  EXPECT_EQ(Eval("return err(base64.decode, 'a', 'b')"), "Got 2 arguments expected 1 (S|E.S)");
  EXPECT_EQ(Eval("return err(base64.encode, 5)"), "bad argument #1 to 'base64.encode' (string expected, got number)");
  EXPECT_EQ(Eval("return err(base64.decode, {})"), "bad argument #1 to 'base64.decode' (string expected, got table)");
}

TEST(Base64Codec, RoundTripsOfEveryLengthAndTheDecoderForOtherCode) {
  std::mt19937 random(19);
  for (std::size_t n = 0; n < 200; ++n) {
    std::string bytes(n, '\0');
    for (char& c : bytes) c = static_cast<char>(random());
    const std::string text = Base64Encode(bytes);
    ASSERT_EQ(text.size(), Base64EncodedLength(n));
    ASSERT_EQ(Base64Decode(text), bytes) << n;
  }
  EXPECT_EQ(Base64Decode("Zm9v"), "foo");
  EXPECT_EQ(Base64Decode(""), "");
  // Invalid text gives no bytes at all, never a part.
  EXPECT_EQ(Base64Decode("Zm9vZm9*"), "");
  EXPECT_EQ(Base64Decode("Zm9vZ"), "");
  EXPECT_EQ(Base64ErrorText(TBase64Status::IllegalChar, '*'), "Illegal char '*' (42)");
}
