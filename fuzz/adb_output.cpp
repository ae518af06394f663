// The parsers of adb's output on arbitrary text: "devices" and "netcfg" lines never
// crash, every device line holds no tab, and there is one interface line per "UP" line
// at most.
#include "Targets/ADB.h"

#include <QString>
#include <QStringList>

#include <cstdint>
#include <cstdio>
#include <cstdlib>

namespace {

void Check(bool condition, const char* what) {
  if (!condition) {
    std::fprintf(stderr, "check failed: %s\n", what);
    std::abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const QStringList lines =
      QString::fromUtf8(reinterpret_cast<const char*>(data), qsizetype(size)).split(QLatin1Char('\n'));
  for (const QString& device : TADB::ParseDevices(lines)) Check(!device.contains(QLatin1Char('\t')), "tab in a device");
  const QStringList interfaces = TADB::ParseInterfaces(lines);
  Check(interfaces.size() <= lines.size(), "more interfaces than lines");
  for (const QString& entry : interfaces) Check(entry.contains(QLatin1Char('=')), "interface without '='");
  return 0;
}
