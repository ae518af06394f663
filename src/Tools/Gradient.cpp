/*
 * Turns a list of colour stops into a table of packed RGB values by linear interpolation between
 * neighbours. SetPreset replaces the stops with a built-in set. FillColorTable takes Items in
 * their stored order and does not sort, so after positions change Sort has to run first.
 */
#include "Tools/Gradient.h"

#include <algorithm>
#include <cmath>

namespace {

// Only NaN differs from itself; it becomes 0, since std::clamp would let it through.
double Clamp(double v) { return v == v ? std::clamp(v, 0.0, 1.0) : 0.0; }

struct TStop {
  double P, R, G, B;
};

const TStop DefaultStops[] = {{0, 1, 0, 0}, {0.5, 1, 1, 0}, {0.75, 0, 1, 0}, {1, 0, 0, 1}};
const TStop HeatStops[] = {{0, 0, 0, 0},         {0.203077, 0, 0, 1},        {0.435385, 1, 0, 1},
                           {0.672308, 1, 0.501961, 0}, {0.844615, 1, 1, 0}, {1, 1, 1, 1}};
// The stops at 0.5 and 0.503077 form a nearly hard edge: in a table of 256 they fall on entries
// 127 and 128, so blue turns to yellow in one step.
const TStop GeoStops[] = {{0, 0, 0.25098, 0.501961},       {0.5, 0, 0.501961, 1},
                          {0.503077, 1, 1, 0},             {0.509231, 0, 0.501961, 0},
                          {0.701538, 0.501961, 0.25098, 0}, {0.867692, 0.980392, 0.733333, 0.270588},
                          {1, 1, 1, 1}};
const TStop GrayStops[] = {{0, 0, 0, 0}, {1, 1, 1, 1}};

// Positions closer than 0.001 compare as equal.
int Compare(const TGradient::TItem& a, const TGradient::TItem& b) {
  // This equality does not carry over: 0 equals 0.0006 and 0.0006 equals 0.0012, yet 0 and 0.0012
  // differ. std::sort requires an ordering without such cases.
  return int(std::trunc(1000 * a.Position - 1000 * b.Position));
}

int Channel(double a, double b, double t) {
  // Truncates rather than rounds: 0.5 gives 127, 0.501961 gives 128.
  return std::clamp(int(std::trunc(((1 - t) * a + t * b) * 255)), 0, 255);
}

}  // namespace

TGradient::TItem::TItem(double position, double red, double green, double blue)
    : Position(Clamp(position)), Red(Clamp(red)), Green(Clamp(green)), Blue(Clamp(blue)) {}

TGradient::TGradient() {
  SetPreset(TPreset::Default);
}

void TGradient::SetPreset(TPreset preset) {
  auto fill = [this](const auto& stops) {
    // Destroys the old items, so pointers to them become invalid.
    Items.clear();
    for (const TStop& s : stops) Items.push_back(std::make_unique<TItem>(s.P, s.R, s.G, s.B));
  };
  switch (preset) {
    case TPreset::Default: fill(DefaultStops); break;
    case TPreset::Heat: fill(HeatStops); break;
    case TPreset::Geo: fill(GeoStops); break;
    case TPreset::Gray: fill(GrayStops); break;
  }
  Changed = true;
}

bool TGradient::SetRange(double maximum, double minimum) {
  // Compares exactly; true tells the caller that the range changed.
  if (maximum == Maximum && minimum == Minimum) return false;
  Maximum = maximum;
  Minimum = minimum;
  return true;
}

std::uint32_t TGradient::SegmentColor(const TItem& a, const TItem& b, double t) {
  return std::uint32_t(Channel(a.Red, b.Red, t)) << 16 | std::uint32_t(Channel(a.Green, b.Green, t)) << 8 |
         std::uint32_t(Channel(a.Blue, b.Blue, t));
}

void TGradient::FillColorTable(std::uint32_t* table, int n) const {
  if (n <= 0) return;
  if (Items.empty()) {
    std::fill(table, table + n, 0u);
    return;
  }
  const int firstStart = std::clamp(int(std::trunc(Items.front()->Position * (n - 1))), 0, n - 1);
  // A base coat: the first colour before the first stop, the last colour elsewhere. The segments
  // then paint over it, leaving the part behind the last stop.
  for (int i = 0; i < n; ++i) table[i] = ItemColor(i < firstStart ? *Items.front() : *Items.back());
  for (std::size_t k = 0; k + 1 < Items.size(); ++k) {
    const TItem& a = *Items[k];
    const TItem& b = *Items[k + 1];
    const int start = std::clamp(int(std::trunc(a.Position * (n - 1))), 0, n - 1);
    const int end = std::clamp(int(std::trunc(b.Position * (n - 1))), 0, n - 1);
    // The end entry belongs to the next segment. With the default stops and n = 5, the first
    // segment fills entries 0 and 1 (t = 0 and 0.5). Stops sharing an entry run no loop, so
    // nothing is divided by zero.
    for (int i = start; i < end; ++i) table[i] = SegmentColor(a, b, double(i - start) / (end - start));
  }
  table[n - 1] = ItemColor(*Items.back());
}

void TGradient::Sort() {
  // An insertion sort: stable, and safe with the tolerant comparison.
  for (std::size_t i = 1; i < Items.size(); ++i)
    for (std::size_t j = i; j > 0 && Compare(*Items[j], *Items[j - 1]) < 0; --j) std::swap(Items[j], Items[j - 1]);
}

QString TGradient::ClipboardText() const {
  QString text;
  // %g keeps six significant digits, so a pasted value can differ slightly from the stored one.
  for (const auto& item : Items)
    text += QString::asprintf("Items->Add(new TItem(%g, %g, %g, %g));\n", item->Position, item->Red, item->Green,
                              item->Blue);
  return text;
}
