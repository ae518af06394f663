// The default avatar source: the whole text for a block without pins, the lines that
// each configuration changes, the pin entries, and quoting of texts from block files.
#include "Blocks/Block.h"
#include "Core/UUID.h"
#include "Pins/Pin.h"
#include "Pins/PinPool.h"

#include "Lua/Lua.h"
#include "Lua/LuaLibs/LuaLibDraw.h"
#include "TestKinds.h"
#include "common/TestSupport.h"

#include <QImage>
#include <QPainter>

#include <lua.hpp>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

using ::testing::HasSubstr;
using ::testing::Not;

namespace {

// The expected text for a block with no pins under the default configuration, compared in full, so
// indentation and blank lines count too, including the two spaces on the otherwise empty line
// before the closing brace. Only the UUID varies from run to run: @UUID@ marks its place and is
// replaced before the comparison.
const char* const PlainAvatar = R"({
  avatarBase = require 'avatarBase',
  uuid = '@UUID@',
  name = 'k1',
  disabled = false,

  inputs = {
  },

  outputs = {
  },

  onDraw = function(self)
    local token = require 'token'
    local base64 = require 'base64'
    local messagePack = require 'messagePack'
    avatar.find(self.uuid)
    local x, y, w, h = avatar.getRect()
    draw.setOrgin(x, y)
    self.avatarBase.setTheme(false)
    self.avatarBase.calcPinsXY(w, h, self.inputs, self.outputs)
    defaults = self.avatarBase.defaults()

    local function px(p)
      return p / 100.0 * w
    end
    local function py(p)
      return p / 100.0 * h
    end
    if avatar.isSelected() then
      draw.setColorA(0.8, 0.8, 1.0)
      draw.box(-5, -5, w + 11, h + 11)
    end
    draw.setColorA(defaults.fill.color)
    draw.setColorB(0.8, 0.8, 0.8)
    draw.gradientBox(0, 0, w, h, 3)
    draw.setColorA(defaults.line.color)
    draw.rect(0, 0, w, h)
    draw.text(0, h, w, h, self.name, 1)
    if avatar.isScheduledToCut() then
      draw.setFillStyle('upDiagonal')
      draw.setColorA(1.0, 0.4, 0.4)
      draw.setColorB(0.0, 1.0, 0.0)
      draw.box(-5, -5, w + 11, h + 11)
      draw.setFillStyle('solid')
    end

    for i = 1, #self.inputs do
      draw.setColorA(0, 0, 0)
      self.avatarBase.drawInputPin(self.inputs[i])
      draw.setColorA(defaults.pin.name.color)
      self.avatarBase.drawInputPinName(self.inputs[i])
      draw.setColorA(defaults.pin.signal.color)
      self.avatarBase.drawInputPinSignal(self.inputs[i])
    end

    for i = 1, #self.outputs do
      draw.setColorA(0, 0, 0)
      self.avatarBase.drawOutputPin(self.outputs[i])
      draw.setColorA(defaults.pin.name.color)
      self.avatarBase.drawOutputPinName(self.outputs[i])
      draw.setColorA(defaults.pin.signal.color)
      self.avatarBase.drawOutputPinSignal(self.outputs[i])
    end

  end,

  onGetPinInfos = function(self)
    avatar.find(self.uuid)
    local x, y, w, h = avatar.getRect()
    self.avatarBase.setTheme(false)
    self.avatarBase.calcPinsXY(w, h, self.inputs, self.outputs)
    for i = 1, #self.inputs do
      local input = self.inputs[i]
      input.x, input.y = x + input.x1, y + input.y1
    end
    for i = 1, #self.outputs do
      local output = self.outputs[i]
      output.x, output.y = x + output.x1, y + output.y1
    end
    return {inputs = self.inputs, outputs = self.outputs}
  end,

  onGetDragInfo = function(self)
    return 0x1FF, true
  end
  
})";

// Replaces each occurrence of from. The search resumes behind the inserted text, so a replacement
// that contains from is not matched again: "aa" with "a" to "ab" gives "abab". An empty from would
// match at every step and never end.
std::string Replace(std::string text, const std::string& from, const std::string& to) {
  for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
    text.replace(at, from.size(), to);
  return text;
}

