#include "Core/Crypto.h"

#include "Core/Error.h"
#include "Core/SharedLibrary.h"

#define OPENSSL_SUPPRESS_DEPRECATED  // the MD5 block function is what we need
#include <openssl/evp.h>
#include <openssl/md5.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <system_error>
#include <thread>
#include <vector>

namespace {

const char Source[] = "Core\\Crypto";
const char Soname[] = "libcrypto.so.3";

// libcrypto's functions, loaded with the first digest: the program's start does not pay
// for the library.
struct TCryptoApi {
  decltype(&::MD5_Transform) MD5Transform;
  decltype(&::EVP_Digest) Digest;
  decltype(&::EVP_sha256) Sha256;
};

// Set once Crypto() has looked for the library, found or not.
std::atomic<bool> Resolved{false};

const TCryptoApi& Crypto() {
  // Null when libcrypto cannot be loaded; resolved once, whichever thread comes first.
  static const TCryptoApi* const api = []() -> const TCryptoApi* {
    TSharedLibrary library(Soname);
    static TCryptoApi loaded;
    library.Get(loaded.MD5Transform, "MD5_Transform");
    library.Get(loaded.Digest, "EVP_Digest");
    library.Get(loaded.Sha256, "EVP_sha256");
    const TCryptoApi* found = library.Complete() ? &loaded : nullptr;
    Resolved.store(true, std::memory_order_release);
    return found;
  }();
  if (!api) throw TError(Source, __LINE__, std::string("Can't load ") + Soname);
  return *api;
}

}  // namespace

void PrepareCrypto() {
  // Once the library is loaded (by an earlier digest), no thread is started for nothing.
  static std::atomic<bool> started{false};
  if (Resolved.load(std::memory_order_acquire) || started.exchange(true)) return;
  try {
    // Detached: a program ending meanwhile waits for the loader at most.
    std::thread([] {
      try {
        Crypto();
      } catch (...) {
        // The first digest reports it.
      }
    }).detach();
  } catch (const std::system_error&) {
  }
}

void CryptoMD5Block(std::uint32_t state[4], const std::uint8_t* block) {
  MD5_CTX context{};
  context.A = state[0];
  context.B = state[1];
  context.C = state[2];
  context.D = state[3];
  Crypto().MD5Transform(&context, block);
  state[0] = context.A;
  state[1] = context.B;
  state[2] = context.C;
  state[3] = context.D;
}

std::array<std::uint8_t, 32> CryptoSha256(const void* data, std::size_t size) {
  const TCryptoApi& crypto = Crypto();
  unsigned char digest[EVP_MAX_MD_SIZE] = {};
  unsigned int length = 0;
  if (!crypto.Digest(data, size, digest, &length, crypto.Sha256(), nullptr) || length != 32)
    throw TError(Source, __LINE__, "SHA-256 digest failed");
  std::array<std::uint8_t, 32> result;
  for (std::size_t i = 0; i < result.size(); ++i) result[i] = digest[i];
  return result;
}

std::array<std::uint8_t, 32> CryptoHmacSha256(const void* key, std::size_t keySize, const void* data,
                                              std::size_t size) {
  constexpr std::size_t Block = 64;
  std::array<std::uint8_t, Block> padded{};
  if (keySize > Block) {
    const std::array<std::uint8_t, 32> hashed = CryptoSha256(key, keySize);
    std::copy(hashed.begin(), hashed.end(), padded.begin());
  } else if (keySize > 0) {
    std::memcpy(padded.data(), key, keySize);
  }
  std::vector<std::uint8_t> inner(Block + size);
  for (std::size_t i = 0; i < Block; ++i) inner[i] = std::uint8_t(padded[i] ^ 0x36);
  if (size > 0) std::memcpy(inner.data() + Block, data, size);
  const std::array<std::uint8_t, 32> innerDigest = CryptoSha256(inner.data(), inner.size());
  std::array<std::uint8_t, Block + 32> outer{};
  for (std::size_t i = 0; i < Block; ++i) outer[i] = std::uint8_t(padded[i] ^ 0x5c);
  std::copy(innerDigest.begin(), innerDigest.end(), outer.begin() + Block);
  return CryptoSha256(outer.data(), outer.size());
}
