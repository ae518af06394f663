#!/bin/sh
# Rebuilding never overwrites a user's work in the samples beside the program
# (arguments: cmake, the placing script): a sample file is placed where it is missing,
# replaced where it is still as placed, and kept where the user changed it; a file the
# samples dropped goes while it is still as placed.
set -u
cmake=$1
script=$2
dir=$(mktemp -d) || exit 1
trap 'rm -rf "$dir"' EXIT
status=0
mkdir -p "$dir/src/P/.hidden" "$dir/bin"
printf 'one\n' >"$dir/src/P/Project.vela"
printf 'block\n' >"$dir/src/P/.hidden/Block--b"
printf 'edit me\n' >"$dir/src/P/Lua--x"
place() {
  "$cmake" -DSOURCE="$dir/src" -DTARGET="$dir/bin/Samples" -DMANIFEST="$dir/placed.txt" -P "$script" >/dev/null ||
    { echo "FAIL: placing failed"; status=1; }
}
expect() {  # file, text
  if [ "$(cat "$dir/bin/Samples/$1" 2>/dev/null)" != "$2" ]; then
    echo "FAIL: $1 holds '$(cat "$dir/bin/Samples/$1" 2>/dev/null)', expected '$2'"; status=1
  fi
}

place
expect P/Project.vela one
expect P/.hidden/Block--b block
expect P/Lua--x "edit me"

# The user edits one file and adds one; the samples change in the source.
printf 'my work\n' >"$dir/bin/Samples/P/Lua--x"
printf 'mine\n' >"$dir/bin/Samples/P/Lua--mine"
rm "$dir/bin/Samples/P/.hidden/Block--b"
printf 'two\n' >"$dir/src/P/Project.vela"
printf 'new sample\n' >"$dir/src/P/Lua--x"
place
expect P/Project.vela two           # unchanged since placed: the newer sample
expect P/Lua--x "my work"           # changed by the user: kept
expect P/Lua--mine mine             # the user's own file: kept
expect P/.hidden/Block--b block     # missing: placed again
place
expect P/Lua--x "my work"

# The samples drop two files: the one still as placed goes, the one the user changed stays.
printf 'old block\n' >"$dir/src/P/.hidden/Old--o"
printf 'kept\n' >"$dir/src/P/Kept--k"
place
printf 'changed\n' >"$dir/bin/Samples/P/Kept--k"
rm "$dir/src/P/.hidden/Old--o" "$dir/src/P/Kept--k"
place
if [ -e "$dir/bin/Samples/P/.hidden/Old--o" ]; then
  echo "FAIL: a dropped sample file still as placed was left behind"; status=1
fi
expect P/Kept--k changed
expect P/Project.vela two
exit "$status"
