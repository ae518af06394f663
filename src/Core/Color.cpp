// The colour table: classic names, web names, the stored text form and its reader.

#include "Core/Color.h"

#include "Core/Error.h"

#include <cctype>
#include <cstdio>

namespace {

// Two constant tables of these name and value pairs answer the name and index lookups, by linear
// scans or direct indexing, and a third, bare palette turns system colours into displayable ones.
// Text is read by trying the classic names first and then an integer. Writing goes the other way,
// with hexadecimal as the fallback, so a written colour reads back as the same 32 bits. Web names
// have lookups of their own and take no part in that text form. Nothing here is modified after
// start-up, so calls need no particular order.
struct TNamedColor {
  const char* Name;
  // The byte order depends on the table: ClassicColors holds finished TColor bits, while WebColors
  // holds 0xRRGGBB, which has to pass through SwapRedBlue before it leaves as a TColor.
  std::int32_t Value;
};

// Classic names in the order a value is named by (the first entry with a value wins).
const TNamedColor ClassicColors[] = {
    {"clBlack", clBlack},
    {"clMaroon", clMaroon},
    {"clGreen", clGreen},
    {"clOlive", clOlive},
    {"clNavy", clNavy},
    {"clPurple", clPurple},
    {"clTeal", clTeal},
    {"clGray", clGray},
    {"clSilver", clSilver},
    {"clRed", clRed},
    {"clLime", clLime},
    {"clYellow", clYellow},
    {"clBlue", clBlue},
    {"clFuchsia", clFuchsia},
    {"clAqua", clAqua},
    {"clWhite", clWhite},
    {"clMoneyGreen", clMoneyGreen},
    {"clSkyBlue", clSkyBlue},
    {"clCream", clCream},
    {"clMedGray", clMedGray},
    {"clActiveBorder", clActiveBorder},
    {"clActiveCaption", clActiveCaption},
    {"clAppWorkSpace", clAppWorkSpace},
    {"clBackground", clBackground},
    {"clBtnFace", clBtnFace},
    {"clBtnHighlight", clBtnHighlight},
    {"clBtnShadow", clBtnShadow},
    {"clBtnText", clBtnText},
    {"clCaptionText", clCaptionText},
    {"clDefault", clDefault},
    {"clGradientActiveCaption", clGradientActiveCaption},
    {"clGradientInactiveCaption", clGradientInactiveCaption},
    {"clGrayText", clGrayText},
    {"clHighlight", clHighlight},
    {"clHighlightText", clHighlightText},
    {"clHotLight", clHotLight},
    {"clInactiveBorder", clInactiveBorder},
    {"clInactiveCaption", clInactiveCaption},
    {"clInactiveCaptionText", clInactiveCaptionText},
    {"clInfoBk", clInfoBk},
    {"clInfoText", clInfoText},
    {"clMenu", clMenu},
    {"clMenuBar", clMenuBar},
    {"clMenuHighlight", clMenuHighlight},
    {"clMenuText", clMenuText},
    {"clNone", clNone},
    {"clScrollBar", clScrollBar},
    {"cl3DDkShadow", cl3DDkShadow},
    {"cl3DLight", cl3DLight},
    {"clWindow", clWindow},
    {"clWindowFrame", clWindowFrame},
    {"clWindowText", clWindowText},
};

// The named web colours, written here as 0xRRGGBB (as web pages write them).
const TNamedColor WebColors[] = {
    {"clWebSnow", 0xFFFAFA},
    {"clWebFloralWhite", 0xFFFAF0},
    {"clWebLavenderBlush", 0xFFF0F5},
    {"clWebOldLace", 0xFDF5E6},
    {"clWebIvory", 0xFFFFF0},
    {"clWebCornSilk", 0xFFF8DC},
    {"clWebBeige", 0xF5F5DC},
    {"clWebAntiqueWhite", 0xFAEBD7},
    {"clWebWheat", 0xF5DEB3},
    {"clWebAliceBlue", 0xF0F8FF},
    {"clWebGhostWhite", 0xF8F8FF},
    {"clWebLavender", 0xE6E6FA},
    {"clWebSeashell", 0xFFF5EE},
    {"clWebLightYellow", 0xFFFFE0},
    {"clWebPapayaWhip", 0xFFEFD5},
    {"clWebNavajoWhite", 0xFFDEAD},
    {"clWebMoccasin", 0xFFE4B5},
    {"clWebBurlywood", 0xDEB887},
    {"clWebAzure", 0xF0FFFF},
    {"clWebMintcream", 0xF5FFFA},
    {"clWebHoneydew", 0xF0FFF0},
    {"clWebLinen", 0xFAF0E6},
    {"clWebLemonChiffon", 0xFFFACD},
    {"clWebBlanchedAlmond", 0xFFEBCD},
    {"clWebBisque", 0xFFE4C4},
    {"clWebPeachPuff", 0xFFDAB9},
    {"clWebTan", 0xD2B48C},
    {"clWebYellow", 0xFFFF00},
    {"clWebDarkOrange", 0xFF8C00},
    {"clWebRed", 0xFF0000},
    {"clWebDarkRed", 0x8B0000},
    {"clWebMaroon", 0x800000},
    {"clWebIndianRed", 0xCD5C5C},
    {"clWebSalmon", 0xFA8072},
    {"clWebCoral", 0xFF7F50},
    {"clWebGold", 0xFFD700},
    {"clWebTomato", 0xFF6347},
    {"clWebCrimson", 0xDC143C},
    {"clWebBrown", 0xA52A2A},
    {"clWebChocolate", 0xD2691E},
    {"clWebSandyBrown", 0xF4A460},
    {"clWebLightSalmon", 0xFFA07A},
    {"clWebLightCoral", 0xF08080},
    {"clWebOrange", 0xFFA500},
    {"clWebOrangeRed", 0xFF4500},
    {"clWebFirebrick", 0xB22222},
    {"clWebSaddleBrown", 0x8B4513},
    {"clWebSienna", 0xA0522D},
    {"clWebPeru", 0xCD853F},
    {"clWebDarkSalmon", 0xE9967A},
    {"clWebRosyBrown", 0xBC8F8F},
    {"clWebPaleGoldenrod", 0xEEE8AA},
    {"clWebLightGoldenrodYellow", 0xFAFAD2},
    {"clWebOlive", 0x808000},
    {"clWebForestGreen", 0x228B22},
    {"clWebGreenYellow", 0xADFF2F},
    {"clWebChartreuse", 0x7FFF00},
    {"clWebLightGreen", 0x90EE90},
    {"clWebAquamarine", 0x7FFFD4},
    {"clWebSeaGreen", 0x2E8B57},
    {"clWebGoldenRod", 0xDAA520},
    {"clWebKhaki", 0xF0E68C},
    {"clWebOliveDrab", 0x6B8E23},
    {"clWebGreen", 0x008000},
    {"clWebYellowGreen", 0x9ACD32},
    {"clWebLawnGreen", 0x7CFC00},
    {"clWebPaleGreen", 0x98FB98},
    {"clWebMediumAquamarine", 0x66CDAA},
    {"clWebMediumSeaGreen", 0x3CB371},
    {"clWebDarkGoldenRod", 0xB8860B},
    {"clWebDarkKhaki", 0xBDB76B},
    {"clWebDarkOliveGreen", 0x556B2F},
    {"clWebDarkgreen", 0x006400},
    {"clWebLimeGreen", 0x32CD32},
    {"clWebLime", 0x00FF00},
    {"clWebSpringGreen", 0x00FF7F},
    {"clWebMediumSpringGreen", 0x00FA9A},
    {"clWebDarkSeaGreen", 0x8FBC8F},
    {"clWebLightSeaGreen", 0x20B2AA},
    {"clWebPaleTurquoise", 0xAFEEEE},
    {"clWebLightCyan", 0xE0FFFF},
    {"clWebLightBlue", 0xADD8E6},
    {"clWebLightSkyBlue", 0x87CEFA},
    {"clWebCornFlowerBlue", 0x6495ED},
    {"clWebDarkBlue", 0x00008B},
    {"clWebIndigo", 0x4B0082},
    {"clWebMediumTurquoise", 0x48D1CC},
    {"clWebTurquoise", 0x40E0D0},
    {"clWebCyan", 0x00FFFF},
    {"clWebAqua", 0x00FFFF},
    {"clWebPowderBlue", 0xB0E0E6},
    {"clWebSkyBlue", 0x87CEEB},
    {"clWebRoyalBlue", 0x4169E1},
    {"clWebMediumBlue", 0x0000CD},
    {"clWebMidnightBlue", 0x191970},
    {"clWebDarkTurquoise", 0x00CED1},
    {"clWebCadetBlue", 0x5F9EA0},
    {"clWebDarkCyan", 0x008B8B},
    {"clWebTeal", 0x008080},
    {"clWebDeepskyBlue", 0x00BFFF},
    {"clWebDodgerBlue", 0x1E90FF},
    {"clWebBlue", 0x0000FF},
    {"clWebNavy", 0x000080},
    {"clWebDarkViolet", 0x9400D3},
    {"clWebDarkOrchid", 0x9932CC},
    {"clWebMagenta", 0xFF00FF},
    {"clWebFuchsia", 0xFF00FF},
    {"clWebDarkMagenta", 0x8B008B},
    {"clWebMediumVioletRed", 0xC71585},
    {"clWebPaleVioletRed", 0xDB7093},
    {"clWebBlueViolet", 0x8A2BE2},
    {"clWebMediumOrchid", 0xBA55D3},
    {"clWebMediumPurple", 0x9370DB},
    {"clWebPurple", 0x800080},
    {"clWebDeepPink", 0xFF1493},
    {"clWebLightPink", 0xFFB6C1},
    {"clWebViolet", 0xEE82EE},
    {"clWebOrchid", 0xDA70D6},
    {"clWebPlum", 0xDDA0DD},
    {"clWebThistle", 0xD8BFD8},
    {"clWebHotPink", 0xFF69B4},
    {"clWebPink", 0xFFC0CB},
    {"clWebLightSteelBlue", 0xB0C4DE},
    {"clWebMediumSlateBlue", 0x7B68EE},
    {"clWebLightSlateGray", 0x778899},
    {"clWebWhite", 0xFFFFFF},
    {"clWebLightgrey", 0xD3D3D3},
    {"clWebGray", 0x808080},
    {"clWebSteelBlue", 0x4682B4},
    {"clWebSlateGray", 0x708090},
    {"clWebSilver", 0xC0C0C0},
    {"clWebDarkGray", 0xA9A9A9},
    {"clWebSlateBlue", 0x6A5ACD},
    {"clWebDimGray", 0x696969},
    {"clWebDarkSlateBlue", 0x483D8B},
    {"clWebDarkSlateGray", 0x2F4F4F},
    {"clWebGainsboro", 0xDCDCDC},
    {"clWebWhiteSmoke", 0xF5F5F5},
    {"clWebBlack", 0x000000},
    {"clWebMistyRose", 0xFFE4E1},
};

// The light palette behind the system colours, by index, as 0xRRGGBB.
const std::int32_t SystemPalette[] = {
    0xC8C8C8, 0x000000, 0x99B4D1, 0xBFCDDB, 0xF0F0F0, 0xFFFFFF, 0x646464, 0x000000,
    0x000000, 0x000000, 0xB4B4B4, 0xF4F7FC, 0xABABAB, 0x0078D7, 0xFFFFFF, 0xF0F0F0,
    0xA0A0A0, 0x6D6D6D, 0x000000, 0x000000, 0xFFFFFF, 0x696969, 0xE3E3E3, 0x000000,
    0xFFFFE1, 0x000000, 0x0066CC, 0xB9D1EA, 0xD7E4F2, 0x3399FF, 0xF0F0F0,
};

// Compares a view, which need not end with a zero byte, with a zero-terminated name. The length
// comes from the view on one side and from the terminator on the other.
bool SameText(std::string_view a, const char* b) {
  std::size_t i = 0;
  for (; i < a.size(); ++i) {
    // The name ended first, as with "clRedx" against "clRed"; stopping here also keeps the index
    // from running past the terminator.
    if (b[i] == 0) return false;
    // The casts matter: tolower is undefined for negative values other than EOF, which a plain
    // char above 127 can be.
    if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i]))) return false;
  }
  // The view is used up, so the texts match only if the name ends here too; "clInactiveCaption"
  // must not match "clInactiveCaptionText".
  return b[i] == 0;
}

