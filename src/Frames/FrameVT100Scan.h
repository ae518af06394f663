#pragma once
// The reading half of the terminal view (TFrameVT100): one 8-bit line of printed text
// cut into the pieces the view draws, in one of its three modes, with the 16-bit
// attribute state that VT100/ANSI select-rendition sequences change. No widgets here:
// the scan is what tests and the fuzz target drive, the frame only paints its pieces.
//
// Attribute state (16 bits, kept per line by the view):
// - low byte: bits 0 to 2 the foreground colour index, bits 3 to 5 the background's;
// - high byte: bold, faint (the dark half of the palette), underline, blink, reverse,
//   hidden, and valid (the state was applied to a line).
//
// Lines come from scripts and targets: any bytes, sequences cut off at the line's end,
// numbers of any length. The scan never reads past the line and never fails.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace VT100 {

// Colours as 0x00BBGGRR values, the layout of stored colours.
using TRGB = uint32_t;
inline constexpr TRGB Black = 0x000000, Maroon = 0x000080, Green = 0x008000, Olive = 0x008080, Navy = 0x800000,
                      Purple = 0x800080, Teal = 0x808000, Silver = 0xC0C0C0, Red = 0x0000FF, Lime = 0x00FF00,
                      Yellow = 0x00FFFF, Blue = 0xFF0000, Fuchsia = 0xFF00FF, Aqua = 0xFFFF00, White = 0xFFFFFF,
                      MoneyGreen = 0xC0DCC0, SkyBlue = 0xF0CAA6;

enum : uint16_t {
  ForegroundMask = 0x0007,
  BackgroundMask = 0x0038,
  Bold = 0x0100,
  Faint = 0x0200,
  Underline = 0x0400,
  Blink = 0x0800,
  Reverse = 0x1000,
  Hidden = 0x2000,
  Valid = 0x4000,
};

// Foreground 7 (white), background 0 (black), no flags.
inline constexpr uint16_t DefaultState = 0x0007;

// Display modes of the view.
enum TMode : int { ModePlain = 0, ModeControlNames = 1, ModeVT100 = 2 };

// Parameters of one control sequence that are kept; further ones are read and dropped.
inline constexpr int MaxParameters = 16;

struct TPiece {
  enum TKind : uint8_t {
    KindText,      // Text drawn with State (control characters already blanks)
    KindControlName,  // a control character's name, drawn inverted
    KindEraseDisplay,  // "ESC [ n J": Parameter 0 below the line, 1 above it, 2 the whole view
    KindEraseLine,  // "ESC [ n K": Parameter 0 from the pen to the right end, 1 and 2 the whole line
  };
  TKind Kind = KindText;
  uint16_t State = DefaultState;  // the state the piece is drawn with
  int Parameter = 0;
  std::string Text;

  bool operator==(const TPiece&) const = default;
};

// The pieces of one line. state holds the state at the line's start and receives the
// state at its end (changed only in ModeVT100). blinkSeen (may be null) is set when the
// line asks for blinking. A mode other than 0, 1 and 2 reads as 2.
std::vector<TPiece> Scan(std::string_view line, int mode, uint16_t& state, bool* blinkSeen = nullptr);

// The state at the end of a line that starts with state, as ModeVT100 leaves it.
uint16_t EndState(std::string_view line, uint16_t state, bool* blinkSeen = nullptr);

// "NUL", "SOH" ... "US" for codes 0 to 31; "" for others.
const char* ControlName(int code);

// The palette colour of an index 0 to 7 (bright half, or the dark half).
TRGB PaletteColor(int index, bool dark);

// What a piece is drawn with.
struct TColours {
  TRGB Text;
  TRGB Brush;
  bool Bold = false;
  bool Underline = false;
  bool operator==(const TColours&) const = default;
};

// The colours of a state in ModeVT100 (white on dark gray for a selected line; money
// green on sky blue where text and brush would be the same colour).
TColours Colours(uint16_t state, bool selected, bool blinkPhase);

// The dark gray behind selected lines.
inline constexpr TRGB SelectedBrush = 0x404040;

}  // namespace VT100
