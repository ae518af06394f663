// Controller variable buffers as the M1 library fills them, with any format word and
// length: the value conversion never reads past the buffer, and storing the value back
// never writes past it.
#include "FuzzSupport.h"

#include "Hardware/M1COMValues.h"

#include <cstring>
#include <vector>

namespace {
lua_State* State = nullptr;
}

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  FuzzSetUp();
  State = luaL_newstate();
  return 0;
}

// Input: the 16-bit format word, the 16-bit length, then the buffer.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 4) return 0;
  uint16_t format, length;
  std::memcpy(&format, data, 2);
  std::memcpy(&length, data + 2, 2);
  // Exact-size copies, so that the address sanitizer sees any access past them.
  const std::vector<uint8_t> buffer(data + 4, data + size);
  lua_State* L = State;
  M1COM::PushValue(L, format, length, buffer.data(), buffer.size());
  std::vector<uint8_t> back(buffer.size());
  M1COM::StoreValue(L, -1, format, length, back.data(), back.size(), -1);
  lua_settop(L, 0);
  return 0;
}