// Returns 0..15, or -1 for any other character, which ReadInteger takes as the end of a valid
// number.
int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Accepts leading spaces, one optional sign, an optional "$" or "0x" prefix and then digits up to
// the end of the text; a trailing space makes it fail. The value is written only on success.
bool ReadInteger(std::string_view text, std::int32_t& value) {
  std::size_t i = 0;
  while (i < text.size() && text[i] == ' ') ++i;
  bool negative = false;
  // The index moves on only when a sign is there. A second sign is left for the digit loop, which
  // rejects it.
  if (i < text.size() && (text[i] == '-' || text[i] == '+')) negative = text[i++] == '-';
  bool hex = false;
  if (i < text.size() && text[i] == '$') {
    hex = true;
    ++i;
  } else if (i + 1 < text.size() && text[i] == '0' && (text[i + 1] == 'x' || text[i + 1] == 'X')) {
    hex = true;
    i += 2;
  }
  // Rejects empty text, a lone sign and a bare "$" or "0x", which would otherwise read as 0.
  if (i >= text.size()) return false;
  std::uint64_t v = 0;
  for (; i < text.size(); ++i) {
    const int d = hex ? HexDigit(text[i]) : (text[i] >= '0' && text[i] <= '9' ? text[i] - '0' : -1);
    if (d < 0) return false;
    v = v * (hex ? 16 : 10) + std::uint64_t(d);
    // Checking after each digit keeps v below 2^32 before the next multiplication, so the 64-bit
    // sum cannot wrap however long the text is.
    if (v > 0xFFFFFFFFull) return false;
  }
  // Decimal text must fit a signed 32-bit integer: "2147483648" fails but "-2147483648" passes.
  // Hexadecimal may use all 32 bits, since "$FF000005" (clWindow) is above the signed maximum.
  if (!hex && v > (negative ? 0x80000000ull : 0x7FFFFFFFull)) return false;
  const std::uint32_t bits = std::uint32_t(v);
  // Negating in unsigned arithmetic avoids signed overflow for -2147483648, whose magnitude has no
  // positive int32 counterpart. A sign works with hexadecimal too: "-$1" gives the bits
  // 0xFFFFFFFF.
  value = std::int32_t(negative ? 0u - bits : bits);
  return true;
}

}  // namespace

