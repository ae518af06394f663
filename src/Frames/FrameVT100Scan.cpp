// The scan of one terminal line into pieces; see FrameVT100Scan.h.
#include "Frames/FrameVT100Scan.h"

#include <array>

namespace VT100 {

namespace {

constexpr char Escape = 27;

// Indexed directly by the byte value, so the table must keep its 32 entries in code order. Its two
// users, Scan and ControlName, both check that the code is below 32 before they index it.
const char* const ControlNames[32] = {"NUL", "SOH", "STX", "ETX", "EOT", "ENQ", "ACK", "BEL", "BS",  "HT",  "LF",
                                      "VT",  "FF",  "CR",  "SO",  "SI",  "DLE", "DC1", "DC2", "DC3", "DC4", "NAK",
                                      "SYN", "ETB", "CAN", "EM",  "SUB", "ESC", "FS",  "GS",  "RS",  "US"};

// Both palettes are indexed by the same three-bit colour number, in the order of parameters 30 to
// 37 and 40 to 47, so index 1 is red here and maroon in the dark half. Reordering one without the
// other would make faint text change its hue.
constexpr std::array<TRGB, 8> Bright = {Black, Red, Lime, Yellow, Blue, Fuchsia, Aqua, White};
constexpr std::array<TRGB, 8> Dark = {Black, Maroon, Green, Olive, Navy, Purple, Teal, Silver};

bool IsDigit(char c) { return c >= '0' && c <= '9'; }
// The cast matters where char is signed: without it the bytes 128 to 255 would be negative and
// count as control characters.
bool IsControl(char c) { return static_cast<unsigned char>(c) < 32; }

// Text with every control character replaced by a blank.
std::string Blanked(std::string_view text) {
  // Each control character is replaced one for one, so the text keeps its length; a tab becomes a
  // single blank.
  std::string out(text);
  for (char& c : out)
    if (IsControl(c)) c = ' ';
  return out;
}

void AddText(std::vector<TPiece>& pieces, std::string_view text, uint16_t state) {
  // Two sequences in a row, or one at the line's start, leave nothing between them, and no empty
  // piece may result.
  if (text.empty()) return;
  TPiece piece;
  piece.Kind = TPiece::KindText;
  piece.State = state;
  piece.Text = Blanked(text);
  pieces.push_back(std::move(piece));
}

// Select rendition: each parameter in order; none resets as 0 does.
void SelectRendition(uint16_t& state, const int* parameters, int count, bool* blinkSeen) {
  static const int Reset = 0;
  if (count == 0) {
    parameters = &Reset;
    count = 1;
  }
  // Order counts: "1;0;31" sets bold, clears it again and ends with red only, 0x4001. A number
  // without a branch is skipped and the ones after it still apply. The background index sits three
  // bits up, so 44 stores 4 << 3 = 0x20.
  for (int k = 0; k < count; ++k) {
    const int p = parameters[k];
    if (p == 0)
      state = DefaultState;
    else if (p == 1)
      state |= Bold;
    else if (p == 2)
      state |= Faint;
    else if (p == 4)
      state |= Underline;
    else if (p == 5) {
      state |= Blink;
      if (blinkSeen) *blinkSeen = true;
    } else if (p == 7)
      state |= Reverse;
    else if (p == 8)
      state |= Hidden;
    else if (p >= 30 && p <= 37)
      state = uint16_t((state & ~ForegroundMask) | (p - 30));
    else if (p >= 40 && p <= 47)
      state = uint16_t((state & ~BackgroundMask) | ((p - 40) << 3));
  }
  // A reset to DefaultState also clears the Valid bit, so it is set again after the loop: "ESC [ 0
  // m" leaves 0x4007.
  state |= Valid;
}

// Drawing and state tracking share this one scan, so the state EndState computes for a line
// matches what Scan leaves in VT100 mode. With pieces null only the state and blinkSeen are
// updated.
void ScanVT100(std::string_view line, uint16_t& state, bool* blinkSeen, std::vector<TPiece>* pieces) {
  const size_t n = line.size();
  size_t i = 0;
  state |= Valid;  // the line's start state is applied before anything is drawn
  while (i < n) {
    size_t escape = line.find(Escape, i);
    if (escape == std::string_view::npos) escape = n;
    if (pieces) AddText(*pieces, line.substr(i, escape - i), state);
    if (escape + 1 >= n) return;  // the end, or an escape with nothing after it
    const char kind = line[escape + 1];
    size_t j = escape + 2;
    if (kind == '[') {
      int parameters[MaxParameters];
      int count = 0;
      if (j < n && IsDigit(line[j])) {
        for (;;) {
          int value = 0;
          // An empty number after a semicolon reads as 0, so "1;" gives the parameters 1 and 0.
          // The digits of a long number are still consumed once the value stops growing, which is
          // at 999999 at most.
          while (j < n && IsDigit(line[j])) {
            // Beyond any meaning; keeps the number from overflowing.
            if (value < 100000) value = value * 10 + (line[j] - '0');
            ++j;
          }
          // Parameters past the limit are parsed but not stored, so the scan still finds the final
          // character behind them.
          if (count < MaxParameters) parameters[count++] = value;
          if (j < n && line[j] == ';') {
            ++j;
            continue;
          }
          break;
        }
      }
      if (j >= n) return;  // cut off before its final character: nothing happens
      const char final = line[j++];
      if (final == 'm') {
        SelectRendition(state, parameters, count, blinkSeen);
      } else if (final == 'J' || final == 'K') {
        const int p = count > 0 ? parameters[0] : 0;
        if (pieces && p >= 0 && p <= 2) {
          TPiece piece;
          piece.Kind = final == 'J' ? TPiece::KindEraseDisplay : TPiece::KindEraseLine;
          piece.State = state;
          piece.Parameter = p;
          pieces->push_back(std::move(piece));
        }
      }
      // "H", "h" and "l" (mode 7) are known and change nothing; others are ignored.
      i = j;
    } else if (kind == 'c') {
      // This path bypasses SelectRendition, so it has to add the Valid bit itself.
      state = DefaultState | Valid;
      i = j;
    } else if (kind == '(' || kind == ')') {
      i = j < n ? j + 1 : n;  // the designation and its character set
    } else {
      // Not a sequence: the rest is text, from the character after the escape on.
      if (pieces) AddText(*pieces, line.substr(escape + 1), state);
      // Later escapes in this rest are not interpreted either; AddText has turned them into
      // blanks.
      return;
    }
  }
}

}  // namespace

std::vector<TPiece> Scan(std::string_view line, int mode, uint16_t& state, bool* blinkSeen) {
  std::vector<TPiece> pieces;
  if (mode == ModePlain) {
    AddText(pieces, line, DefaultState);
  } else if (mode == ModeControlNames) {
    size_t i = 0;
    // "a", tab, "b" becomes text "a", name "HT", text "b". Each round passes a control character
    // or reaches the end, so the loop terminates.
    while (i < line.size()) {
      size_t k = i;
      while (k < line.size() && !IsControl(line[k])) ++k;
      AddText(pieces, line.substr(i, k - i), DefaultState);
      if (k < line.size()) {
        TPiece piece;
        piece.Kind = TPiece::KindControlName;
        piece.Text = ControlNames[static_cast<unsigned char>(line[k])];
        pieces.push_back(std::move(piece));
        ++k;
      }
      i = k;
    }
  } else {
    ScanVT100(line, state, blinkSeen, &pieces);
  }
  return pieces;
}

// state is a copy here, so the caller's start state stays as it was and the new one is returned.
uint16_t EndState(std::string_view line, uint16_t state, bool* blinkSeen) {
  ScanVT100(line, state, blinkSeen, nullptr);
  return state;
}

const char* ControlName(int code) { return code >= 0 && code < 32 ? ControlNames[code] : ""; }

// The mask keeps an index outside 0 to 7 within the tables.
TRGB PaletteColor(int index, bool dark) { return (dark ? Dark : Bright)[size_t(index & 7)]; }

TColours Colours(uint16_t state, bool selected, bool blinkPhase) {
  TColours c;
  c.Bold = (state & Bold) != 0;
  c.Underline = (state & Underline) != 0;
  // A selected line keeps bold and underline but ignores its own colours, reverse and blinking.
  if (selected) {
    c.Text = White;
    c.Brush = SelectedBrush;
    return c;
  }
  const bool dark = (state & Faint) != 0;
  const TRGB foreground = PaletteColor(state & ForegroundMask, dark);
  // State 0x4021 gives foreground index 1 and background index 0x20 >> 3 = 4: red text on blue.
  const TRGB background = PaletteColor((state & BackgroundMask) >> 3, dark);
  const bool blinkOn = (state & Blink) && blinkPhase;
  if (state & Reverse) {
    c.Text = blinkOn ? foreground : background;
    c.Brush = foreground;
  } else {
    c.Text = blinkOn ? background : foreground;
    c.Brush = background;
  }
  if (c.Text == c.Brush) {
    // Text never vanishes into its own background.
    c.Text = MoneyGreen;
    c.Brush = SkyBlue;
  }
  return c;
}

}  // namespace VT100
