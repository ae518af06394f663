#pragma once
// TGradient: a colour gradient of stops between position 0 and 1, each with red, green
// and blue in 0..1 (every stored value clamped), kept sorted by position (positions
// closer than 0.001 count as equal), and a value range that the gradient editor shows
// beside it. FillColorTable turns it into a table of 0x00RRGGBB colours of any length.

#include <QString>

#include <cstdint>
#include <memory>
#include <vector>

class TGradient {
public:
  struct TItem {
    TItem(double position, double red, double green, double blue);
    double Position, Red, Green, Blue;
  };
  enum class TPreset { Default, Heat, Geo, Gray };

  // The default stops, range -1 to 1, changed.
  TGradient();

  // Replaces all stops by the preset's; sets the changed flag.
  void SetPreset(TPreset preset);
  // True (and stored) when either value differs from the stored range.
  bool SetRange(double maximum, double minimum);
  // Writes n colours: entry 0 for position 0, entry n - 1 for position 1. Entries below
  // the first stop take its colour, those above the last stop the last one's.
  void FillColorTable(std::uint32_t* table, int n) const;
  // The colour between two stops at fraction t (0 at a, 1 at b), as 0x00RRGGBB.
  static std::uint32_t SegmentColor(const TItem& a, const TItem& b, double t);
  static std::uint32_t ItemColor(const TItem& item) { return SegmentColor(item, item, 0); }
  // Sorts the stops by position (stable).
  void Sort();
  // One line per stop: "Items->Add(new TItem(%g, %g, %g, %g));\n".
  QString ClipboardText() const;

  double Minimum = -1.0;
  double Maximum = 1.0;
  bool Changed = true;
  std::vector<std::unique_ptr<TItem>> Items;
};