// True when the text is a Lua expression that compiles.
bool Compiles(const std::string& text) {
  // The state gets no libraries because the text is only parsed here, never run; a name such as
  // require need not exist.
  lua_State* L = luaL_newstate();
  // A bare table constructor is not a Lua statement, so "return " turns the expression into a
  // complete chunk.
  const std::string chunk = "return " + text;
  const bool ok = luaL_loadbuffer(L, chunk.data(), chunk.size(), "avatar") == LUA_OK;
  // Closing the state also releases what the load left on the stack, be it the function or the
  // error message.
  lua_close(L);
  return ok;
}

// Each test gets its own fixture object and so a new block "k1" without pins. Settings made by one
// test cannot show up in the text another one generates.
class DefaultAvatar : public ::testing::Test {
protected:
  // Fields a caller leaves out of a designated initializer keep the defaults of the configuration,
  // so a test names only what it changes.
  std::string Generate(TBlock::TDefaultAvatarConfig config = {}) { return Block.GetDefaultAvatar(config); }
  TTestBlock Block{"LuaEditor", "k1"};
};

TEST_F(DefaultAvatar, ABlockWithoutPinsGetsTheWholePlainText) {
  const std::string text = Generate();
  EXPECT_EQ(text, Replace(PlainAvatar, "@UUID@", UUIDToString(Block.GetUUID())));
  EXPECT_TRUE(Compiles(text));
  // The block was given no avatar source of its own, and its avatar source is then this same
  // default text.
  EXPECT_EQ(Block.GetAvatarSource(), text);
}

// Each case generates the text from one configuration on the same unchanged block and looks for
// fragments, so the cases do not depend on each other or on their order.
TEST_F(DefaultAvatar, ConfigurationsChangeTheirLines) {
  struct TCase {
    const char* What;
    // The shape is the low hexadecimal digit of Type, and higher bits are switches: 0x13 is 0x10 +
    // 3, shape 3 with the input pin names turned off. The source fields hold Lua code, not plain
    // text, which is why the centre text carries its own quotes in "'k'". Their lines come in with
    // two spaces of indentation and appear with four, inside onDraw.
    TBlock::TDefaultAvatarConfig Config;
    // A fragment that spans several lines also fixes their order and that nothing stands between
    // them, as with the two crossing lines that must directly follow the round box of shape 12.
    std::vector<std::string> Present;
    // Fragments that must be gone, so that a shape replaces the plain lines instead of adding to
    // them. Shape 9 for example keeps the name below the block but loses the selection frame and
    // the fill.
    std::vector<std::string> Absent;
  } cases[] = {
      {"shape 4 fills with the line colour and drags less",
       {.Type = 4},
       {"    draw.setColorA(defaults.line.color)\n    draw.setColorB(0.8, 0.8, 0.8)\n    draw.box(0, 0, w, h, 3)\n",
        "return 0x092, true"},
       {"draw.rect(", "draw.setColorA(defaults.fill.color)"}},
      {"type 0x13 is shape 3 without input pin names",
       {.Type = 0x13},
       {"    draw.line(0, 0, w, h / 2, 0, h, 0, 0)", "self.avatarBase.drawInputPinSignal(",
        "self.avatarBase.drawOutputPinName(", "self.avatarBase.drawOutputPinSignal("},
       {"self.avatarBase.drawInputPinName("}},
      {"shape 9 writes no shape lines",
       {.Type = 9},
       {"    draw.text(0, h, w, h, self.name, 1)"},
       {"avatar.isSelected()", "draw.setColorB(0.8, 0.8, 0.8)"}},
      {"shape 12 crosses the round box",
       {.Type = 12},
       {"    draw.roundRect(0, 0, w, h, h)\n    draw.line(px(16), py(16), px(84) + 1, py(84) + 1)\n"
        "    draw.line(px(84), py(16), px(16) + 1, py(84) + 1)\n"},
       {}},
      {"shape 15 draws its own symbol",
       {.Type = 15, .DrawSymbol = "  draw.circle(0, 0, w)"},
       {"      draw.box(-5, -5, w + 11, h + 11)\n    end\n    draw.setColorA(0.0, 0.0, 0.0)\n    draw.circle(0, 0, w)"},
       {"draw.setColorB(0.8, 0.8, 0.8)"}},
      {"centre text is narrower on shape 5",
       {.Type = 5, .CenterTextSource = "'k'", .CenterDrawSource = "  draw.dot()", .DragInfo = 0x1234},
       {"    draw.text(0, 0, w * 0.7, h, 'k', 4, true)\n    draw.dot()\n", "return 0x1234, true"},
       {}},
      {"pin loops are replaced",
       {.InputPinsSource = "  -- inputs", .OutputPinsSource = "  -- outputs"},
       {"    -- inputs\n\n    -- outputs\n\n  end,"},
       {"drawInputPin(", "drawOutputPin("}},
  };
  for (TCase& c : cases) {
    const std::string text = Generate(c.Config);
    for (const std::string& line : c.Present) EXPECT_THAT(text, HasSubstr(line)) << c.What;
    for (const std::string& line : c.Absent) EXPECT_THAT(text, Not(HasSubstr(line))) << c.What;
  }
}

