// Value readers of a Lua state and the published-property walk from Lua.
#include "Core/Error.h"
#include "Core/FontDescription.h"
#include "Lua/LuaUtils.h"

#include <QObject>
#include <QStringList>

#include <gtest/gtest.h>
#include <lua.hpp>

#include <string>
#include <vector>

namespace {

// The far end of the property paths: TControl hands this object out through its "Font" property,
// so "Font.Size" has to cross from one QObject to another before it reaches an int, a colour or a
// text.
class TFont : public QObject {
  Q_OBJECT
  Q_PROPERTY(int Size MEMBER FSize)
  Q_PROPERTY(TColor Color MEMBER FColor)
  Q_PROPERTY(QString Name MEMBER FName)
public:
  int FSize = 8;
  TColor FColor = clBlack;
  QString FName = "Tahoma";
};

// Publishes properties of different kinds, because the walk chooses its conversion by kind:
// objects, a bool, an enumeration, a double, a byte text, a 64-bit integer, flags and a char. The
// char can be neither read nor written from Lua, and the flags can be written but not read.
class TControl : public QObject {
  Q_OBJECT
  Q_PROPERTY(QObject* Font READ Font)
  Q_PROPERTY(QObject* Empty READ Empty)
  Q_PROPERTY(bool Visible MEMBER FVisible)
  Q_PROPERTY(TAlign Align MEMBER FAlign)
  Q_PROPERTY(double Ratio MEMBER FRatio)
  Q_PROPERTY(QByteArray Caption MEMBER FCaption)
  Q_PROPERTY(qint64 Big MEMBER FBig)
  Q_PROPERTY(TAnchors Anchors READ Anchors WRITE SetAnchors)
  Q_PROPERTY(char Letter MEMBER FLetter)

public:
  // The highest value is 5, so the number 99 written to Align ends as alClient and -5 as alNone.
  // The error for an unknown name lists these names in this order, so a value added here changes
  // that expected message too.
  enum TAlign { alNone = 0, alTop = 1, alBottom = 2, alLeft = 3, alClient = 5 };
  Q_ENUM(TAlign)
  enum TAnchor { akLeft = 1, akTop = 2, akRight = 4 };
  Q_DECLARE_FLAGS(TAnchors, TAnchor)
  Q_FLAG(TAnchors)

  QObject* Font() { return &FFont; }
  // A declared object property that holds nothing: reading through it raises an error, while
  // writing through it is silently ignored.
  QObject* Empty() { return nullptr; }
  TAnchors Anchors() const { return FAnchors; }
  void SetAnchors(TAnchors anchors) { FAnchors = anchors; }

  TFont FFont;
  bool FVisible = false;
  TAlign FAlign = alNone;
  double FRatio = 0;
  QByteArray FCaption;
  qint64 FBig = 0;
  TAnchors FAnchors;
  char FLetter = 'x';
};

// The framework builds a new fixture for each test, so globals, registry references and values
// left on the stack by one test cannot reach the next.
class LuaUtilsTest : public ::testing::Test {
protected:
  void SetUp() override {
    L = luaL_newstate();
    luaL_openlibs(L);
  }
  void TearDown() override { lua_close(L); }

