// The holder line of a ".backup" folder's lock file on arbitrary bytes: named or not,
// never a crash, and the words stay short (a hostile file cannot make a long message).
// The first four bytes give the process id that the lock reports as its holder.
//
// Wired in fuzz/CMakeLists.txt with: vela_fuzzer(lock_holder DEPS Core)
#include "Core/Utils.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::int32_t holding = 0;
  if (size >= sizeof holding) {
    std::memcpy(&holding, data, sizeof holding);
    data += sizeof holding;
    size -= sizeof holding;
  }
  const QString words = LockHolderText(std::string_view(reinterpret_cast<const char*>(data), size), holding);
  if (words.size() > 100) std::abort();
  return 0;
}
