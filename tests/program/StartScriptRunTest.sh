#!/bin/sh
# A project with a start script starts headless: the program (argument 1) started with
# -Start -TerminateAtStop on a copy of the sample FirstRun (argument 2, the folder of the
# samples) whose start script prints a line runs the script in the run folder before the
# run, the line reaches standard output and the run ends with 0.
set -u
program=$1
samples=$2
home=$(mktemp -d) || exit 1
mkdir -m 700 "$home/runtime" || exit 1
trap 'rm -rf "$home"' EXIT
. "$(dirname "$0")/ProgramCopy.sh"
program_copy "$program" "$home"
settings_before=$(settings_state)

cp -r "$samples/FirstRun" "$home/project" || exit 1
sed -i "s|startScriptSource = ''|startScriptSource = 'print(\"start script in \" .. require(\"sys\").getCurrentDirectory())'|" \
  "$home/project/Project.vela"
grep -q "start script in" "$home/project/Project.vela" || { echo "FAIL: the start script was not placed"; exit 1; }

HOME=$home XDG_DATA_HOME=$home/share XDG_CONFIG_HOME=$home/config XDG_CACHE_HOME=$home/cache \
  XDG_RUNTIME_DIR=$home/runtime QT_QPA_PLATFORM=offscreen LANG=C.UTF-8 LC_ALL= \
  timeout 60 "$program" -Project "$home/project" -Start -TerminateAtStop >"$home/out.txt" 2>"$home/err.txt"
code=$?
status=0
if [ "$code" -ne 0 ]; then
  echo "FAIL: the run ended with $code"; cat "$home/out.txt" "$home/err.txt"; status=1
fi
if ! grep -q "start script in $home/project/.run" "$home/out.txt"; then
  echo "FAIL: the start script's line is missing:"; cat "$home/out.txt"; status=1
fi
if ! grep -q "End time reached" "$home/out.txt"; then
  echo "FAIL: the run did not reach its end:"; cat "$home/out.txt"; status=1
fi
if [ "$(settings_state)" != "$settings_before" ]; then
  echo "FAIL: the run changed the program's own settings file"; status=1
fi
exit $status