TEST_F(DefaultAvatar, RateDisabledStateAndThemeShowInTheText) {
  Block.StepRate().SetRequested(1);
  // A rate of 1 is not worth a label. The fragment is the end of the label's draw call, whose last
  // argument 7 no other draw.text of the plain text uses, so its absence proves that no label was
  // written.
  EXPECT_THAT(Generate(), Not(HasSubstr("', 7)")));
  Block.StepRate().SetRequested(3);
  Block.SetDisabled(true);
  Block.SetTheme("dark");
  const std::string text = Generate();
  EXPECT_THAT(text, HasSubstr("    draw.text(0, 0, w, h, '/3', 7)\n"));
  // Disabling shows twice: as the field here and as the hatch drawn over the block, checked next.
  EXPECT_THAT(text, HasSubstr("  disabled = true,"));
  EXPECT_THAT(text, HasSubstr("    draw.setFillStyle('downDiagonal')\n    draw.setColorA(0.5, 0.5, 0.5)\n"));
  EXPECT_THAT(text, HasSubstr("    self.avatarBase.setTheme('dark')"));
  // The pin information is generated by a separate method, so the theme has to be checked there as
  // well. Its call stands two spaces in, against four inside onDraw.
  EXPECT_THAT(Block.GetDefaultPinInfos({}), HasSubstr("  self.avatarBase.setTheme('dark')\n"));
}

TEST_F(DefaultAvatar, PinEntriesListOnlyWhatIsSet) {
  // The pin is still read through this pointer after Add, for its UUID, so the block must hold
  // this very object and not a copy.
  auto* in = new TInputPin("u", "w1");
  // The constructor's second argument gives the signal 'w1'; this call fills the separate default
  // slot, which becomes the entry's default = '0'.
  in->SetSignal("0", TPin::SlotDefault);
  in->Appearance().X = 4;  // y unset: no position
  in->Appearance().Length = 12;
  in->Appearance().Direction.SetDegrees(90);
  Block.Inputs().Add(in);
  auto* out = new TOutputPin("y");
  out->Appearance().X = 1;
  out->Appearance().Y = 2;
  out->Appearance().Fan = 1;
  out->SetSignal("d", TPin::SlotDefault);
  Block.Outputs().Add(out);
  const std::string text = Generate();
  // The fragment runs unbroken from the opening of the list to its end, so an extra line, a
  // missing one or another order fails. With only X set there must be no pos line.
  const std::string inputs = "  inputs = {\n    [1] = {\n      uuid = '" + UUIDToString(in->GetUUID()) +
                             "',\n      name = 'u',\n      len = 12,\n      dir = 90,\n      signal = 'w1',\n"
                             "      default = '0',\n      typeRestrains = 8,\n    },\n  },\n";
  EXPECT_THAT(text, HasSubstr(inputs));
  // With both coordinates set, pos appears as {1, 2}. The text given to the output's default slot
  // leaves no line in its entry, unlike the input's.
  const std::string outputs = "  outputs = {\n    [1] = {\n      uuid = '" + UUIDToString(out->GetUUID()) +
                              "',\n      name = 'y',\n      pos = {1, 2},\n      fan = 1,\n      typeRestrains = 8,\n"
                              "    },\n  },\n";
  EXPECT_THAT(text, HasSubstr(outputs));
}

