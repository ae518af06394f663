#!/bin/sh
# Starts the program (argument 1) on the offscreen platform with a home folder of its
# own, checks that it is still running 2 seconds after it made its folders, ends it, and checks what
# the start left behind: the per-user and documents folders made, no probe file beside
# the program; and that none of the libraries it loads on first use was mapped while it
# ran: CPython, libzip, OpenSSL's libcrypto and freeglut cost start-up time and are
# loaded only when a script, an archive, a digest or the OpenGL window needs them.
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
settings_before=$(settings_state)

HOME=$home XDG_DATA_HOME=$home/share XDG_CONFIG_HOME=$home/config XDG_CACHE_HOME=$home/cache \
  XDG_RUNTIME_DIR=$home/runtime QT_QPA_PLATFORM=offscreen LANG=C.UTF-8 LC_ALL= \
  "$program" >"$home/out.txt" 2>"$home/err.txt" &
pid=$!
# The start has settled the program's folders once they are made (a busy machine may
# take long: up to 120 s); from then the program must keep running for 2 seconds.
name=$(basename "$program")
waited=0
while [ ! -d "$home/share/$name" ] || [ ! -d "$home/Documents/vela" ]; do
  kill -0 "$pid" 2>/dev/null || break
  [ "$waited" -ge 1200 ] && break
  sleep 0.1
  waited=$((waited + 1))
done
sleep 2

if ! kill -0 "$pid" 2>/dev/null; then
  wait "$pid"
  echo "FAIL: vela ended at its start with exit code $?"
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
if grep -q "fatal error" "$home/err.txt"; then
  echo "FAIL: vela reported an error at start:"
  status=1
fi
folder=$(dirname "$program")
name=$(basename "$program")
if [ -e "$folder/.$name.tmp" ]; then
  echo "FAIL: the probe file $folder/.$name.tmp was left behind"
  status=1
fi
for made in "$home/share/$name" "$home/Documents/vela"; do
  if [ ! -d "$made" ]; then
    echo "FAIL: vela did not make the folder $made"
    status=1
  fi
done
if [ "$(settings_state)" != "$settings_before" ]; then
  echo "FAIL: the start changed the program's own settings file $own_settings"; status=1
fi
[ "$status" -eq 0 ] || cat "$home/err.txt"
exit "$status"
