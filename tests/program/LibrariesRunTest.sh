#!/bin/sh
# A headless run whose block requires every script library of the run that used to be a
# "not available in this build" stand-in: sv, parallel, json, json.safe, socket.core,
# mime.core, zip and math.solve. The sample's sink is changed so that its generated start
# function uses each one and prints what it got; the run must end with 0 and print every
# answer, and no "not available in this build".
set -u
program=$1
samples=$2
home=$(mktemp -d) || exit 1
mkdir -m 700 "$home/runtime" || exit 1
trap 'rm -rf "$home"' EXIT
. "$(dirname "$0")/ProgramCopy.sh"
program_copy "$program" "$home"
settings_before=$(settings_state)

project="$home/Libraries"
cp -r "$samples/FirstRun" "$project" || exit 1
sink="$project/.ShowSubSystem--ShowSubSystem/Print--sink"
start="block.start = function()"
start="$start local sv = require('sv').new() print('lib sv', sv:isOpen(), sv:getType('x'))"
start="$start local parallel = require('parallel') local q = parallel.new('t') q:setParameter('21')"
start="$start q:start(\"print('lib instance printed') result = tostring(tonumber(parameter) * 2)\") parallel.wait(q)"
start="$start print('lib parallel', q:getState(), q:getResult())"
start="$start print('lib json', require('json').encode({1, 2}), type(require('json.safe').decode))"
start="$start print('lib socket', type(require('socket.core').tcp), type(require('mime.core').b64))"
start="$start print('lib zip', type(require('zip').new().open))"
start="$start local x = math.solve.findMinimum(function(x) return (x - 2) * (x - 2) end, 0, 5, 0.001)"
start="$start print('lib solve', math.floor(x * 10 + 0.5))"
start="$start end"
sed -i "s/^block.start = function() end\r\?$/$start\r/" "$sink"
if ! grep -q "lib solve" "$sink"; then
  echo "FAIL: the sink of the sample could not be changed"; exit 1
fi

HOME=$home XDG_DATA_HOME=$home/share XDG_CONFIG_HOME=$home/config XDG_CACHE_HOME=$home/cache \
  XDG_RUNTIME_DIR=$home/runtime QT_QPA_PLATFORM=offscreen LANG=C.UTF-8 LC_ALL= \
  timeout 60 "$program" -Project "$project" -Start -TerminateAtStop >"$home/out.txt" 2>"$home/err.txt"
code=$?
status=0
if [ "$code" -ne 0 ]; then
  echo "FAIL: the run ended with $code"; status=1
fi
for expected in "lib sv	false	None" "lib parallel	finished	42" "lib instance printed" "lib json	[1,2]	function" \
                "lib socket	function	function" "lib zip	function" "lib solve	20"; do
  if ! grep -qF "$expected" "$home/out.txt"; then
    echo "FAIL: the run did not print '$expected'"; status=1
  fi
done
if grep -q "Library '.*' is not available in this build" "$home/out.txt"; then
  echo "FAIL: a library was still a stand-in"; status=1
fi
[ "$status" -eq 0 ] || { cat "$home/out.txt" "$home/err.txt"; }
if [ "$(settings_state)" != "$settings_before" ]; then
  echo "FAIL: the run changed the program's own settings file $own_settings"; status=1
fi
exit "$status"