  // Pushes the value of a Lua expression.
  void Push(const std::string& expression) {
    // A failed assertion leaves only Push, not the test that called it. The failed chunk's message
    // then lies where the value would have been, so the caller's pop still balances the stack.
    ASSERT_EQ(luaL_dostring(L, ("return " + expression).c_str()), LUA_OK) << lua_tostring(L, -1);
  }
  // The default fallback is a colour that the test cases expect only where the conversion gives
  // up, so a fallback cannot pass for a converted value.
  TColor Color(const std::string& expression, TColor fallback = clFuchsia) {
    Push(expression);
    const TColor color = LuaToColor(L, -1, fallback);
    lua_pop(L, 1);
    return color;
  }
  // Reads the field with the table on top; checks that the stack is left alone.
  template <class F>
  auto Field(const std::string& table, F read) {
    Push(table);
    const int top = lua_gettop(L);
    // The readers are handed -2 although the table lies at -1 here: the index counts from the
    // stack as it is once the reader has pushed one value of its own. Passing -1 would name that
    // pushed value instead of the table.
    auto value = read();
    EXPECT_EQ(lua_gettop(L), top);
    lua_pop(L, 1);
    return value;
  }
  std::string GetProperty(QObject& object, const std::string& path) {
    LuaGetProperty(L, &object, path);
    // The type goes in front of the text because the text alone cannot tell the number 12 from the
    // string "12".
    std::string text = luaL_typename(L, -1) + std::string(":");
    text += luaL_tolstring(L, -1, nullptr);
    // Two values go: the property's value and the text that luaL_tolstring pushed above it.
    lua_pop(L, 2);
    return text;
  }
  void SetProperty(QObject& object, const std::string& path, const std::string& expression) {
    Push(expression);
    // The pushed value has to go on the error path as well; otherwise a table of failing cases
    // would leave one more value on the stack for each case.
    try {
      LuaSetProperty(L, &object, path, -1);
    } catch (...) {
      lua_pop(L, 1);
      throw;
    }
    lua_pop(L, 1);
  }
  std::string SetError(QObject& object, const std::string& path, const std::string& expression) {
    try {
      SetProperty(object, path, expression);
    } catch (const TError& e) {
      return e.Message();
    }
    return "<no error>";
  }

  lua_State* L = nullptr;
};

// Stands in for a chart series and keeps the values in the order they arrive. It also checks that
// points read from a plain list of numbers carry no label and the default colour.
class TRecordingSeries : public TLuaSeriesTarget {
public:
  void AddPoint(double value, const QString& label, TColor color) override {
    Values.push_back(value);
    EXPECT_TRUE(label.isEmpty());
    EXPECT_EQ(color, clDefault);
  }
  std::vector<double> Values;
};

}  // namespace

TEST_F(LuaUtilsTest, ColoursFromNumbersNamesAndTables) {
  // Numbers are read as 0xRRGGBB while TColor keeps red in the lowest byte, so 0x123456 becomes
  // 0x563412; a byte above these is dropped, and 255.9 is cut to 255, which is blue. Text such as
  // '$00563412' is already in TColor's order and is not swapped. Table entries are limited to 0 to
  // 1 and scaled: 0.5 * 255 = 127.5 gives 127. Missing or unusable entries count as 0, so {'x'} is
  // black and not the fallback.
  const struct {
    const char* Expression;
    TColor Expected;
  } cases[] = {
      {"0x00FF00", clLime},
      {"0x123456", TColor(0x563412)},
      {"0xFF0000", clRed},
      {"0x7F123456", TColor(0x563412)},
      {"255.9", clBlue},
      {"'clRed'", clRed},
      {"'Red'", clRed},
      {"'clWebSnow'", RGBToColor(255, 250, 250)},
      {"'Snow'", RGBToColor(255, 250, 250)},
      {"'window'", clWindow},
      {"'$00563412'", TColor(0x563412)},
      {"'xyz'", clFuchsia},
      {"{1, 0.5, 0}", RGBToColor(255, 127, 0)},
      {"{2, -1}", RGBToColor(255, 0, 0)},
      {"{'x'}", clBlack},
      {"true", clFuchsia},
      {"nil", clFuchsia},
  };
  for (const auto& c : cases) EXPECT_EQ(Color(c.Expression), c.Expected) << c.Expression;
}

