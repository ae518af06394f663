// The default avatar source of a block: a Lua table text that the diagram editor runs to
// draw the block, place its pins and answer drag requests. Texts that come from block
// files (pin names, tags, classes, signals, default values, the theme) are written as
// quoted Lua strings, so that no file can turn them into code. The configuration's
// snippets are Lua source by design and are placed as they are.

#include "Blocks/Block.h"

#include "Core/Format.h"
#include "Core/Generator.h"
#include "Core/LuaText.h"
#include "Pins/Pin.h"
#include "Pins/PinPool.h"

#include <cstdio>

namespace {

// Returns the text with its quotes included, so callers add only the key and the comma. Text from
// a block file has to pass through here before it reaches the generator.
std::string Quote(const std::string& text) { return LuaQuoteString(text); }

// Writes one Lua table entry per pin. The key is written out and counts from 1, while GetPin
// counts from 0, so pool pin 0 becomes [1]. A null pin is skipped without renumbering the pins
// after it, and a null pool writes nothing, which leaves the caller's list empty.
void WritePins(TGenerator& g, TPinPool* pool, bool withDefault) {
  const int count = pool ? pool->Count() : 0;
  for (int k = 1; k <= count; ++k) {
    const TPin* pin = pool->GetPin(k - 1);
    if (!pin) continue;
    const TPin::TAppearance& a = pin->Appearance();
    g.Printf("  [%d] = {", k);
    g.Line("    uuid = " + Quote(UUIDToString(pin->GetUUID())) + ",");
    g.Line("    name = " + Quote(pin->GetName()) + ",");
    // Appearance values that are unset are left out instead of written as a number, so the Lua
    // side reads nil for them.
    if (a.Length != TPin::TAppearance::Unset) g.Printf("    len = %d,", a.Length);
    if (!a.Direction.IsUnset()) g.Printf("    dir = %d,", a.Direction.GetDegrees());
    // A position needs both coordinates; if just one is set, no pos is written.
    if (a.X != TPin::TAppearance::Unset && a.Y != TPin::TAppearance::Unset) g.Printf("    pos = {%d, %d},", a.X, a.Y);
    if (!a.Tag.empty()) g.Line("    tag = " + Quote(a.Tag) + ",");
    if (a.Fan != TPin::TAppearance::Unset) g.Printf("    fan = %d,", a.Fan);
    if (!a.Class.empty()) g.Line("    class = " + Quote(a.Class) + ",");
    const std::string& signal = pin->GetSignal(TPin::SlotSignal);
    if (!signal.empty()) g.Line("    signal = " + Quote(signal) + ",");
    if (withDefault) {
      const std::string& value = pin->GetSignal(TPin::SlotDefault);
      if (!value.empty()) g.Line("    default = " + Quote(value) + ",");
    }
    g.Printf("    typeRestrains = %u,", pin->TypeRestraints().GetWord());
    g.Line("  },");
  }
}

// An empty theme becomes the Lua value false, not an empty string.
std::string ThemeLine(const std::string& theme) {
  if (theme.empty()) return "  self.avatarBase.setTheme(false)";
  return "  self.avatarBase.setTheme(" + Quote(theme) + ")";
}

// Writes a complete table field, including the comma after its end, so the text fits only inside a
// table constructor. In the Lua code calcPinsXY has to run before the loops, because they read x1
// and y1 of each pin and add the corner of the block. With the block at 100, 50 and a pin at x1 =
// -20, y1 = 10, the pin is reported at 80, 60.
void WritePinInfos(TGenerator& g, const std::string& theme) {
  g.Line("onGetPinInfos = function(self)");
  g.Line("  avatar.find(self.uuid)");
  g.Line("  local x, y, w, h = avatar.getRect()");
  g.Line(ThemeLine(theme));
  g.Line("  self.avatarBase.calcPinsXY(w, h, self.inputs, self.outputs)");
  g.Line("  for i = 1, #self.inputs do");
  g.Line("    local input = self.inputs[i]");
  g.Line("    input.x, input.y = x + input.x1, y + input.y1");
  g.Line("  end");
  g.Line("  for i = 1, #self.outputs do");
  g.Line("    local output = self.outputs[i]");
  g.Line("    output.x, output.y = x + output.x1, y + output.y1");
  g.Line("  end");
  g.Line("  return {inputs = self.inputs, outputs = self.outputs}");
  g.Line("end,");
}

// The drawing lines of one shape, in the order WriteShape emits them. They use w, h, px and py,
// which are locals of the generated onDraw, so they work nowhere else. Frame is indented deeper
// because it lands inside the isSelected test.
struct TShapeLines {
  const char* Frame;
  const char* Fill;
  const char* Outline;
  const char* Extra1;
  const char* Extra2;
};

// Shared by shapes 11 to 14, which differ only in their extra lines.
const char* const RoundFrame = "    draw.roundBox(-5, -5, w + 11, h + 11, h)";
const char* const RoundFill = "  draw.roundBox(0, 0, w, h, h, 3)";
const char* const RoundOutline = "  draw.roundRect(0, 0, w, h, h)";

// The lines of the shapes 0 to 14; a null frame writes nothing for the shape.
const TShapeLines Shapes[15] = {
    {"    draw.box(-5, -5, w + 11, h + 11)", "  draw.gradientBox(0, 0, w, h, 3)", "  draw.rect(0, 0, w, h)", nullptr,
     nullptr},
    {"    draw.roundBox(-5, -5, w + 11, h + 11)", "  draw.roundBox(0, 0, w, h, h, 3)", "  draw.roundRect(0, 0, w, h, h)",
     nullptr, nullptr},
    {"    draw.roundBox(-5, -5, w + 11, h + 11, h / 3)", "  draw.roundBox(0, 0, w, h, h / 3, 3)",
     "  draw.roundRect(0, 0, w, h, h / 3)", nullptr, nullptr},
    {"    draw.polygon(-5, -8, w + 12, h / 2, -5, h + 8)", "  draw.polygon(0, 0, w, h / 2, 0, h, 3)",
     "  draw.line(0, 0, w, h / 2, 0, h, 0, 0)", nullptr, nullptr},
    {"    draw.box(-5, -5, w + 11, h + 11)", "  draw.box(0, 0, w, h, 3)", nullptr, nullptr, nullptr},
    {"    draw.pie(-5, -5, w + 11, h + 11)", "  draw.pie(0, 0, w, h, 3)", "  draw.arc(0, 0, w, h)", nullptr, nullptr},
    {"    draw.polygon(-5, -5, w + 10, w / 6, w + 10, h - w / 6, 0, h + 5, 3)",
     "  draw.polygon(0, 0, w, w / 6, w, h - w / 6, 0, h, 3)", "  draw.line(0, 0, w, w / 6, w, h - w / 6, 0, h, 0, 0)",
     nullptr, nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
    {"    draw.roundBox(-5, -5, w + 11, h + 11, h / 3)", "  draw.roundBox(0, 0, w, h, h / 3, 3)",
     "  draw.roundRect(0, 0, w, h, h / 3)", nullptr, nullptr},
    {RoundFrame, RoundFill, RoundOutline, "  draw.roundBox(5, 5, w - 10, h - 10, h - 10)", nullptr},
    {RoundFrame, RoundFill, RoundOutline, "  draw.line(px(16), py(16), px(84) + 1, py(84) + 1)",
     "  draw.line(px(84), py(16), px(16) + 1, py(84) + 1)"},
    {RoundFrame, RoundFill, RoundOutline, "  draw.roundRect(5, 5, w - 10, h - 10, h - 10)", nullptr},
    {RoundFrame, RoundFill, RoundOutline, nullptr, nullptr},
};

// Needs FillDefaults to have run: the colour sources are pasted between the brackets of setColorA,
// and an empty one would leave a call without arguments. Shape 15 has no row in Shapes and must be
// handled before the table is indexed with 0 to 14.
void WriteShape(TGenerator& g, const TBlock::TDefaultAvatarConfig& config) {
  const int shape = config.Shape();
  if (shape == 15) {
    // A custom highlight replaces the whole block below, including the switch to black, so it also
    // decides the colour DrawSymbol starts with.
    if (!config.DrawSymbolHighlight.empty()) {
      g.Line(config.DrawSymbolHighlight);
    } else {
      g.Line("  if avatar.isSelected() then");
      g.Line("    draw.setColorA(" + config.SelectColorSource + ")");
      g.Line("    draw.box(-5, -5, w + 11, h + 11)");
      g.Line("  end");
      // Without this a selected block's symbol would start in the selection colour.
      g.Line("  draw.setColorA(0.0, 0.0, 0.0)");
    }
    if (!config.DrawSymbol.empty()) g.Line(config.DrawSymbol);
    return;
  }
  const TShapeLines& lines = Shapes[shape];
  // Shapes 7 to 9 end here, so they get no selection highlight either.
  if (!lines.Frame) return;
  g.Line("  if avatar.isSelected() then");
  g.Line("    draw.setColorA(" + config.SelectColorSource + ")");
  g.Line(lines.Frame);
  g.Line("  end");
  g.Line("  draw.setColorA(" + config.FillColorSource + ")");
  g.Line("  draw.setColorB(0.8, 0.8, 0.8)");
  g.Line(lines.Fill);
  // Shape 4 has a fill but no outline, so its line colour is never written.
  if (lines.Outline) {
    g.Line("  draw.setColorA(" + config.LineColorSource + ")");
    g.Line(lines.Outline);
  }
  // The extras set no colour of their own. Shapes 11 to 13, which have them, also have an outline,
  // so the extras are drawn in the line colour set just above.
  if (lines.Extra1) g.Line(lines.Extra1);
  if (lines.Extra2) g.Line(lines.Extra2);
}

// Serves both pin lists by splicing names: list "inputs" gives self.inputs[i], and kind "Input"
// gives drawInputPin, drawInputPinName and drawInputPinSignal. A replacement snippet takes the
// place of the entire loop, so the name and signal switches and both colours then have no effect.
void WritePinLoop(TGenerator& g, const std::string& replacement, const char* list, const char* kind, bool withNames,
                  bool withSignals, const std::string& nameColor, const std::string& signalColor) {
  if (!replacement.empty()) {
    g.Line(replacement);
  } else {
    const std::string item = std::string("self.") + list + "[i]";
    g.Line(std::string("  for i = 1, #self.") + list + " do");
    // Set on every pass, because the name and signal colours of the previous pin would otherwise
    // carry over.
    g.Line("    draw.setColorA(0, 0, 0)");
    g.Line(std::string("    self.avatarBase.draw") + kind + "Pin(" + item + ")");
    if (withNames) {
      g.Line("    draw.setColorA(" + nameColor + ")");
      g.Line(std::string("    self.avatarBase.draw") + kind + "PinName(" + item + ")");
    }
    if (withSignals) {
      g.Line("    draw.setColorA(" + signalColor + ")");
      g.Line(std::string("    self.avatarBase.draw") + kind + "PinSignal(" + item + ")");
    }
    g.Line("  end");
  }
  g.NewLine();
}

}  // namespace

// Fills only what is still empty or -1, so values set by the caller win and a second call changes
// nothing. The sources are Lua argument text: either an expression on defaults or a plain list of
// three numbers.
void TBlock::TDefaultAvatarConfig::FillDefaults() {
  // Shape 4 has no outline, so its fill takes the line colour by default.
  const bool box = Shape() == 4;
  if (FillColorSource.empty()) FillColorSource = box ? "defaults.line.color" : "defaults.fill.color";
  if (LineColorSource.empty()) LineColorSource = "defaults.line.color";
  if (PinNameColorSource.empty()) PinNameColorSource = "defaults.pin.name.color";
  if (PinSignalColorSource.empty()) PinSignalColorSource = "defaults.pin.signal.color";
  if (SelectColorSource.empty()) SelectColorSource = "0.8, 0.8, 1.0";
  if (DragInfo == -1) DragInfo = box ? 0x92 : 0x1FF;
}

// Builds the table in order: pin data, onDraw, onGetPinInfos, onGetDragInfo. The name, theme, step
// rate and disabled state are written as fixed values, so a change to them shows only after the
// text is generated again. The caller's config is modified, since the defaults are filled into it.
std::string TBlock::GenerateAvatarSource(TDefaultAvatarConfig& config, const std::string& name, TInputPinPool* inputs,
                                         TOutputPinPool* outputs, const TUUID& uuid) {
  TGenerator g;
  g.OpenBrace();
  g.Line("avatarBase = require 'avatarBase',");
  g.Line("uuid = " + Quote(UUIDToString(uuid)) + ",");
  g.Line("name = " + Quote(name) + ",");
  g.Line(std::string("disabled = ") + (IsDisabled() ? "true" : "false") + ",");
  g.NewLine();
  g.Line("inputs = {");
  WritePins(g, static_cast<TPinPool*>(inputs), true);
  g.Line("},");
  g.NewLine();
  g.Line("outputs = {");
  WritePins(g, static_cast<TPinPool*>(outputs), false);
  g.Line("},");
  g.NewLine();

  g.Line("onDraw = function(self)");
  g.Line("  local token = require 'token'");
  g.Line("  local base64 = require 'base64'");
  g.Line("  local messagePack = require 'messagePack'");
  g.Line("  avatar.find(self.uuid)");
  g.Line("  local x, y, w, h = avatar.getRect()");
  // Placed after getRect and before the first use of the rectangle, so that a snippet changing x,
  // y, w or h affects the origin, the pins and the shape.
  if (!config.RectRestrains.empty()) g.Line(config.RectRestrains);
  g.Line("  draw.setOrgin(x, y)");
  g.Line(ThemeLine(GetTheme()));
  g.Line("  self.avatarBase.calcPinsXY(w, h, self.inputs, self.outputs)");
  // Must precede the shape and pin lines, because default colour sources such as
  // defaults.fill.color read this variable when the text runs.
  g.Line("  defaults = self.avatarBase.defaults()");
  g.NewLine();
  // Turns a percentage into a position in the block: with w = 50, px(16) is 8.
  g.Line("  local function px(p)");
  g.Line("    return p / 100.0 * w");
  g.Line("  end");
  g.Line("  local function py(p)");
  g.Line("    return p / 100.0 * h");
  g.Line("  end");

  // Has to come before WriteShape; the pin loops and the drag info below read the filled values
  // too.
  config.FillDefaults();
  WriteShape(g, config);

  const int divider = StepRate().GetRequested();
  if (divider > 1) g.Line("  draw.text(0, 0, w, h, '" + TStepRate::DividerText(divider) + "', 7)");
  g.Line("  draw.text(0, h, w, h, self.name, 1)");
  if (!config.CenterTextSource.empty()) {
    const int shape = config.Shape();
    // The centre text gets 70 percent of the width in shapes 3 and 5, for example 70 of 100. Shape
    // 3 narrows to a point on the right.
    const char* width = shape == 3 || shape == 5 ? "w * 0.7" : "w";
    g.Line(std::string("  draw.text(0, 0, ") + width + ", h, " + config.CenterTextSource + ", 4, true)");
  }
  if (!config.CenterDrawSource.empty()) g.Line(config.CenterDrawSource);

  // The cut state is asked in Lua at each draw, unlike the disabled state below, which is decided
  // here in C++. Both hatchings come before the pins and return to the solid style, so the pins
  // are drawn over them and unhatched.
  g.Line("  if avatar.isScheduledToCut() then");
  g.Line("    draw.setFillStyle('upDiagonal')");
  g.Line("    draw.setColorA(1.0, 0.4, 0.4)");
  g.Line("    draw.setColorB(0.0, 1.0, 0.0)");
  g.Line("    draw.box(-5, -5, w + 11, h + 11)");
  g.Line("    draw.setFillStyle('solid')");
  g.Line("  end");
  g.NewLine();
  if (IsDisabled()) {
    g.Line("  draw.setFillStyle('downDiagonal')");
    g.Line("  draw.setColorA(0.5, 0.5, 0.5)");
    g.Line("  draw.setColorB(0.0, 1.0, 0.0)");
    g.Line("  draw.box(-5, -5, w + 11, h + 11)");
    g.Line("  draw.setFillStyle('solid')");
    g.NewLine();
  }
  // The flags in Type switch things off, so a Type without them shows names and signals.
  WritePinLoop(g, config.InputPinsSource, "inputs", "Input", !(config.Type & TDefaultAvatarConfig::NoInputPinNames),
               !(config.Type & TDefaultAvatarConfig::NoInputPinSignals), config.PinNameColorSource,
               config.PinSignalColorSource);
  WritePinLoop(g, config.OutputPinsSource, "outputs", "Output",
               !(config.Type & TDefaultAvatarConfig::NoOutputPinNames),
               !(config.Type & TDefaultAvatarConfig::NoOutputPinSignals), config.PinNameColorSource,
               config.PinSignalColorSource);
  g.Line("end,");
  g.NewLine();

  WritePinInfos(g, GetTheme());
  g.NewLine();

  char dragInfo[32];
  // Pads to at least three hex digits: 0x92 gives 092 and 0x1FF stays 1FF.
  std::snprintf(dragInfo, sizeof dragInfo, "%03X", static_cast<unsigned>(config.DragInfo));
  g.Line("onGetDragInfo = function(self)");
  g.Line(std::string("  return 0x") + dragInfo + ", true");
  g.Line("end");
  g.Line("");
  g.CloseTable();
  return g.Text();
}

std::string TBlock::GetDefaultAvatar(TDefaultAvatarConfig& config) {
  return GenerateAvatarSource(config, GetName(), FInputs.get(), FOutputs.get(), GetUUID());
}

// Returns just the onGetPinInfos field, with its trailing comma, and ignores the config.
std::string TBlock::GetDefaultPinInfos(const TDefaultAvatarConfig&) {
  TGenerator g;
  WritePinInfos(g, GetTheme());
  return g.Text() + "\n";
}
