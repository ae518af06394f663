// Datagrams from a remote target reach the test bench's command channel: any bytes are
// sorted into a report kind and a bounded text, never run.
#include "FuzzSupport.h"

#include "Blocks/BackdoorDatagram.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  FuzzSetUp();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const QByteArray datagram(reinterpret_cast<const char*>(data), qsizetype(size));
  const TBackdoorReport report = Backdoor::ReadDatagram(datagram);
  FUZZ_CHECK(report.Kind == 0 || report.Kind == 1 || report.Kind == 3, "only the three kinds");
  FUZZ_CHECK(report.Text.size() <= Backdoor::MaxShownCharacters + 40, "the shown text is bounded");
  const QString line = Backdoor::LogLine(report.Text);
  FUZZ_CHECK(!line.contains(QLatin1Char('\n')) && !line.contains(QLatin1Char('\r')), "one line");
  return 0;
}