TEST_F(LuaUtilsTest, FieldReadersGiveValuesOrDefaults) {
  const auto integer = [&](const std::string& table) {
    return Field(table, [&] { return LuaGetIntegerField(L, -2, "v", -99); });
  };
  // Fractions are cut toward zero, so -2.9 gives -2 and not -3. Numeric text converts, but a
  // boolean, a missing field or a value that is no table gives the default.
  EXPECT_EQ(integer("{v = 2.9}"), 2);
  EXPECT_EQ(integer("{v = -2.9}"), -2);
  EXPECT_EQ(integer("{v = '7'}"), 7);
  EXPECT_EQ(integer("{v = true}"), -99);
  EXPECT_EQ(integer("{}"), -99);
  EXPECT_EQ(integer("5"), -99);

  const auto text = [&](const std::string& table) {
    return Field(table, [&] { return LuaGetStringField(L, -2, "v", "dflt"); });
  };
  EXPECT_EQ(text("{v = 5}"), "5");
  EXPECT_EQ(text("{v = 2.5}"), "2.5");
  // The text is taken by its length, so a zero byte inside does not end it: three bytes come back.
  EXPECT_EQ(text("{v = 'a\\0b'}"), std::string("a\0b", 3));
  EXPECT_EQ(text("{v = {}}"), "dflt");

  const auto boolean = [&](const std::string& table) {
    return Field(table, [&] { return LuaGetBooleanField(L, -2, "v", true); });
  };
  // The default is true, so this shows that a stored false is told apart from a missing field.
  EXPECT_FALSE(boolean("{v = false}"));
  EXPECT_TRUE(boolean("{v = 0}"));

  // No metamethod runs: the reader sees only the table's own fields.
  EXPECT_EQ(integer("setmetatable({}, {__index = function() error('ran') end})"), -99);
}

TEST_F(LuaUtilsTest, FunctionReferences) {
  // 0 means that there is no function, so callers can test for it before they use the registry.
  EXPECT_EQ(Field("{}", [&] { return LuaGetFunctionRef(L, -2, "f"); }), 0);
  Push("{f = function() return 42 end}");
  const int top = lua_gettop(L);
  const int ref = LuaGetFunctionRef(L, -2, "f");
  EXPECT_EQ(lua_gettop(L), top);
  ASSERT_NE(ref, 0);
  lua_rawgeti(L, LUA_REGISTRYINDEX, ref);
  lua_call(L, 0, 1);
  EXPECT_EQ(lua_tointeger(L, -1), 42);
  // The reference belongs to the caller: until it is released, the registry keeps the function
  // alive.
  luaL_unref(L, LUA_REGISTRYINDEX, ref);
  lua_pop(L, 2);
}

TEST_F(LuaUtilsTest, ColourFieldsSwapNumbersButNotNames) {
  const auto color = [&](const std::string& table) {
    return Field(table, [&] { return LuaGetColorField(L, -2, "c", clFuchsia); });
  };
  EXPECT_EQ(color("{c = 0xFF0000}"), clRed);
  // Unlike in LuaToColor, numeric text is swapped here too: 16711680 is 0xFF0000, which becomes
  // clRed just as the number does.
  EXPECT_EQ(color("{c = '16711680'}"), clRed);
  EXPECT_EQ(color("{c = '$FF0000'}"), clRed);
  // A colour name means its colour; it used to come out with red and blue exchanged.
  EXPECT_EQ(color("{c = 'clRed'}"), clRed);
  EXPECT_EQ(color("{c = 'clWindow'}"), clWindow);
  EXPECT_EQ(color("{c = true}"), clFuchsia);
  EXPECT_EQ(color("{}"), clFuchsia);
  Push("{c = 255.0}");
  // A float is refused even when its value is whole; it neither converts nor falls back to the
  // default.
  EXPECT_THROW(LuaGetColorField(L, -2, "c", clBlack), TError);
  lua_pop(L, 1);
}

TEST_F(LuaUtilsTest, FontsTakeSizeColourAndAddedStyles) {
  TFontDescription font;
  font.Size = 10;
  font.Style = TFontDescription::fsItalic;
  // There is no size here, so the 10 set before has to survive. The style letters are added to the
  // italic already set and do not replace it; the second table shows that their case does not
  // matter.
  Push("{style = 'BU', color = 'clRed'}");
  LuaReadFont(L, -2, font);
  lua_pop(L, 1);
  EXPECT_EQ(font.Size, 10);
  EXPECT_EQ(font.Color, clRed);
  EXPECT_EQ(font.Style, unsigned(TFontDescription::fsBold | TFontDescription::fsItalic | TFontDescription::fsUnderline));
  Push("{size = 14, style = 'bS', color = 0x0000FF}");
  LuaReadFont(L, -2, font);
  lua_pop(L, 1);
  EXPECT_EQ(font.Size, 14);
  EXPECT_EQ(font.Color, clBlue);
  EXPECT_TRUE(font.Has(TFontDescription::fsStrikeOut));
}

