#!/usr/bin/env bash
# Fuzzes one target of fuzz/ for a while: scripts/fuzz.sh <target> <seconds> [libFuzzer options]
# Builds the targets into build-asan/ (clang, AddressSanitizer, UndefinedBehaviorSanitizer).
# New inputs go to build-asan/fuzz/corpus/<target>/ (the seeds in fuzz/corpus stay as
# they are); a crash leaves its input in build-asan/fuzz/findings/<target>/.
# TIMEOUT sets libFuzzer's -timeout in seconds of the clock (default 10), a guard
# against hangs; the targets that run Lua texts under a watchdog report a text that
# runs past its watchdog and half a second of processor time themselves.
set -euo pipefail
if [ $# -lt 2 ]; then
  echo "usage: $0 <target> <seconds> [libFuzzer options]" >&2
  ls "$(dirname "$0")/../fuzz/corpus" >&2
  exit 2
fi
root=$(cd "$(dirname "$0")/.." && pwd)
target=$1
seconds=$2
shift 2
if [ ! -d "$root/fuzz/corpus/$target" ]; then
  echo "no such target: $target" >&2
  exit 2
fi
if [ -z "${VELA_FUZZ_NO_BUILD:-}" ]; then
  CC=clang CXX=clang++ cmake -S "$root" -B "$root/build-asan" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DVELA_BUILD_BENCHMARKS=OFF -DVELA_BUILD_FUZZERS=ON >/dev/null
  cmake --build "$root/build-asan" --target "fuzz_$target" -- -j"${JOBS:-$(nproc)}"
fi
work="$root/build-asan/fuzz"
mkdir -p "$work/corpus/$target" "$work/findings/$target"
export ASAN_OPTIONS="halt_on_error=1:detect_leaks=1:allocator_may_return_null=1"
export UBSAN_OPTIONS="halt_on_error=1:print_stacktrace=1"
export LANG=C.UTF-8 LC_ALL=
exec "$work/fuzz_$target" -max_total_time="$seconds" -max_len="${MAX_LEN:-4096}" -timeout="${TIMEOUT:-10}" -rss_limit_mb=2048 \
  -print_final_stats=1 -artifact_prefix="$work/findings/$target/" "$@" \
  "$work/corpus/$target" "$root/fuzz/corpus/$target"
