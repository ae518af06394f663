// Datagrams reach the proxy of a run against the local target from any local account:
// it takes one as an answer only when its digest line proves the key of the upload.
// Whatever the bytes, opening never fails in another way, and an opened answer sealed
// again gives the very datagram.
#include "FuzzSupport.h"

#include "Lua/LuaLibs/LuaLibSysRestricted.h"

#include <string>

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  FuzzSetUp();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // The key of the corpus: 64 times "c".
  static const std::string key(64, 'c');
  const std::string datagram(reinterpret_cast<const char*>(data), size);
  std::string answer;
  if (RestrictedKey::Open(key, datagram, answer))
    FUZZ_CHECK(RestrictedKey::Seal(key, answer) == datagram, "an opened answer is the one that was sealed");
  return 0;
}
