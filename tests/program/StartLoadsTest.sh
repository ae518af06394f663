#!/bin/sh
# Starts the program (argument 1) on the offscreen platform with a home folder of its
# own and checks, once the main window is up (about 2 seconds), that none of the
# libraries it loads on first use is mapped: CPython, libzip, OpenSSL's libcrypto and
# freeglut cost start-up time and are loaded only when a script, an archive, a digest
# or the OpenGL window needs them.
set -u
program=$1
home=$(mktemp -d) || exit 1
mkdir -m 700 "$home/runtime" || exit 1
pid=
cleanup() {
  [ -n "$pid" ] && kill -KILL "$pid" 2>/dev/null
  rm -rf "$home"
}
trap cleanup EXIT
. "$(dirname "$0")/ProgramCopy.sh"
program_copy "$program" "$home"

HOME=$home XDG_DATA_HOME=$home/share XDG_CONFIG_HOME=$home/config XDG_CACHE_HOME=$home/cache \
  XDG_RUNTIME_DIR=$home/runtime QT_QPA_PLATFORM=offscreen LANG=C.UTF-8 LC_ALL= \
  "$program" >"$home/out.txt" 2>"$home/err.txt" &
pid=$!
sleep 2

if ! kill -0 "$pid" 2>/dev/null; then
  wait "$pid"
  echo "FAIL: vela ended within 2 seconds with exit code $?"
  cat "$home/err.txt"
  pid=
  exit 1
fi
cp "/proc/$pid/maps" "$home/maps.txt"
kill -TERM "$pid"
wait "$pid" 2>/dev/null
pid=

status=0
if ! grep -q "libQt6Core" "$home/maps.txt"; then
  echo "FAIL: the program's maps could not be read"; status=1
fi
for library in libpython3 libzip.so libcrypto.so libglut.so; do
  if grep -q "/$library" "$home/maps.txt"; then
    echo "FAIL: $library is loaded at the program's start:"
    grep "/$library" "$home/maps.txt" | head -1
    status=1
  fi
done
exit "$status"