// The whole text must be the name, with no blanks trimmed. On failure the colour is left
// untouched, which TryStringToColor passes on to its own callers.
bool IdentToColor(std::string_view name, TColor& color) {
  for (const auto& entry : ClassicColors) {
    if (SameText(name, entry.Name)) {
      color = TColor(entry.Value);
      return true;
    }
  }
  return false;
}

bool ColorToIdent(TColor color, std::string& name) {
  for (const auto& entry : ClassicColors) {
    // All 32 bits are compared, so clWindow is found as itself and not as clWhite, although
    // ColorToRGB resolves both to the same white.
    if (entry.Value == color) {
      name = entry.Name;
      return true;
    }
  }
  return false;
}

std::string ColorToString(TColor color) {
  std::string name;
  if (ColorToIdent(color, name)) return name;
  char text[16];
  // The precision pads with zeros to eight digits: clWebSnow, 0x00FAFAFF as a TColor, becomes
  // "$00FAFAFF". With the terminator that is 10 characters, well within the buffer.
  std::snprintf(text, sizeof text, "$%.8X", static_cast<unsigned>(static_cast<std::uint32_t>(color)));
  return text;
}

// No text can be both a name and a number, as the classic names begin with "cl". An integer is
// taken with whatever bits it has, so it may denote a system colour or a marker value.
bool TryStringToColor(std::string_view text, TColor& color) {
  if (IdentToColor(text, color)) return true;
  std::int32_t value = 0;
  if (!ReadInteger(text, value)) return false;
  color = TColor(value);
  return true;
}

