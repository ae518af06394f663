// The number readers on arbitrary text (settings, dialog entries, stored files): no
// crash, and a text that IsNumberText accepts reads as a finite number, the same from
// its 8-bit and its wide form.
#include "FuzzSupport.h"

#include "Core/Utils.h"

#include <QString>

#include <cmath>

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  FuzzSetUp();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  const double value = TextToFloat(text);
  const bool isNumber = IsNumberText(text);
  CommaToPoint(text);
  std::string rest = text;
  CutLeadingInteger(rest);
  if (isNumber) {
    FUZZ_CHECK(std::isfinite(value), text);
    const QString wide = QString::fromUtf8(text);
    if (wide.toUtf8().toStdString() == text) {
      const double w = TextToFloatW(wide);
      FUZZ_CHECK(w == value || (std::isnan(w) && std::isnan(value)), text);
    }
  }
  return 0;
}
