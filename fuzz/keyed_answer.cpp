// Datagrams reach the proxy of a run against the local target from any local account:
// it takes one as the answer to the text it sent last only when its seal proves the key
// for that text's nonce and counter. Whatever the bytes, opening never fails in another
// way; a taken answer sealed again gives the very datagram; a stale one is the answer to
// the text its own seal names; and no proved text opens as an answer.
#include "FuzzSupport.h"

#include "Lua/LuaLibs/LuaLibSysRestricted.h"

#include <string>

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  FuzzSetUp();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // The key, nonce and counter of the corpus.
  static const std::string key(64, 'c'), nonce = "0123456789abcdef0123456789abcdef";
  constexpr std::uint64_t counter = 7;
  const std::string datagram(reinterpret_cast<const char*>(data), size);
  std::string answer;
  switch (RestrictedKey::Open(key, datagram, nonce, counter, answer)) {
    case RestrictedKey::TOpened::Taken:
      FUZZ_CHECK(RestrictedKey::Seal(key, nonce, counter, answer) == datagram,
                 "an opened answer is the one that was sealed");
      break;
    case RestrictedKey::TOpened::Stale: {
      // "--mac " + its nonce + " " + its counter + " " ...
      const std::string itsNonce = datagram.substr(6, 32);
      const std::size_t end = datagram.find(' ', 39);
      FUZZ_CHECK(end != std::string::npos, "a stale answer names its text");
      const std::uint64_t itsCounter = std::stoull(datagram.substr(39, end - 39));
      FUZZ_CHECK(itsNonce != nonce || itsCounter != counter, "a stale answer is for another text");
      FUZZ_CHECK(RestrictedKey::Open(key, datagram, itsNonce, itsCounter, answer) == RestrictedKey::TOpened::Taken,
                 "a stale answer is the answer to the text it names");
      break;
    }
    case RestrictedKey::TOpened::Forged:
      break;
  }
  std::string provedNonce, text;
  std::uint64_t provedCounter = 0;
  if (RestrictedKey::ReadProof(key, datagram, provedNonce, provedCounter, text))
    FUZZ_CHECK(RestrictedKey::Open(key, datagram, provedNonce, provedCounter, answer) ==
                   RestrictedKey::TOpened::Forged,
               "a proved text is no answer");
  return 0;
}
