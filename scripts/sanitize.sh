#!/usr/bin/env bash
# Builds the tests with sanitizers (clang) and runs them; any report fails:
# - build-asan/: AddressSanitizer and UndefinedBehaviorSanitizer, every test, and the
#   seed corpus of every fuzz target replayed once (no new fuzzing);
# - build-tsan/: ThreadSanitizer, the Lua tests (the trace, the watchdog and the
#   states' threads), the TinkerForge connection tests (its receive, callback and
#   probe threads against a stand-in daemon), the block texts made on helpers while
#   a level is stored, and the backups that the backup thread moves during a save.
# Benchmarks are not built here. ccache serves these builds as it serves build/.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
jobs=${JOBS:-$(nproc)}
export CC=clang CXX=clang++

configure() {  # folder, extra options...
  local dir=$1
  shift
  cmake -S "$root" -B "$root/$dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DVELA_BUILD_BENCHMARKS=OFF "$@" >/dev/null
}

# Every report stops the program with an error; leaks are reported too.
# The leak checker of this clang misreads the dynamic TLS of some libraries (libjpeg's, once
# enough modules are loaded) and stops with "Tracer caught signal 11"; without the
# __tls_get_addr interception such blocks are found through the threads' vectors, and
# those allocated inside __tls_get_addr are suppressed in lsan.supp.
strict="halt_on_error=1:abort_on_error=0:detect_leaks=1:detect_stack_use_after_return=1:intercept_tls_get_addr=0"
export UBSAN_OPTIONS="halt_on_error=1:print_stacktrace=1"
export LSAN_OPTIONS="suppressions=$root/scripts/lsan.supp"
export QT_QPA_PLATFORM=offscreen

configure build-asan -DVELA_BUILD_FUZZERS=ON
cmake --build "$root/build-asan" -- -j"$jobs"
cd "$root/build-asan"
# Each test alone with every check; the one that exhausts memory on purpose (and the
# whole-program runs under the German locale, which contain it) may get null from the
# allocator instead of a report.
# The OpenGL window's control image runs Mesa's drivers, which are loaded and unloaded
# behind the leak checker's back (their frames have no module); its other tests run.
ASAN_OPTIONS=$strict ctest --output-on-failure -j"$jobs" --timeout 900 -E 'ExhaustedMemory|_de_DE$|^OpenGLWindow_screenshot$'
ASAN_OPTIONS=$strict:allocator_may_return_null=1 ctest --output-on-failure -j"$jobs" --timeout 900 \
  -R 'ExhaustedMemory|_de_DE$'

configure build-tsan -DVELA_SANITIZE=thread
cmake --build "$root/build-tsan" --target test_Lua test_TinkerForge test_Blocks test_Core -- -j"$jobs"
TSAN_OPTIONS="halt_on_error=1:second_deadlock_stack=1" LANG=C.UTF-8 "$root/build-tsan/tests/test_Lua" --gtest_brief=1
TSAN_OPTIONS="halt_on_error=1:second_deadlock_stack=1" LANG=C.UTF-8 QT_QPA_PLATFORM=offscreen \
  "$root/build-tsan/tests/test_TinkerForge" --gtest_brief=1
TSAN_OPTIONS="halt_on_error=1:second_deadlock_stack=1" LANG=C.UTF-8 QT_QPA_PLATFORM=offscreen \
  "$root/build-tsan/tests/test_Blocks" --gtest_brief=1 --gtest_filter='BlockTextsAhead.*:GenericFile.ALevelStored*'
TSAN_OPTIONS="halt_on_error=1:second_deadlock_stack=1" LANG=C.UTF-8 QT_QPA_PLATFORM=offscreen \
  "$root/build-tsan/tests/test_Core" --gtest_brief=1 --gtest_filter='BackupBatch.*'