TEST_F(LuaUtilsTest, SeriesDataAppendsNumbersAndZeros) {
  TRecordingSeries series;
  Push("{Data = {1, 'x', 3, '4'}}");
  LuaReadSeriesData(L, -2, series);
  Push("{Data = 5}");
  // Both tables are on the stack now. Were -2 resolved before the reader pushes anything, it would
  // name the first table and append its four values again; the expected list of four rules that
  // out. Data that is no table appends nothing.
  LuaReadSeriesData(L, -2, series);
  lua_pop(L, 2);
  EXPECT_EQ(series.Values, (std::vector<double>{1, 0, 3, 4}));
}

TEST_F(LuaUtilsTest, StringListsOfTables) {
  Push("{'a', 2, true, 'd'}");
  const int top = lua_gettop(L);
  auto list = LuaStringList(L);
  EXPECT_EQ(lua_gettop(L), top);
  ASSERT_TRUE(list);
  // An entry that is neither text nor number becomes an empty text instead of being skipped, so
  // the later entries keep their positions.
  EXPECT_EQ(*list, (QStringList{"a", "2", "", "d"}));
  lua_pop(L, 1);
  Push("'x'");
  EXPECT_FALSE(LuaStringList(L));
  lua_pop(L, 1);
}

TEST_F(LuaUtilsTest, GlobalNamesForCompletion) {
  // The stale entry shows that a call replaces the list and does not append to it.
  std::vector<TLuaGlobalName> list{{"stale", 0}};
  const int top = lua_gettop(L);
  LuaGlobalNames(L, "PRI", list);
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0].Text, "function print");
  EXPECT_EQ(list[0].Type, LUA_TFUNCTION);

  LuaGlobalNames(L, "MATH.S", list);
  QStringList texts;
  for (const auto& entry : list) texts << entry.Text;
  EXPECT_TRUE(texts.contains("function sin"));
  EXPECT_TRUE(texts.contains("function sqrt"));
  for (const auto& text : texts) EXPECT_TRUE(text.startsWith("function s")) << text.toStdString();

  // The search text must already be in upper case: "MATH.S" finds sin and sqrt, while the same
  // text in lower case finds nothing.
  LuaGlobalNames(L, "math.s", list);
  EXPECT_TRUE(list.empty());
  LuaGlobalNames(L, "NOPE.X", list);
  EXPECT_TRUE(list.empty());
  LuaGlobalNames(L, "STRING:", list);
  EXPECT_GT(list.size(), 10u);
  LuaGlobalNames(L, "MATH.", list);
  EXPECT_GT(list.size(), 20u);
  EXPECT_EQ(lua_gettop(L), top);
}

TEST_F(LuaUtilsTest, GetPropertyWalksPathsAndPushesByKind) {
  TControl control;
  control.FFont.FSize = 12;
  control.FFont.FColor = clRed;
  control.FVisible = true;
  control.FAlign = TControl::alClient;
  control.FRatio = 0.5;
  control.FCaption = "Hello";
  control.FBig = 1ll << 40;
  // A colour is pushed as the raw TColor number, so clRed reads as 255, without the swap that
  // LuaToColor makes. Names in a path match in either case, and 2^40 arrives without loss.
  const struct {
    const char* Path;
    const char* Expected;
  } cases[] = {
      {"Font.Size", "number:12"},   {"Font.Color", "number:255"},       {"Font.Name", "string:Tahoma"},
      {"Visible", "boolean:true"},  {"Align", "string:alClient"},       {"Ratio", "number:0.5"},
      {"Caption", "string:Hello"},  {"Big", "number:1099511627776"},    {"font.size", "number:12"},
  };
  for (const auto& c : cases) EXPECT_EQ(GetProperty(control, c.Path), c.Expected) << c.Path;

  // A path that stops at an object fails with an empty name, because the walk steps into Font and
  // then looks for a property called ''.
  const struct {
    const char* Path;
    const char* Message;
  } errors[] = {
      {"Nope", "Can't find property 'Nope'"},
      {"Font", "Can't find property ''"},
      {"Font.Nope", "Can't find property 'Nope'"},
      {"Anchors", "Unsupported property kind 6"},
      {"Letter", "Unsupported property kind 2"},
      {"Empty.Size", "Property 'Empty' holds no object"},
  };
  for (const auto& e : errors) {
    const int top = lua_gettop(L);
    try {
      LuaGetProperty(L, &control, e.Path);
      ADD_FAILURE() << e.Path;
    } catch (const TError& error) {
      EXPECT_EQ(error.Message(), e.Message) << e.Path;
      EXPECT_EQ(error.SourceName(), "Lua\\LuaUtils");
    }
    // The walk must leave nothing behind when it throws, since the caller has no way to know how
    // much to pop.
    EXPECT_EQ(lua_gettop(L), top);
  }
}

