// Bytes from a TinkerForge daemon are outside input: the stream is framed as the receive
// thread frames it (an 800-byte buffer filled in pieces), every framed packet is 8 to 80
// bytes, enumerate callbacks are read only when long enough, and a response format from
// the input unpacks any payload without reading past the packet.
#include "FuzzSupport.h"

#include "Hardware/TinkerForgePacket.h"

#include <algorithm>
#include <cstring>
#include <vector>

namespace TF = TinkerForge;

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  FuzzSetUp();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  TFuzzInput input(data, size);
  const std::string format = input.Text(24);
  const uint8_t piece = static_cast<uint8_t>(input.Byte() % 64 + 1);
  const std::string stream = input.Rest();

  std::vector<TF::TItem> items;
  std::string error;
  const bool formatOk = TF::ParseFormat(format, items, error);
  FUZZ_CHECK(formatOk || error.rfind("Illegal format string '", 0) == 0, "a bad format names itself");

  uint8_t buffer[800];
  size_t pending = 0;
  size_t offset = 0;
  bool broken = false;
  while (offset < stream.size() && !broken) {
    const size_t n = std::min({size_t{piece}, sizeof buffer - pending, stream.size() - offset});
    std::memcpy(buffer + pending, stream.data() + offset, n);
    offset += n;
    pending += n;
    for (;;) {
      size_t length = 0;
      const TF::TFrame frame = TF::Frame(buffer, pending, length);
      if (frame == TF::TFrame::NeedMore) break;
      if (frame == TF::TFrame::Invalid) {
        FUZZ_CHECK(buffer[4] < 8 || buffer[4] > 80, "only a length outside 8 to 80 is refused");
        broken = true;
        break;
      }
      FUZZ_CHECK(length >= TF::HeaderSize && length <= TF::PacketMax && length <= pending, "a packet fits");
      TF::TEnumeration e;
      const bool enumeration = TF::ParseEnumeration(buffer, length, e);
      FUZZ_CHECK(!enumeration || (length >= TF::EnumerateLength && TF::FunctionId(buffer) == 253),
                 "enumerations are read only when whole");
      FUZZ_CHECK(!enumeration || (e.UID.size() <= 8 && e.UID6.size() == 6), "UID fields stay in their 8 bytes");
      if (formatOk) {
        std::vector<TF::TValue> values;
        if (TF::Unpack(items, buffer + TF::HeaderSize, length - TF::HeaderSize, values, error)) {
          FUZZ_CHECK(values.size() == items.size(), "one value per item");
          FUZZ_CHECK(TF::PacketLength(items) <= TF::PacketMax, "only formats within the packet unpack");
        }
        uint8_t payload[TF::PayloadMax];
        if (TF::PacketLength(items) <= TF::PacketMax) TF::Pack(items, values, payload, error);
      }
      TF::UIDFromText(std::string_view(reinterpret_cast<const char*>(buffer) + 8, length - 8));
      std::memmove(buffer, buffer + length, pending - length);
      pending -= length;
    }
    FUZZ_CHECK(pending < sizeof buffer || broken, "the buffer never stays full of unframed bytes");
  }
  return 0;
}
