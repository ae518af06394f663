// Trace records come from the network: any bytes are read without throwing, and the
// peer's data stays inside its bounds (sources, counters, trace, memory, sections).
#include "FuzzSupport.h"

#include "Model/Profiler.h"
#include "Targets/TracerServer.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  FuzzSetUp();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string input(reinterpret_cast<const char*>(data), size);
  TTracerServer server;
  // Each line feed starts a further record of the same peer, so that one input can
  // build up state (a profiler, a current source) before the next record reads it.
  size_t start = 0;
  for (;;) {
    const size_t end = input.find('\n', start);
    server.Receive("192.0.2.1", input.substr(start, end == std::string::npos ? std::string::npos : end - start));
    if (end == std::string::npos) break;
    start = end + 1;
  }
  if (server.ClientCount() == 0) return 0;
  auto coverage = server.GetCoverage(0);
  FUZZ_CHECK(coverage->GetCount() <= TTracerServer::MaxSources, "sources are bounded");
  for (int i = 0; i < coverage->GetCount(); ++i) {
    FUZZ_CHECK(coverage->GetName(i).size() <= TTracerServer::MaxNameLength, "names are bounded");
    for (int line = 0; line < TTracerServer::Lines; ++line) {
      FUZZ_CHECK(coverage->GetHits(i, line) >= 0, "counters never go negative");
      FUZZ_CHECK(uint32_t(coverage->GetHits(i, line)) <= coverage->GetMax(), "the largest count is the largest");
    }
  }
  auto trace = server.GetTrace(0);
  FUZZ_CHECK(trace->Count() <= TTracerServer::MaxTrace, "the trace is bounded");
  for (int i = 0; i < trace->Count(); ++i) FUZZ_CHECK(trace->Name(i).size() <= TTracerServer::MaxNameLength, "names are bounded");
  FUZZ_CHECK(server.GetMemory(0)->Count <= TTracerServer::MemorySamples, "memory is bounded");
  if (auto profiler = server.GetProfiler(0)) {
    FUZZ_CHECK(profiler->Size() <= size_t(TTracerServer::MaxSections), "sections are bounded");
    for (const QString& line : profiler->ReportListLines(1000)) FUZZ_CHECK(!line.isNull(), "the report is text");
  }
  std::string_view source;
  std::vector<int32_t> lines;
  if (SplitTracerLines(input, source, lines)) FUZZ_CHECK(lines.size() <= size, "at most one line per field");
  return 0;
}
