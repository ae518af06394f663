// Lorenz packet splitting on arbitrary bytes: either TError or fields that build the same
// packet again.
#include "FuzzSupport.h"

#include "Core/Error.h"
#include "Hardware/Lorenz.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  FuzzSetUp();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  Lorenz::CalChecksums(text);
  try {
    const Lorenz::TFields fields = Lorenz::SplitPacket(text);
    const std::string again = Lorenz::MakePacket(fields.Command, fields.Receiver, fields.Transmitter, fields.Parameter);
    FUZZ_CHECK(text.size() >= again.size(), text);
    FUZZ_CHECK(text.compare(1, again.size() - 1, again, 1) == 0, text);
  } catch (const TError&) {
  }
  return 0;
}
