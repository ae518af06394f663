#!/usr/bin/env bash
# Installs what is missing, builds vela and runs its main job: without arguments the
# sample project runs headless from start to end, its output on the terminal, and the
# exit status is the run's. With arguments vela starts with them (its window needs a
# display; on a machine without one, use xvfb-run).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
bash "$root/scripts/build.sh"
if [ $# -eq 0 ]; then
  QT_QPA_PLATFORM=offscreen exec "$root/build/bin/vela" -Project "$root/build/bin/Samples/FirstRun" -Start -TerminateAtStop
fi
exec "$root/build/bin/vela" "$@"
