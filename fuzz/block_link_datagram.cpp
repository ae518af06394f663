// Block-link datagrams come from the network: the first MessagePack value is read
// without throwing, and only a text or a number gives a UUID text to look up.
#include "FuzzSupport.h"

#include "Core/Error.h"
#include "Core/UUID.h"
#include "Targets/BlockLink.h"

#include <QtCore/QByteArray>

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  FuzzSetUp();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const QByteArray datagram(reinterpret_cast<const char*>(data), qsizetype(size));
  const std::string text = BlockLinkUUIDText(datagram);
  FUZZ_CHECK(text.size() <= size + 32, "the text comes from the datagram");
  if (text.empty()) return 0;
  try {
    const TUUID uuid(text);
    FUZZ_CHECK(text.size() == 36, "only the standard form parses");
  } catch (const TError&) {
  }
  return 0;
}
