#pragma once
// TFontDescription: a font as the model and the script libraries describe it, free of
// any widget: family name, size in points, colour and style. Windows and painters
// turn it into a QFont of their own.

#include "Core/Color.h"

#include <QString>

struct TFontDescription {
  enum TStyle : unsigned { fsBold = 1u << 0, fsItalic = 1u << 1, fsUnderline = 1u << 2, fsStrikeOut = 1u << 3 };

  QString Name = QStringLiteral("Tahoma");
  int Size = 8;
  TColor Color = clWindowText;
  unsigned Style = 0;  // TStyle bits

  bool Has(TStyle style) const { return (Style & style) != 0; }
  friend bool operator==(const TFontDescription&, const TFontDescription&) = default;
};
