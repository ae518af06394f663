// CAN datagrams come from the network (or a token a script fills): any bytes are parsed
// without failing, every frame record is counted, nothing is stored past the recorder's
// size, data bytes beyond a frame's length stay zero, and the texts the monitor shows
// for a stored frame are built from it.
#include "FuzzSupport.h"

#include "Hardware/CANAnalyse.h"
#include "Hardware/CANMonitor.h"
#include "Hardware/CANRecord.h"

#include <QCoreApplication>

namespace {

struct TCheckingPage : TCANProcess {
  std::uint32_t Offered = 0;
  bool Process(const TCANRecord& record, const std::string& source) override {
    FUZZ_CHECK((record.Flags & CAN::FlagEcho) == 0, "echo frames are not offered");
    FUZZ_CHECK(record.Id <= CAN::MaxId, "only frame records are offered");
    FUZZ_CHECK(source == "fuzz", "the source text is passed on");
    ++Offered;
    return false;
  }
};

TCANMonitor* Monitor = nullptr;
TCheckingPage* Page = nullptr;

}  // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
  FuzzSetUp();
  static QCoreApplication app(*argc, *argv);
  Monitor = new TCANMonitor;
  Page = new TCheckingPage;
  Monitor->AddProcess(Page);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  TCANMonitor& monitor = *Monitor;
  if (monitor.Count() > TCANMonitor::Capacity - 100000) monitor.Clear();
  const std::uint32_t count = monitor.Count();
  const std::uint32_t received = monitor.Received();
  const std::uint32_t recorded = monitor.Recorded();
  const std::uint32_t dropped = monitor.Dropped();
  monitor.ParseDatagram(reinterpret_cast<const char*>(data), size, "fuzz");
  const std::uint32_t frames = monitor.Received() - received;
  FUZZ_CHECK(frames <= size / 5 + 1, "a frame record takes at least five bytes");
  FUZZ_CHECK(monitor.Recorded() - recorded + monitor.Dropped() - dropped == frames, "every frame is recorded or dropped");
  FUZZ_CHECK(monitor.Count() - count == monitor.Recorded() - recorded, "recorded frames are stored below the limit");
  FUZZ_CHECK(monitor.Count() <= TCANMonitor::Capacity, "the recorder never grows");
  for (std::uint32_t i = count; i < monitor.Count(); ++i) {
    const TCANRecord& r = monitor.Record(i);
    FUZZ_CHECK(r.Id < CAN::MaxId, "the default filter keeps frame identifiers only");
    for (unsigned k = CAN::KeptLength(r.Flags); k < 8; ++k) FUZZ_CHECK(r.Data[k] == 0, "bytes beyond the length are 0");
    const std::string text = CAN::RecordText(r);
    FUZZ_CHECK(text.size() < 80, "a record's text is one short line");
    if (CAN::HasFields(r)) {
      CAN::CANScopeText(r.Id, CAN::Length(r.Flags), r.Data);
      CAN::CANAnalyseText(CAN::Vendor(r.Id), CAN::Device(r.Id), CAN::Register(r.Id), r.Data, CAN::Length(r.Flags));
    }
  }
  return 0;
}
