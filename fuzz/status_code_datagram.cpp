// Status-code datagrams come from the network: the text and MessagePack forms are read
// without throwing, every code kept is a valid number of a known group, and the server
// publishes any datagram as tokens and snapshots.
#include "FuzzSupport.h"

#include "Core/Tokens.h"
#include "Targets/StatusCodeServer.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  FuzzSetUp();
  static TTokens tokens;
  SetProgramTokens(&tokens);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string datagram(reinterpret_cast<const char*>(data), size);
  bool decoded = false;
  const std::vector<TStatusCode> codes = ParseStatusCodeDatagram(datagram, &decoded);
  const bool text = IsTextStatusCodeDatagram(datagram);
  FUZZ_CHECK(!text || decoded, "a text datagram always counts as a change");
  FUZZ_CHECK(codes.size() <= size + 1, "at most one code per item");
  for (const TStatusCode& code : codes) {
    FUZZ_CHECK(code.Number >= 0 || !text, "text items give no negative numbers");
    FUZZ_CHECK(text || code.Number > 0, "binary keys are positive");
    FUZZ_CHECK(code.Value.Kind() <= TStatusValue::KindNumber2, "a known kind");
    FUZZ_CHECK(code.Value.ToText().size() <= 79, "value texts are short");
  }
  TStatusCodeServer server;
  server.Receive("192.0.2.1", datagram, "From 192.0.2.1:1");
  auto snapshot = server.TakeClientData("192.0.2.1", 10, true);
  FUZZ_CHECK(snapshot != nullptr, "the peer is known after its first datagram");
  for (const TStatusCode& code : snapshot->Codes) FUZZ_CHECK(code.IsPlain(), "only current values are listed");
  FUZZ_CHECK(ProgramTokens()->Get(".statusCodes.string:192.0.2.1") == datagram, "the datagram token is byte for byte");
  return 0;
}
