#pragma once
// TColor: a colour in the encoding that stored files, scripts and the settings pages
// share: 32 bits with red in the lowest byte, then green, then blue (0x00BBGGRR).
// Values with 0xFF in the top byte name a system colour by its index (clWindow is
// 0xFF000005); clNone and clDefault are two marker values.
//
// One colour table for the whole program: the classic colour names (clRed, clWindow,
// ...), the named web colours (clWebSnow, clWebFloralWhite, ...), the text form of
// stored colours (a name, else "$" and eight upper-case hex digits) and its reader.
// Names are looked up without regard to case.
//
// TColor is an enumeration type of its own so that published properties of that type
// can be told apart from plain integers; it converts to int implicitly and is made
// from an integer with TColor(value).

#include <cstdint>
#include <string>
#include <string_view>

enum TColor : std::int32_t {};

inline constexpr TColor clBlack = TColor(0x000000);
inline constexpr TColor clMaroon = TColor(0x000080);
inline constexpr TColor clGreen = TColor(0x008000);
inline constexpr TColor clOlive = TColor(0x008080);
inline constexpr TColor clNavy = TColor(0x800000);
inline constexpr TColor clPurple = TColor(0x800080);
inline constexpr TColor clTeal = TColor(0x808000);
inline constexpr TColor clGray = TColor(0x808080);
inline constexpr TColor clSilver = TColor(0xC0C0C0);
inline constexpr TColor clRed = TColor(0x0000FF);
inline constexpr TColor clLime = TColor(0x00FF00);
inline constexpr TColor clYellow = TColor(0x00FFFF);
inline constexpr TColor clBlue = TColor(0xFF0000);
inline constexpr TColor clFuchsia = TColor(0xFF00FF);
inline constexpr TColor clAqua = TColor(0xFFFF00);
inline constexpr TColor clWhite = TColor(0xFFFFFF);
inline constexpr TColor clMoneyGreen = TColor(0xC0DCC0);
inline constexpr TColor clSkyBlue = TColor(0xF0CAA6);
inline constexpr TColor clCream = TColor(0xF0FBFF);
inline constexpr TColor clMedGray = TColor(0xA4A0A0);
inline constexpr TColor clNone = TColor(0x1FFFFFFF);
inline constexpr TColor clDefault = TColor(0x20000000);

// A system colour: 0xFF000000 + index.
constexpr TColor SystemColor(int index) { return TColor(std::int32_t(0xFF000000u | std::uint32_t(index))); }
inline constexpr TColor clScrollBar = SystemColor(0);
inline constexpr TColor clBackground = SystemColor(1);
inline constexpr TColor clActiveCaption = SystemColor(2);
inline constexpr TColor clInactiveCaption = SystemColor(3);
inline constexpr TColor clMenu = SystemColor(4);
inline constexpr TColor clWindow = SystemColor(5);
inline constexpr TColor clWindowFrame = SystemColor(6);
inline constexpr TColor clMenuText = SystemColor(7);
inline constexpr TColor clWindowText = SystemColor(8);
inline constexpr TColor clCaptionText = SystemColor(9);
inline constexpr TColor clActiveBorder = SystemColor(10);
inline constexpr TColor clInactiveBorder = SystemColor(11);
inline constexpr TColor clAppWorkSpace = SystemColor(12);
inline constexpr TColor clHighlight = SystemColor(13);
inline constexpr TColor clHighlightText = SystemColor(14);
inline constexpr TColor clBtnFace = SystemColor(15);
inline constexpr TColor clBtnShadow = SystemColor(16);
inline constexpr TColor clGrayText = SystemColor(17);
inline constexpr TColor clBtnText = SystemColor(18);
inline constexpr TColor clInactiveCaptionText = SystemColor(19);
inline constexpr TColor clBtnHighlight = SystemColor(20);
inline constexpr TColor cl3DDkShadow = SystemColor(21);
inline constexpr TColor cl3DLight = SystemColor(22);
inline constexpr TColor clInfoText = SystemColor(23);
inline constexpr TColor clInfoBk = SystemColor(24);
inline constexpr TColor clHotLight = SystemColor(26);
inline constexpr TColor clGradientActiveCaption = SystemColor(27);
inline constexpr TColor clGradientInactiveCaption = SystemColor(28);
inline constexpr TColor clMenuHighlight = SystemColor(29);
inline constexpr TColor clMenuBar = SystemColor(30);

// Builds the encoding from its three components (0..255 each).
constexpr TColor RGBToColor(int red, int green, int blue) {
  return TColor(std::int32_t((red & 0xFF) | ((green & 0xFF) << 8) | ((blue & 0xFF) << 16)));
}
constexpr int ColorRed(TColor c) { return int(c) & 0xFF; }
constexpr int ColorGreen(TColor c) { return (int(c) >> 8) & 0xFF; }
constexpr int ColorBlue(TColor c) { return (int(c) >> 16) & 0xFF; }
// Exchanges the lowest and the third byte: 0xRRGGBB as scripts write it <-> TColor.
constexpr TColor SwapRedBlue(std::int32_t v) {
  return TColor(std::int32_t((std::uint32_t(v) & 0xFF00FF00u) | ((std::uint32_t(v) & 0xFFu) << 16) |
                             ((std::uint32_t(v) >> 16) & 0xFFu)));
}

// The classic names: the 20 fixed colours, the system colours, clNone and clDefault
// (not the web colours). Case-insensitive.
bool IdentToColor(std::string_view name, TColor& color);
// The classic name of the value, if it has one.
bool ColorToIdent(TColor color, std::string& name);

// The stored text of a colour: its classic name, else "$" and eight upper-case hex
// digits of the 32 bits ("$00563412").
std::string ColorToString(TColor color);
// Reads a classic name or an integer text: decimal with an optional sign, or
// hexadecimal after "$" or "0x" (up to eight digits, so "$FF000005" is a system
// colour). False for anything else (web names included).
bool TryStringToColor(std::string_view text, TColor& color);
// As TryStringToColor; raises TError "'<text>' is not a valid integer value" for a
// text that is neither.
TColor StringToColor(std::string_view text);

// The named web colours ("clWebSnow", ...; the full name with its prefix), looked up
// without regard to case.
bool WebColorNameToColor(std::string_view name, TColor& color);
// Number of entries of the web table and their names and values, in table order.
int WebColorCount();
const char* WebColorName(int index);
TColor WebColorValue(int index);

// The red-green-blue value behind a colour: system colours through the program's
// light palette, clNone and clDefault as given (callers decide what they mean), every
// other value with its top byte cleared.
TColor ColorToRGB(TColor color);
