#!/bin/sh
# Headless batch use: the program (argument 1) started with -Start -TerminateAtStop on
# the offscreen platform must end by itself, never wait at a dialog, and say by its
# exit code whether the run worked.
#   - with a project folder that does not exist: the start fails, the program ends with a non-zero code and
#     says why on standard output;
#   - with a sample project (argument 2, a folder of sample projects; each sample with
#     a "Project.vela" and no remote Lua block is run): it ends with 0 for a sample whose name does not begin
#     with "failing", non-zero for one that does, and the run's output reaches
#     standard output;
#   - "--help" and "--version" print and end with 0, "--version" also without any
#     display; an unknown switch in batch use ends with 2 and the list of switches.
set -u
program=$1
samples=${2:-}
home=$(mktemp -d) || exit 1
mkdir -m 700 "$home/runtime" || exit 1
trap 'rm -rf "$home"' EXIT
. "$(dirname "$0")/ProgramCopy.sh"
program_copy "$program" "$home"
settings_before=$(settings_state)

run() {
  HOME=$home XDG_DATA_HOME=$home/share XDG_CONFIG_HOME=$home/config XDG_CACHE_HOME=$home/cache \
    XDG_RUNTIME_DIR=$home/runtime QT_QPA_PLATFORM=offscreen LANG=C.UTF-8 LC_ALL= \
    timeout 60 "$program" "$@" >"$home/out.txt" 2>"$home/err.txt"
}

status=0
run --help
code=$?
if [ "$code" -ne 0 ] || ! grep -q -- "-TerminateAtStop" "$home/out.txt" || ! grep -q -- "-Project <folder>" "$home/out.txt"; then
  echo "FAIL: --help ended with $code and printed:"; cat "$home/out.txt" "$home/err.txt"; status=1
fi
# No display at all: the platform plugin would abort, so the version must come first.
env -u DISPLAY -u WAYLAND_DISPLAY HOME=$home QT_QPA_PLATFORM=xcb timeout 20 "$program" --version \
  >"$home/out.txt" 2>"$home/err.txt"
code=$?
if [ "$code" -ne 0 ] || ! grep -Eq "^vela V[0-9]+\.[0-9]+[a-z]$" "$home/out.txt"; then
  echo "FAIL: --version without a display ended with $code and printed:"; cat "$home/out.txt" "$home/err.txt"; status=1
fi
run -Strat -TerminateAtStop -Project "$home/missing"
code=$?
if [ "$code" -ne 2 ]; then
  echo "FAIL: an unknown switch in batch use ended with $code, expected 2"; cat "$home/out.txt" "$home/err.txt"; status=1
fi
if ! grep -q -- "-Strat" "$home/err.txt" || ! grep -q -- "-TerminateAtStop" "$home/err.txt"; then
  echo "FAIL: the unknown switch and the list of switches were not written:"; cat "$home/err.txt"; status=1
fi

run -Project "$home/missing" -Start -TerminateAtStop
code=$?
if [ "$code" -eq 0 ] || [ "$code" -eq 124 ]; then
  echo "FAIL: without a project the program ended with $code (expected an error code, not a timeout)"
  status=1
fi
if ! grep -q "No project is open" "$home/out.txt"; then
  echo "FAIL: the failed start was not reported on standard output:"
  cat "$home/out.txt"
  status=1
fi

