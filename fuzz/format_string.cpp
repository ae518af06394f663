// FormatString on arbitrary formats and argument lists: a text, or TError for a
// missing or wrong argument and a format that ends inside a directive, never a crash.
#include "FuzzSupport.h"

#include "Core/Error.h"
#include "Core/Format.h"

#include <cstring>
#include <vector>

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  FuzzSetUp();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  TFuzzInput in(data, size);
  const std::string format = in.Text(200);
  // The arguments: each a kind byte and a value from the input.
  std::vector<std::string> narrow;
  std::vector<QString> wide;
  narrow.reserve(16);
  wide.reserve(16);
  std::vector<TFormatArg> arguments;
  while (!in.Empty() && arguments.size() < 16) {
    const uint8_t kind = in.Byte();
    uint64_t bits = 0;
    for (int i = 0; i < 8; ++i) bits = bits << 8 | in.Byte();
    double d;
    std::memcpy(&d, &bits, sizeof d);
    switch (kind % 8) {
      case 0: arguments.emplace_back(static_cast<int32_t>(bits)); break;
      case 1: arguments.emplace_back(static_cast<uint32_t>(bits)); break;
      case 2: arguments.emplace_back(static_cast<int64_t>(bits)); break;
      case 3: arguments.emplace_back(bits); break;
      case 4: arguments.emplace_back(d); break;
      case 5: arguments.emplace_back(static_cast<long double>(d)); break;
      case 6:
        narrow.push_back(in.Text(100));
        arguments.emplace_back(std::string_view(narrow.back()));
        break;
      default:
        wide.push_back(QString::fromUtf8(in.Text(100)));
        arguments.emplace_back(QStringView(wide.back()));
        break;
    }
  }
  try {
    const QString text = FormatStringArgs(format.c_str(), arguments);
    (void)text;
  } catch (const TError&) {
  }
  return 0;
}
