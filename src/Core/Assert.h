#pragma once
// Assertions for internal invariants. A failed assertion is a fault of the program,
// not of the user: it writes
//   Assertion failed: <condition>, file <source>, line <n>
// to standard error and ends the program. The text is ours on every platform
// (glibc's assert prints another one).

#include <cstdio>
#include <cstdlib>
#include <string_view>

namespace vela_detail {

// "/any/where/src/Core/Flags.cpp" -> "Core\Flags": the source name as the program's
// messages give it (folder below src, backslash, name without extension).
inline void WriteSourceName(std::FILE* out, std::string_view file) {
  if (const auto p = file.rfind("/src/"); p != std::string_view::npos) file.remove_prefix(p + 5);
  if (const auto dot = file.rfind('.'); dot != std::string_view::npos) file = file.substr(0, dot);
  for (char c : file) std::fputc(c == '/' ? '\\' : c, out);
}

[[noreturn]] inline void AssertionFailed(const char* condition, const char* source, bool sourceIsPath, int line) {
  std::fputs("Assertion failed: ", stderr);
  std::fputs(condition, stderr);
  std::fputs(", file ", stderr);
  if (sourceIsPath) WriteSourceName(stderr, source); else std::fputs(source, stderr);
  std::fprintf(stderr, ", line %d\n", line);
  std::fflush(stderr);
  std::abort();
}

}  // namespace vela_detail

// VELA_ASSERT(cond): source name and line of the place that checks.
#define VELA_ASSERT(cond) \
  ((cond) ? (void)0 : ::vela_detail::AssertionFailed(#cond, __FILE__, true, __LINE__))

// VELA_ASSERT_AT(cond, source, line): for invariants whose message names the source as
// users know it ("Templates\AutoPtr") with the line of our own source (__LINE__).
#define VELA_ASSERT_AT(cond, source, line) \
  ((cond) ? (void)0 : ::vela_detail::AssertionFailed(#cond, source, false, line))
