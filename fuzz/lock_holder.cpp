// The holder line of a ".backup" folder's lock file on arbitrary bytes: named or not,
// never a crash, and the words stay short (a hostile file cannot make a long message).
//
// Wired in fuzz/CMakeLists.txt with: vela_fuzzer(lock_holder DEPS Core)
#include "Core/Utils.h"

#include <cstdint>
#include <cstdlib>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const QString words = LockHolderText(std::string_view(reinterpret_cast<const char*>(data), size));
  if (words.size() > 100) std::abort();
  return 0;
}
