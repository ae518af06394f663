#pragma once
// TTheme: the program's one colour palette. Windows, frames and editors take their
// signal colours (states, severities, accents, tree and list colours) from here instead
// of naming colours of their own. The palette is fixed; brightness comes from the
// application's style, whose palette Qt widgets follow by themselves.
//
// Colours are 32-bit values in the layout stored files and scripts use: red in the low
// byte, then green, then blue (0x00BBGGRR). A value with the top byte 0x80 names a system
// colour (the low byte is its index, as in the platform's colour table) that is resolved
// against the active style's palette; ColorNone is "no colour".
//
// GUI thread only.

#include <cstdint>

class QColor;
class QFont;
class QAbstractScrollArea;
class QWidget;

using TColor = std::uint32_t;

inline constexpr TColor ColorNone = 0x1FFFFFFFu;
inline constexpr TColor SystemColorFlag = 0x80000000u;
// The system colours the program names (indices of the platform's colour table).
inline constexpr TColor ColorWindow = SystemColorFlag | 5;
inline constexpr TColor ColorWindowText = SystemColorFlag | 8;
inline constexpr TColor ColorButtonFace = SystemColorFlag | 15;
inline constexpr TColor ColorHighlight = SystemColorFlag | 13;
inline constexpr TColor ColorHighlightText = SystemColorFlag | 14;
inline constexpr TColor ColorButtonText = SystemColorFlag | 18;

inline constexpr bool IsSystemColor(TColor c) { return (c & 0xFF000000u) == SystemColorFlag; }

// The colour with the red, green and blue bytes of 0xRRGGBB.
TColor RGBToColor(std::uint32_t rgb);
// The colour's red, green and blue bytes, a system colour resolved first.
void SplitColor(TColor color, int& red, int& green, int& blue);
// k > 0 brightens: c + (255 - c) * 100 / k; k < 0 darkens: (k + 100) * c / 100; k = 0
// returns the colour unchanged (a system colour stays unresolved).
TColor ShadeColor(TColor color, int k);
// Each channel the mean of the two, rounded down.
TColor MixColors(TColor a, TColor b);
// The Qt colour of a colour value (system colours resolved); ColorNone gives an invalid
// QColor.
QColor ToQColor(TColor color);
TColor FromQColor(const QColor& color);

class TTheme {
public:
  TColor Red, Green, Blue, Yellow, Purple, Cyan, Orange;
  TColor LightRed, LightGreen, LightBlue, LightYellow, LightPurple, LightCyan, LightOrange;
  TColor DarkRed, DarkGreen, DarkBlue, DarkYellow, DarkPurple, DarkCyan, DarkOrange;
  TColor Text, Background;
  TColor Info, Ok, Warning, Error, Note, Link;
  // The active style's list-box colour when the palette was made.
  TColor ListBackground;
  TColor StateOk, StateWarning, StateError, StateNote;
  // 0 none, 1..4 the severities, 5..10 a ring of pale highlights (see Highlight).
  TColor Severity[11];

  // The palette, made on the first call and kept until the program ends.
  static const TTheme& Get();

  // The severity entry for highlight n (1, 2, ...): (n - 1) mod 6 + 5.
  TColor Highlight(int n) const;

  // Fits a widget and every widget below it to the active style: palette roles that
  // the widget did not set itself take the style's colours again, roles it set (a plain
  // red panel) keep theirs. Callers pass depth 0.
  static void Apply(QWidget* widget, int depth = 0);
  // Apply, then the editor's background becomes ListBackground and its text colour Text.
  static void ApplyToMemo(QAbstractScrollArea* memo);
  // The active style's colour for a system colour; any other colour unchanged.
  static TColor StyleColor(TColor color);
  // Colours of a custom-drawn tree node: the background is the style's highlight colour
  // when selected, else its list colour; the text is textColor, or Text for ColorNone.
  struct TNodeColors {
    TColor Background;
    TColor Text;
  };
  TNodeColors TreeNodeColors(bool selected, TColor textColor) const;

private:
  TTheme();
};

// Sets one palette role of a widget from a colour value: a system colour leaves the role
// to the style (so it follows Apply and style changes), any other colour is fixed.
void SetWidgetColor(QWidget* widget, int paletteRole, TColor color);
