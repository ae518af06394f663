#!/bin/sh
# Start-up figures of the main window on the offscreen platform.
#  1. In process: bench_form_main, start-up sequence to window shown, against a plain
#     main window (interleaved repetitions).
#  2. The whole program: "vela -TerminateAtStop" starts, shows its window and ends at
#     once (nothing to run); the wall time of ten such starts, median.
# Usage: bench/startup.sh [build folder]
set -u
build=${1:-build}
export QT_QPA_PLATFORM=offscreen
"$build/bench/bench_form_main" --benchmark_repetitions=10 --benchmark_enable_random_interleaving=true \
  --benchmark_report_aggregates_only=true

home=$(mktemp -d)
trap 'rm -rf "$home"' EXIT
# A private copy of the program, so that its settings and recent list stay out of
# build/bin/vela.ini.
. "$(dirname "$0")/../tests/program/ProgramCopy.sh"
program_copy "$build/bin/vela" "$home"
times=""
for i in 1 2 3 4 5 6 7 8 9 10; do
  start=$(date +%s%N)
  HOME=$home XDG_DATA_HOME=$home/share XDG_CONFIG_HOME=$home/config \
    "$program" -TerminateAtStop >/dev/null 2>&1
  end=$(date +%s%N)
  times="$times $(( (end - start) / 1000000 ))"
done
echo "whole program, start to window shown and ended (ms):$times"
echo "$times" | tr ' ' '\n' | grep . | sort -n | awk '{a[NR]=$1} END {print "median (ms): " a[int((NR+1)/2)]}'
