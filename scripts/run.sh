#!/usr/bin/env bash
# Installs what is missing, builds vela and starts it. Arguments go to the program.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
bash "$root/scripts/build.sh"
exec "$root/build/bin/vela" "$@"
