#pragma once
// The digest functions the program takes from OpenSSL's libcrypto, and the keyed
// digest built on them. libcrypto is loaded the first time one of them is called, not at the program's start; each raises
// TError "Can't load libcrypto.so.3" when the library cannot be loaded. Safe to call
// from any thread.

#include <array>
#include <cstddef>
#include <cstdint>

// One RFC 1321 compression of the 64-byte block into the chaining state A, B, C, D.
void CryptoMD5Block(std::uint32_t state[4], const std::uint8_t* block);

// The SHA-256 digest of the bytes.
std::array<std::uint8_t, 32> CryptoSha256(const void* data, std::size_t size);

// The RFC 2104 keyed digest HMAC-SHA256 of the bytes under the key (a key longer than
// 64 bytes is hashed first, as the RFC says).
std::array<std::uint8_t, 32> CryptoHmacSha256(const void* key, std::size_t keySize, const void* data,
                                              std::size_t size);

// Loads libcrypto on a helper thread unless it is loaded or loading already, so that
// the first digest (the first save of an opened project) does not wait for it. Without
// a thread, nothing happens: the first digest loads it.
void PrepareCrypto();
