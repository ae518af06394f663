#pragma once
// HashText: the program's one 64-bit hash of an 8-bit text. The diagram clipboard
// keeps it to notice that the clipboard changed after a cut, the block library keys
// its symbol cache with it, and the injector uses it too; all of them must agree on
// the value, so there is exactly this one function.
//
// The hash starts at 37; every byte b, taken as a signed value (-128 to 127), turns
// h into (h * 54059) XOR (b * 76963), with b * 76963 sign-extended to 64 bits and all
// arithmetic wrapping modulo 2^64. Texts are hashed as their UTF-8 bytes, so the same
// QString gives the same hash wherever it is hashed.

#include <cstdint>
#include <string_view>

std::uint64_t HashText(std::string_view text);