if [ -n "$samples" ] && [ -d "$samples" ]; then
  for project in "$samples"/*/; do
    project=${project%/}
    [ -f "$project/Project.vela" ] || continue
    # A remote Lua block talks to its deployed target: such a sample runs only after an
    # Upload, which its own test does.
    if find "$project" -name 'LuaEditorRemote--*' | grep -q .; then continue; fi
    copy="$home/$(basename "$project")"
    cp -r "$project" "$copy"
    run -Project "$copy" -Start -TerminateAtStop
    code=$?
    case $(basename "$project") in
      failing*) if [ "$code" -eq 0 ] || [ "$code" -eq 124 ]; then
                  echo "FAIL: $project ended with $code, expected an error code"; status=1; fi ;;
      *) if [ "$code" -ne 0 ]; then
           echo "FAIL: $project ended with $code, expected 0"; cat "$home/out.txt"; status=1; fi
         if ! grep -q "Model has stopped" "$home/out.txt"; then
           echo "FAIL: $project: the end of the run was not written to standard output"; status=1; fi ;;
    esac
  done
fi
# The table-read sample: the table's rows reach the sink one per step, and the end of
# the table ends the run with its message.
if [ -n "$samples" ] && [ -f "$samples/TableRead/Project.vela" ]; then
  cp -r "$samples/TableRead" "$home/TableReadRun"
  run -Project "$home/TableReadRun" -Start -TerminateAtStop
  code=$?
  if [ "$code" -ne 0 ] || ! grep -q "^y(0.4) = 2.5" "$home/out.txt" || grep -q "^y(0.5)" "$home/out.txt" \
     || ! grep -q "End of table reached (table has 5 rows)" "$home/out.txt"; then
    echo "FAIL: the table-read sample ended with $code and printed:"; cat "$home/out.txt"; status=1
  fi
fi
# The dashboard sample: the constant table of its plant reaches the display block on
# every step, and the sum of the power reaches the sink until the end time.
if [ -n "$samples" ] && [ -f "$samples/Dashboard/Project.vela" ]; then
  cp -r "$samples/Dashboard" "$home/DashboardRun"
  run -Project "$home/DashboardRun" -Start -TerminateAtStop
  code=$?
  if [ "$code" -ne 0 ] || ! grep -q "^y(0) = 20" "$home/out.txt" || ! grep -q "^y at the end = 20" "$home/out.txt"; then
    echo "FAIL: the dashboard sample ended with $code and printed:"; cat "$home/out.txt"; status=1
  fi
fi
# A project with a start script: the script runs before the run, its output reaches
# standard output, and the run goes on to its end; a start script that fails ends the
# program with an error code and its message, without a run.
if [ -n "$samples" ] && [ -f "$samples/FirstRun/Project.vela" ]; then
  for kind in working failing; do
    scripted="$home/StartScript$kind"
    cp -r "$samples/FirstRun" "$scripted"
    if [ "$kind" = working ]; then
      script="print('start script of the batch run')"
    else
      script="error('the start script fails on purpose')"
    fi
    sed -i "s/^  startScriptSource = '',/  startScriptSource = \"$script\",/" "$scripted/Project.vela"
    if ! grep -q "start script" "$scripted/Project.vela"; then
      echo "FAIL: the start script could not be set in the sample's project"; status=1; continue
    fi
    run -Project "$scripted" -Start -TerminateAtStop
    code=$?
    if [ "$kind" = working ]; then
      if [ "$code" -ne 0 ]; then
        echo "FAIL: a project with a start script ended with $code, expected 0"; cat "$home/out.txt"; status=1; fi
      if ! grep -q "start script of the batch run" "$home/out.txt" || ! grep -q "Model has stopped" "$home/out.txt"; then
        echo "FAIL: the start script's output or the run's end did not reach standard output:"
        cat "$home/out.txt"; status=1
      fi
    else
      if [ "$code" -eq 0 ] || [ "$code" -eq 124 ]; then
        echo "FAIL: a failing start script ended with $code, expected an error code"; cat "$home/out.txt"; status=1; fi
      if ! grep -q "the start script fails on purpose" "$home/out.txt" || grep -q "Model has stopped" "$home/out.txt"; then
        echo "FAIL: the failing start script was not reported, or the run started:"; cat "$home/out.txt"; status=1
      fi
    fi
  done
fi
# A run that fails: the sample with its sink raising an error in its step ends the
# program by itself with a non-zero code and the error on standard output.
if [ -n "$samples" ] && [ -f "$samples/FirstRun/.ShowSubSystem--ShowSubSystem/Print--sink" ]; then
  broken="$home/BrokenRun"
  cp -r "$samples/FirstRun" "$broken"
  sed -i 's/^  last = u\r\?$/  error("the sink fails on purpose")\r/' "$broken/.ShowSubSystem--ShowSubSystem/Print--sink"
  if ! grep -q "fails on purpose" "$broken/.ShowSubSystem--ShowSubSystem/Print--sink"; then
    echo "FAIL: the sink of the sample could not be broken for the failing run"; status=1
  fi
  run -Project "$broken" -Start -TerminateAtStop
  code=$?
  if [ "$code" -eq 0 ] || [ "$code" -eq 124 ]; then
    echo "FAIL: a failing run ended with $code, expected an error code"; cat "$home/out.txt"; status=1
  fi
  if ! grep -q "fails on purpose" "$home/out.txt"; then
    echo "FAIL: the failing run's error did not reach standard output:"; cat "$home/out.txt"; status=1
  fi
  # The error names the line of the sink's own file, not one of its module in .run.
  line=$(grep -n "fails on purpose" "$broken/.ShowSubSystem--ShowSubSystem/Print--sink" | cut -d: -f1)
  if ! grep -q "Print--sink line $line " "$home/out.txt"; then
    echo "FAIL: the failing run's error did not name line $line of the block file:"; cat "$home/out.txt"; status=1
  fi
fi
# A broken block script: a syntax error in the sink's own script ends the program by
# itself with a non-zero code, and the message names the block file and the line of
# the error in it.
if [ -n "$samples" ] && [ -f "$samples/FirstRun/.ShowSubSystem--ShowSubSystem/Print--sink" ]; then
  broken="$home/BrokenScript"
  cp -r "$samples/FirstRun" "$broken"
  sink="$broken/.ShowSubSystem--ShowSubSystem/Print--sink"
  sed -i 's/^function generic:close() self.opened = false end\r\?$/function generic:close( self.opened = false end\r/' "$sink"
  line=$(grep -n "^function generic:close( self" "$sink" | cut -d: -f1)
  if [ -z "$line" ]; then
    echo "FAIL: the sink's script could not be broken"; status=1
  else
    run -Project "$broken" -Start -TerminateAtStop
    code=$?
    if [ "$code" -eq 0 ] || [ "$code" -eq 124 ]; then
      echo "FAIL: a broken block script ended with $code, expected an error code"; cat "$home/out.txt"; status=1
    fi
    if ! grep -q "Print--sink:$line: " "$home/out.txt"; then
      echo "FAIL: the broken script's error did not name line $line of the block file:"; cat "$home/out.txt"; status=1
    fi
  fi
fi
# Guards: the tests never write into the program's own settings file or recent list.
if [ "$(settings_state)" != "$settings_before" ]; then
  echo "FAIL: the runs changed the program's own settings file $own_settings"; status=1
fi
exit "$status"