TEST_F(LuaUtilsTest, SetPropertyConvertsByKind) {
  TControl control;
  SetProperty(control, "Font.Size", "20");
  SetProperty(control, "Font.Color", "'clBlue'");
  SetProperty(control, "Font.Name", "'Mono'");
  SetProperty(control, "Visible", "1");
  SetProperty(control, "Ratio", "'0.25'");
  SetProperty(control, "Caption", "42");
  SetProperty(control, "Anchors", "'[akLeft,akRight]'");
  EXPECT_EQ(control.FFont.FSize, 20);
  EXPECT_EQ(control.FFont.FColor, clBlue);
  EXPECT_EQ(control.FFont.FName, "Mono");
  EXPECT_TRUE(control.FVisible);
  EXPECT_EQ(control.FRatio, 0.25);
  EXPECT_EQ(control.FCaption, "42");
  EXPECT_EQ(control.FAnchors, TControl::TAnchors(TControl::akLeft | TControl::akRight));
  SetProperty(control, "Visible", "false");
  EXPECT_FALSE(control.FVisible);

  // Enumerations: names exactly, numbers limited to the range.
  SetProperty(control, "Align", "'alTop'");
  EXPECT_EQ(control.FAlign, TControl::alTop);
  SetProperty(control, "Align", "99");
  EXPECT_EQ(control.FAlign, TControl::alClient);
  SetProperty(control, "Align", "-5");
  EXPECT_EQ(control.FAlign, TControl::alNone);

  // nil changes nothing and raises nothing, even on a path that does not exist.
  SetProperty(control, "Nope.Deeper", "nil");
  // Writing through the null object is skipped without an error, although reading the same path
  // raises one.
  SetProperty(control, "Empty.Size", "3");
  EXPECT_EQ(control.FFont.FSize, 20);
}

TEST_F(LuaUtilsTest, SetPropertyErrors) {
  TControl control;
  control.FAlign = TControl::alLeft;
  const struct {
    const char* Path;
    const char* Value;
    const char* Message;
  } cases[] = {
      {"Nope", "1", "Can't find property 'Nope'"},
      {"Font.Nope", "1", "Can't find property 'Nope'"},
      {"Align", "'ALTOP'", "Set poperty error: Unknown ALTOP ( alNone alTop alBottom alLeft alClient )"},
      {"Anchors", "'[akLeft,akDown]'", "Set poperty error: Invalid property element: akDown"},
      {"Letter", "1", "Unsupported property kind 2"},
      {"Font.Color", "'pink'", "'pink' is not a valid integer value"},
  };
  for (const auto& c : cases) EXPECT_EQ(SetError(control, c.Path, c.Value), c.Message) << c.Path;
  EXPECT_EQ(control.FAlign, TControl::alLeft);

  const struct {
    const char* Path;
    const char* Value;
    const char* Tail;
  } argumentErrors[] = {
      {"Font.Size", "true", "(number expected, got boolean)"},
      {"Font.Size", "1.5", "(number has no integer representation)"},
      {"Ratio", "{}", "(number expected, got table)"},
      {"Caption", "{}", "(string expected, got table)"},
      {"Align", "false", "(number expected, got boolean)"},
  };
  for (const auto& c : argumentErrors) {
    const std::string message = SetError(control, c.Path, c.Value);
    EXPECT_NE(message.find("bad argument #"), std::string::npos) << message;
    EXPECT_EQ(message.substr(message.size() - std::string(c.Tail).size()), c.Tail) << message;
  }
}

#include "LuaUtilsTest.moc"
