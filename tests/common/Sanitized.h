#pragma once
// Whether this test program runs under AddressSanitizer or ThreadSanitizer: their
// allocators stand in for the C library's heap, and they run the same code several
// times slower.
// VELA_SANITIZED says the same to the preprocessor: cases that look at the C library's
// heap are not built where it is not there.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define VELA_SANITIZED 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define VELA_SANITIZED 1
#endif
#endif
#ifndef VELA_SANITIZED
#define VELA_SANITIZED 0
#endif
inline constexpr bool Sanitized = VELA_SANITIZED;
