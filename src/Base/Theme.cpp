/*
 * Converts between packed colour values and Qt colours, holds the fixed palette, and fits widgets
 * to the active style. SplitColor is the common step: shading, mixing and conversion take their
 * channels from it, and it turns a system colour into the application palette's current colour
 * first. Such lookups follow a style change, but the TTheme object is filled once, at the first
 * Get, so the application's style should be set by then. Apply refreshes a widget tree;
 * ApplyToMemo and SetWidgetColor then decide which roles a widget owns.
 */
#include "Base/Theme.h"

#include <QApplication>
#include <QEvent>
#include <QColor>
#include <QPalette>
#include <QAbstractScrollArea>
#include <QWidget>

namespace {

// Each channel is cut to its low byte, so callers may pass unmasked shifts. Rgb(196, 8, 42) gives
// 0x002A08C4.
constexpr TColor Rgb(int r, int g, int b) {
  return TColor(r & 0xFF) | (TColor(g & 0xFF) << 8) | (TColor(b & 0xFF) << 16);
}

// The style's palette role that stands for a system colour index.
QPalette::ColorRole RoleOfSystemColor(int index, QPalette::ColorGroup& group) {
  // Set before the switch, so callers may pass an uninitialised group; only grey text changes it.
  group = QPalette::Active;
  switch (index) {
    case 5: return QPalette::Base;               // window (edit and list background)
    case 6: return QPalette::Mid;                // window frame
    case 7: case 8: return QPalette::Text;       // menu text, window text
    case 4: case 10: case 11: case 15: case 25: case 30: return QPalette::Button;  // faces, menu
    case 9: case 19: return QPalette::WindowText;  // caption texts
    case 12: case 16: return QPalette::Dark;     // application workspace, shadow
    case 13: case 29: return QPalette::Highlight;
    case 14: return QPalette::HighlightedText;
    case 17: group = QPalette::Disabled; return QPalette::Text;  // grey text
    case 18: return QPalette::ButtonText;
    case 20: return QPalette::Light;
    case 21: return QPalette::Shadow;
    case 22: return QPalette::Midlight;
    case 23: return QPalette::ToolTipText;
    case 24: return QPalette::ToolTipBase;
    case 26: return QPalette::Link;
    default: return QPalette::Window;
  }
}

TColor ResolveSystemColor(TColor color) {
  QPalette::ColorGroup group;
  const QPalette::ColorRole role = RoleOfSystemColor(int(color & 0xFF), group);
  return FromQColor(QApplication::palette().color(group, role));
}

}  // namespace

TColor RGBToColor(std::uint32_t rgb) { return Rgb(int(rgb >> 16), int(rgb >> 8), int(rgb)); }

void SplitColor(TColor color, int& red, int& green, int& blue) {
  // ColorNone does not count as a system colour and would split into white, so a caller that gives
  // it a meaning tests for it first, as ToQColor does.
  if (IsSystemColor(color)) color = ResolveSystemColor(color);
  red = int(color & 0xFF);
  green = int((color >> 8) & 0xFF);
  blue = int((color >> 16) & 0xFF);
}

TColor ShadeColor(TColor color, int k) {
  if (k == 0) return color;
  int c[3];
  SplitColor(color, c[0], c[1], c[2]);
  // Integer division drops the fraction. With k = 250 a channel of 196 becomes 196 + 5900 / 250 =
  // 219; with k = -50 it becomes 98. A larger positive k brightens less: 100 already gives white.
  // Channels stay within 0..255 for k from 100 up and from -100 to -1.
  for (int& v : c) v = k > 0 ? v + (255 - v) * 100 / k : (k + 100) * v / 100;
  return Rgb(c[0], c[1], c[2]);
}

TColor MixColors(TColor a, TColor b) {
  int ra, ga, ba, rb, gb, bb;
  SplitColor(a, ra, ga, ba);
  SplitColor(b, rb, gb, bb);
  return Rgb((ra + rb) / 2, (ga + gb) / 2, (ba + bb) / 2);
}

QColor ToQColor(TColor color) {
  if (color == ColorNone) return QColor();
  int r, g, b;
  SplitColor(color, r, g, b);
  return QColor(r, g, b);
}

TColor FromQColor(const QColor& color) {
  if (!color.isValid()) return ColorNone;
  // Alpha is dropped, since a colour value has no room for it.
  return Rgb(color.red(), color.green(), color.blue());
}