// Texts read from block files are quoted, so a quote in a tag cannot break out of its
// string and become code.
TEST_F(DefaultAvatar, TextsFromBlockFilesAreQuotedAndCannotBecomeCode) {
  auto* in = new TInputPin("u");
  // Put between quotes unescaped, this would still compile: the string 'x', a call of os.exit and
  // an empty string. Compiling alone therefore does not prove the quoting, and the values are read
  // back below.
  in->Appearance().Tag = "x', os.exit(), '";
  // A raw line break inside a quoted Lua string is a syntax error, so it has to be written as an
  // escape.
  in->Appearance().Class = "a\nb";
  in->SetSignal("it's", TPin::SlotDefault);
  Block.Inputs().Add(in);
  Block.SetTheme("t'heme");
  const std::string text = Generate();
  ASSERT_TRUE(Compiles(text)) << text;
  lua_State* L = luaL_newstate();
  const std::string chunk = "return " + text;
  // Leaves the compiled chunk on the stack, where lua_setglobal takes it off and names it loaded
  // for the script that follows.
  ASSERT_EQ(luaL_loadbuffer(L, chunk.data(), chunk.size(), "avatar"), LUA_OK);
  lua_setglobal(L, "loaded");
  // The table constructor calls require first; give it one that returns a marker.
  luaL_dostring(L, "function require() return {} end avatar = loaded()");
  lua_getglobal(L, "avatar");
  // Had the constructor raised an error, the global avatar would be nil and this check would stop
  // the test before its fields are read.
  ASSERT_TRUE(lua_istable(L, -1));
  // The three results end up on top of the stack in order, so the tag is at -3, the class at -2
  // and the default at -1; the avatar table stays below them.
  luaL_dostring(L, "return avatar.inputs[1].tag, avatar.inputs[1].class, avatar.inputs[1].default");
  EXPECT_STREQ(lua_tostring(L, -3), "x', os.exit(), '");
  EXPECT_STREQ(lua_tostring(L, -2), "a\nb");
  EXPECT_STREQ(lua_tostring(L, -1), "it's");
  lua_close(L);
}

// The generated text runs with the program's avatarBase module and stand-ins for the
// diagram editor's avatar and draw libraries.
TEST_F(DefaultAvatar, TheTextRunsWithTheAvatarBaseModule) {
  Block.Inputs().Add(new TInputPin("u", "w1"));
  Block.Inputs().Add(new TInputPin("v"));
  Block.Outputs().Add(new TOutputPin("y", "w2"));
  Block.SetTheme("dark");
  // The centre text is a Lua expression evaluated while drawing, so self.name shows the name held
  // by the loaded table.
  const std::string text = Generate({.Type = 12, .CenterTextSource = "self.name"});
  const std::string module = TestDataPath(QStringLiteral("../../resources/Lua/avatarBase.lua")).toStdString();
  lua_State* L = luaL_newstate();
  luaL_openlibs(L);
  lua_pushlstring(L, text.data(), text.size());
  lua_setglobal(L, "source");
  lua_pushstring(L, module.c_str());
  lua_setglobal(L, "modulePath");
  // The module's compiled chunk serves as its own loader and runs when the text first requires it.
  // Any name looked up in draw yields a function that records the call, so no draw function has to
  // be listed. The drawing must come before the return, since onDraw sets the global defaults
  // whose fill colour is returned last.
  const char* script = R"(
    package.preload.avatarBase = assert(loadfile(modulePath))
    for _, name in ipairs({'token', 'base64', 'messagePack'}) do package.preload[name] = function() return {} end end
    calls = {}
    avatar = {find = function() end, getRect = function() return 10, 20, 60, 40 end,
              isSelected = function() return true end, isScheduledToCut = function() return false end}
    draw = setmetatable({}, {__index = function(_, name)
      return function(...)
        for _, v in ipairs({...}) do assert(type(v) ~= 'nil') end
        calls[#calls + 1] = name
      end
    end})
    local a = assert(load('return ' .. source))()
    a:onDraw()
    local info = a:onGetPinInfos()
    local drag, flag = a:onGetDragInfo()
    return #calls, info.inputs[1].x, info.inputs[1].y, info.inputs[2].y, info.outputs[1].x, drag, flag,
           defaults.fill.color[1]
  )";
  ASSERT_EQ(luaL_dostring(L, script), LUA_OK) << lua_tostring(L, -1);
  // Eight values were returned, so the first, the number of draw calls, is at -8 and the last at
  // -1. The count is only a lower bound, to show that the drawing ran without fixing its details.
  EXPECT_GT(lua_tointeger(L, -8), 20);
  EXPECT_EQ(lua_tointeger(L, -7), 10);  // inputs on the left edge
  EXPECT_EQ(lua_tointeger(L, -6), 30);  // spread over the height: 20 + 40 / 4
  // The second of two inputs sits at three quarters of the height: 20 + 40 * 3 / 4.
  EXPECT_EQ(lua_tointeger(L, -5), 50);
  EXPECT_EQ(lua_tointeger(L, -4), 70);  // outputs on the right edge
  EXPECT_EQ(lua_tointeger(L, -3), 0x1FF);
  EXPECT_TRUE(lua_toboolean(L, -2));
  EXPECT_DOUBLE_EQ(lua_tonumber(L, -1), 0.25);  // the dark theme
  lua_close(L);
}