TColor StringToColor(std::string_view text) {
  TColor color{};
  if (!TryStringToColor(text, color))
    throw TError("Core\\Color", __LINE__, "'" + std::string(text) + "' is not a valid integer value");
  return color;
}

// The table value is swapped on the way out: clWebRed is stored as 0xFF0000 and returned as
// 0x0000FF, equal to clRed.
bool WebColorNameToColor(std::string_view name, TColor& color) {
  for (const auto& entry : WebColors) {
    if (SameText(name, entry.Name)) {
      color = SwapRedBlue(entry.Value);
      return true;
    }
  }
  return false;
}

// Taken from the array itself, so the index checks below follow when entries are added.
int WebColorCount() { return int(sizeof WebColors / sizeof WebColors[0]); }

// An index out of range gives an empty string, not null. The pointer refers to a string literal
// and stays valid for the whole run.
const char* WebColorName(int index) {
  return index >= 0 && index < WebColorCount() ? WebColors[index].Name : "";
}

// An index out of range gives clBlack, which is also the value of a real entry, so callers have to
// check the index against WebColorCount to tell the two apart.
TColor WebColorValue(int index) {
  return index >= 0 && index < WebColorCount() ? SwapRedBlue(WebColors[index].Value) : clBlack;
}

TColor ColorToRGB(TColor color) {
  const std::uint32_t bits = static_cast<std::uint32_t>(color);
  if ((bits & 0xFF000000u) == 0xFF000000u) {
    // Only the lowest byte selects the entry; the two middle bytes are ignored.
    const std::uint32_t index = bits & 0xFFu;
    const std::uint32_t count = sizeof SystemPalette / sizeof SystemPalette[0];
    // The palette has 31 entries, 0 to 30, and higher indexes give black. For clHighlight, index
    // 13, the entry 0x0078D7 is returned as 0xD77800.
    return index < count ? SwapRedBlue(SystemPalette[index]) : clBlack;
  }
  // Must come before the mask below, which would turn clNone (0x1FFFFFFF) into white and clDefault
  // (0x20000000) into black.
  if (color == clNone || color == clDefault) return color;
  return TColor(std::int32_t(bits & 0x00FFFFFFu));
}