TTheme::TTheme() {
  Red = Rgb(196, 8, 42);
  Green = Rgb(42, 196, 8);
  Blue = Rgb(8, 42, 196);
  Yellow = Rgb(196, 187, 8);
  Purple = Rgb(77, 0, 153);
  Cyan = Rgb(0, 255, 255);
  Orange = Rgb(255, 161, 0);
  // The shades read members assigned above them, so the base colours must come first.
  LightRed = ShadeColor(Red, 250);
  LightGreen = ShadeColor(Green, 250);
  LightBlue = Rgb(133, 155, 255);
  LightYellow = Rgb(255, 208, 128);
  LightPurple = Rgb(192, 128, 255);
  LightCyan = ShadeColor(Cyan, 250);
  LightOrange = LightYellow;
  DarkRed = ShadeColor(Red, -50);
  DarkGreen = ShadeColor(Green, -50);
  DarkBlue = Rgb(6, 30, 137);
  DarkYellow = Rgb(179, 113, 0);
  DarkPurple = Rgb(54, 0, 107);
  DarkCyan = ShadeColor(Cyan, -50);
  DarkOrange = DarkYellow;
  Text = Rgb(0, 0, 0);
  Background = Rgb(255, 255, 255);
  Info = LightBlue;
  Ok = LightGreen;
  Warning = LightYellow;
  Error = LightRed;
  Note = LightPurple;
  Link = Rgb(0, 0, 255);
  // Resolved here once; a later style change does not alter it.
  ListBackground = ResolveSystemColor(ColorWindow);
  StateOk = LightGreen;
  StateWarning = LightYellow;
  StateError = LightRed;
  StateNote = LightPurple;
  const TColor white = Rgb(255, 255, 255);
  const TColor severity[11] = {ColorNone, LightGreen, LightYellow, LightRed, LightPurple,
                               MixColors(LightYellow, white), MixColors(LightCyan, white),
                               MixColors(LightPurple, white), MixColors(LightRed, white),
                               MixColors(LightGreen, white), MixColors(LightBlue, white)};
  for (int i = 0; i < 11; ++i) Severity[i] = severity[i];
}

const TTheme& TTheme::Get() {
  static const TTheme* theme = new TTheme();  // lives until the program ends
  return *theme;
}

TColor TTheme::Highlight(int n) const {
  // The second modulo keeps n below 1 in the ring: n = 0 gives -1, then 5, hence entry 10, while n
  // = 7 wraps to entry 5.
  const int ring = ((n - 1) % 6 + 6) % 6;
  return Severity[ring + 5];
}

void TTheme::Apply(QWidget* widget, int depth) {
  if (!widget) return;
  // A style or palette change reaches the widgets through posted events; take them now.
  if (depth == 0) QCoreApplication::sendPostedEvents(nullptr, QEvent::ApplicationPaletteChange);
  // A palette set on the widget keeps the roles it set itself (its resolve mask); setting
  // it again resolves every other role against the style's palette of today.
  if (widget->testAttribute(Qt::WA_SetPalette)) widget->setPalette(widget->palette());
  // The increased depth keeps the posted events from being sent again for each child.
  for (QObject* child : widget->children())
    if (child->isWidgetType()) Apply(static_cast<QWidget*>(child), depth + 1);
}

void TTheme::ApplyToMemo(QAbstractScrollArea* memo) {
  Apply(memo, 0);
  const TTheme& theme = Get();
  // Read after Apply, so the two colours go on top of refreshed roles. They then count as the
  // widget's own, and later Apply calls keep them.
  QPalette palette = memo->palette();
  palette.setColor(QPalette::Base, ToQColor(theme.ListBackground));
  palette.setColor(QPalette::Text, ToQColor(theme.Text));
  memo->setPalette(palette);
}

TColor TTheme::StyleColor(TColor color) { return IsSystemColor(color) ? ResolveSystemColor(color) : color; }

TTheme::TNodeColors TTheme::TreeNodeColors(bool selected, TColor textColor) const {
  return {selected ? ResolveSystemColor(ColorHighlight) : ResolveSystemColor(ColorWindow),
          textColor == ColorNone ? Text : textColor};
}

void SetWidgetColor(QWidget* widget, int paletteRole, TColor color) {
  const auto role = QPalette::ColorRole(paletteRole);
  QPalette palette = widget->palette();
  if (IsSystemColor(color)) {
    // Left to the style: the role leaves the widget's own roles (in every group).
    QPalette probe;
    probe.setResolveMask(0);
    // Only the probe's mask matters: setting a brush marks the role as set in that group, so the
    // mask ends up holding exactly this role's bits, which are then cleared from the widget's.
    for (int g = 0; g < QPalette::NColorGroups; ++g) probe.setBrush(QPalette::ColorGroup(g), role, QColor());
    palette.setResolveMask(palette.resolveMask() & ~probe.resolveMask());
  } else {
    palette.setColor(role, ToQColor(color));
  }
  widget->setPalette(palette);
}
