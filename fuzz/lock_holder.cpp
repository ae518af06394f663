// The holder line of a ".backup" folder's lock file on arbitrary bytes: named or not,
// never a crash, and the words stay short (a hostile file cannot make a long message); the
// second line ("waits for its user") counts only below a holder that is named.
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
  bool asksUser = true;
  const QString words = LockHolderText(std::string_view(reinterpret_cast<const char*>(data), size), holding, &asksUser);
  if (words.size() > 100) std::abort();
  // Only a holder named can say that its save waits for its user.
  if (asksUser && words.isEmpty()) std::abort();
  return 0;
}