// Every shape of the default avatar, with pins, a rate divider, a centre text, the
// disabled hatch and the selection, draws through the real draw library: every draw call
// the generated text and avatarBase make exists, takes its arguments, and paints within
// the block and its labels.
TEST_F(DefaultAvatar, EveryShapeDrawsThroughTheDrawLibrary) {
  Block.Inputs().Add(new TInputPin("u", "w1"));
  Block.Inputs().Add(new TInputPin("v"));
  Block.Outputs().Add(new TOutputPin("y", "w2"));
  Block.StepRate().SetRequested(3);
  Block.SetDisabled(true);
  const std::string module = TestDataPath(QStringLiteral("../../resources/Lua/avatarBase.lua")).toStdString();
  // Covers all sixteen values of the shape digit without any switch bits. The drawing objects and
  // the Lua state are new for each shape, so nothing carries over from the one before.
  for (int type = 0; type < 16; ++type) {
    const std::string text = Generate({.Type = static_cast<std::int16_t>(type), .CenterTextSource = "self.name"});
    // Declared before the Lua state, which is given its address, so it is destroyed after that
    // state.
    TDraw draw;
    TLua lua("Avatar draw test", "", TLua::MaskRestricted);
    lua.SetSlot(TDraw::LuaSlot, &draw);
    lua.AddLibrary(new TLuaLibDraw, true);
    lua_State* L = lua.State();
    lua_pushlstring(L, text.data(), text.size());
    lua_setglobal(L, "source");
    lua_pushstring(L, module.c_str());
    lua_setglobal(L, "modulePath");
    QImage image(300, 200, QImage::Format_RGB32);
    // White is the background the ink search compares with, so anything drawn in pure white goes
    // unnoticed by it.
    image.fill(Qt::white);
    QPainter painter(&image);
    draw.SetCanvas(&painter);
    draw.SetOffset(50, 50);
    lua.RunScript(R"(
      package.preload.avatarBase = assert(loadfile(modulePath))
      for _, name in ipairs({'token', 'base64', 'messagePack'}) do package.preload[name] = function() return {} end end
      avatar = {find = function() return true end, getRect = function() return 10, 20, 60, 40 end,
                isSelected = function() return true end, isScheduledToCut = function() return true end}
      local a = assert(load('return ' .. source))()
      a:onDraw()
      return 0)",
                  1);
    // The canvas is detached before the painter ends, so draw keeps no pointer to a finished
    // painter; ending the painter completes the image before its pixels are read.
    draw.SetCanvas(nullptr);
    painter.end();
    // Starts as a null rectangle and grows to the bounding box of the pixels that are not white;
    // it stays empty if nothing was painted.
    QRect ink;
    for (int y = 0; y < image.height(); ++y)
      for (int x = 0; x < image.width(); ++x)
        if (image.pixel(x, y) != qRgb(255, 255, 255)) ink |= QRect(x, y, 1, 1);
    // The block at (60, 70) in the image, 60 x 40; frames reach 5 pixels out, pins and
    // their signals further left and right, the name one block height below.
    EXPECT_FALSE(ink.isEmpty()) << type;
    // The permitted area is 150 x 110 with its corner at (15, 45): 45 pixels to the left, right
    // and below the block and 25 above it.
    EXPECT_TRUE(QRect(60 - 45, 70 - 25, 60 + 90, 40 + 25 + 45).contains(ink)) << type << " " << ink.x() << ","
                                                                            << ink.y() << " " << ink.width() << "x"
                                                                            << ink.height();
    // The extent is in the script's coordinates, without the offset of 50, so the block's corner
    // counts as (10, 20) here and not as (60, 70).
    const TDrawExtent extent = draw.GetExtent();
    EXPECT_LE(extent.Right, 10 + 60 + 40) << type;
    EXPECT_GE(extent.Bottom, 20 + 40 + 40) << type;  // the name below the block
  }
}

}  // namespace

