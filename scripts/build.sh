#!/usr/bin/env bash
# Installs what is missing and builds vela with its tests and benchmarks into build/.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
bash "$root/scripts/install-deps.sh" test
cmake -S "$root" -B "$root/build" -G Ninja -DCMAKE_BUILD_TYPE=Release \
  -DVELA_BUILD_TESTS=ON -DVELA_BUILD_BENCHMARKS=ON >/dev/null
cmake --build "$root/build" -- -j"${JOBS:-$(nproc)}"
