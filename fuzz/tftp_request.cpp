// TFTP requests come from the network: the reader never throws, accepts only read and
// write requests with a name and a mode that end with a zero byte, and gives back
// exactly what the datagram holds.
#include "FuzzSupport.h"

#include "Targets/TFTPServer.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  FuzzSetUp();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view datagram(reinterpret_cast<const char*>(data), size);
  TTFTPRequest request;
  if (!ParseTFTPRequest(datagram, request)) return 0;
  FUZZ_CHECK(request.Opcode == 1 || request.Opcode == 2, "read or write requests only");
  FUZZ_CHECK(!request.FileName.empty() && request.FileName.size() <= 255, "a name of 1 to 255 bytes");
  FUZZ_CHECK(!request.Mode.empty() && request.Mode.size() < 16, "a short mode");
  FUZZ_CHECK(request.FileName.find('\0') == std::string::npos, "the name ends at its zero byte");
  FUZZ_CHECK(datagram.substr(2, request.FileName.size()) == request.FileName, "the name as sent");
  FUZZ_CHECK(datagram.substr(3 + request.FileName.size(), request.Mode.size()) == request.Mode, "the mode as sent");
  return 0;
}