// Pin names inside small blocks: a name keeps to half the width, and on the middle line
// leaves the middle third (at least 24 pixels) to the symbol; longer names are shortened
// with an ellipsis, names without room for two characters and names of pins closer than
// a text line to the last named one are left out. No two names overlap.
TEST(DefaultAvatarPinNames, NamesThatDoNotFitAreShortenedOrLeftOut) {
  struct TCase {
    const char* Name;
    int W, H;
    std::vector<std::string> Inputs, Outputs;
    std::string Expected;  // "side:text:x:w" of every name drawn, in drawing order
  };
  // The widths follow from the room on each side. At width 60 on the middle line, 24 pixels stay
  // free and each side has 18: the left name box runs from 3 to 17, the right one from 43 to 57.
  // Away from the middle, half of 60 is 30 and the box is 26 wide. At width 30 only 3 pixels
  // remain per side, so no name is drawn.
  const TCase cases[] = {
      {"a wide block shows whole names", 120, 40, {"in"}, {"out"}, "L:in:3:36 R:out:81:36"},
      {"a small block: the middle third stays free", 60, 30, {"in"}, {"out"}, "L:in:3:14 R:o\xE2\x80\xA6:43:14"},
      {"names too long beside the symbol", 60, 30, {"enable"}, {"callback"}, "L:e\xE2\x80\xA6:3:14 R:c\xE2\x80\xA6:43:14"},
      {"too small for any name", 30, 30, {"in"}, {"out"}, ""},
      {"away from the middle: half the width", 60, 40, {"callback", "enable"}, {}, "L:cal\xE2\x80\xA6:3:26 L:ena\xE2\x80\xA6:3:26"},
      {"pins closer than a line", 80, 24, {"a", "b", "c"}, {}, "L:a:3:22 L:c:3:22"},
      {"the wizard's preview", 50, 48, {"u", "enable", "callback"}, {"y", "text"}, "L:u:3:21 L:ca\xE2\x80\xA6:3:21 R:y:26:21 R:te\xE2\x80\xA6:26:21"},
  };
  const std::string module = TestDataPath(QStringLiteral("../../resources/Lua/avatarBase.lua")).toStdString();
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    lua_State* L = luaL_newstate();
    luaL_openlibs(L);
    lua_pushstring(L, module.c_str());
    lua_setglobal(L, "modulePath");
    // Builds a list such as {{name = 'in'}} and leaves it on the stack for the lua_setglobal that
    // follows each call. Setting a field or an element pops the value, so the list is on top again
    // after each round; Lua indices start at 1, hence i + 1.
    auto pushList = [&](const std::vector<std::string>& names) {
      lua_newtable(L);
      for (size_t i = 0; i < names.size(); ++i) {
        lua_newtable(L);
        lua_pushstring(L, names[i].c_str());
        lua_setfield(L, -2, "name");
        lua_rawseti(L, -2, lua_Integer(i + 1));
      }
    };
    pushList(c.Inputs);
    lua_setglobal(L, "inputs");
    pushList(c.Outputs);
    lua_setglobal(L, "outputs");
    lua_pushinteger(L, c.W);
    lua_setglobal(L, "w");
    lua_pushinteger(L, c.H);
    lua_setglobal(L, "h");
    // calcPinsXY has to run first, because it places the pins whose names are then drawn. Here
    // draw offers nothing but text, so a name function that called another draw function would
    // fail the script. Alignment 3 marks a name on the left edge and any other value is recorded
    // as right.
    const char* script = R"(
      local ab = assert(loadfile(modulePath))()
      local drawn = {}
      draw = {text = function(x, y, bw, bh, text, align, clip)
        assert(clip == true and bw > 0, 'an edge name is clipped to its room')
        drawn[#drawn + 1] = (align == 3 and 'L' or 'R') .. ':' .. text .. ':' .. x .. ':' .. bw
      end}
      ab.calcPinsXY(w, h, inputs, outputs)
      for _, pin in ipairs(inputs) do ab.drawInputPinName(pin) end
      for _, pin in ipairs(outputs) do ab.drawOutputPinName(pin) end
      return table.concat(drawn, ' ')
    )";
    ASSERT_EQ(luaL_dostring(L, script), LUA_OK) << lua_tostring(L, -1);
    EXPECT_EQ(std::string(lua_tostring(L, -1)), c.Expected);
    lua_close(L);
  }
}
