#!/usr/bin/env bash
# Installs what is missing, builds the program (and only what it needs to run) and runs
# its main job: without arguments the sample project runs headless from start to end,
# its output on the terminal, and the exit status is the run's. With arguments vela
# starts with them (its window needs a display; on a machine without one, use xvfb-run).
# The program is build/bin/vela, with Resources, Library and Samples beside it; tests,
# benchmarks and their packages belong to scripts/test.sh.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
bash "$root/scripts/install-deps.sh" run
# A build folder that scripts/test.sh made keeps its settings; only the program is built.
if [ ! -f "$root/build/CMakeCache.txt" ]; then
  cmake -S "$root" -B "$root/build" -G Ninja -DCMAKE_BUILD_TYPE=Release \
    -DVELA_BUILD_TESTS=OFF -DVELA_BUILD_BENCHMARKS=OFF >/dev/null
fi
cmake --build "$root/build" --target vela vela_data -- -j"${JOBS:-$(nproc)}"
if [ $# -eq 0 ]; then
  QT_QPA_PLATFORM=offscreen exec "$root/build/bin/vela" -Project "$root/build/bin/Samples/FirstRun" -Start -TerminateAtStop
fi
exec "$root/build/bin/vela" "$@"
