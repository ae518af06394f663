#!/bin/sh
# The install: "cmake --install <build> --prefix <temporary>" (arguments: cmake, the build
# folder) places the program with Resources, Library and Samples in lib/vela, the
# command bin/vela, the desktop entry, the icon and the MIME type of "Project.vela"; the
# installed command prints its version and runs a copy of the installed sample from
# start to end (so it finds its Resources beside itself).
set -u
cmake=$1
build=$2
prefix=$(mktemp -d) || exit 1
home=$(mktemp -d) || exit 1
mkdir -m 700 "$home/runtime" || exit 1
trap 'rm -rf "$prefix" "$home"' EXIT
status=0

if ! "$cmake" --install "$build" --prefix "$prefix" >"$home/install.txt" 2>&1; then
  echo "FAIL: cmake --install failed:"; cat "$home/install.txt"; exit 1
fi
for path in lib/vela/vela lib/vela/Resources/Lua lib/vela/Resources/Modules lib/vela/Library \
    lib/vela/Samples/FirstRun/Project.vela bin/vela share/applications/vela.desktop \
    share/icons/hicolor/scalable/apps/vela.svg share/mime/packages/vela.xml; do
  if [ ! -e "$prefix/$path" ]; then echo "FAIL: $path was not installed"; status=1; fi
done
[ -x "$prefix/bin/vela" ] || { echo "FAIL: bin/vela is not a program"; status=1; }
grep -q '^Exec=vela ' "$prefix/share/applications/vela.desktop" || { echo "FAIL: desktop entry without Exec"; status=1; }
grep -q 'MimeType=application/x-vela-project;' "$prefix/share/applications/vela.desktop" ||
  { echo "FAIL: desktop entry without the project type"; status=1; }
grep -q 'pattern="Project.vela"' "$prefix/share/mime/packages/vela.xml" || { echo "FAIL: MIME type without its file"; status=1; }

run() {
  HOME=$home XDG_DATA_HOME=$home/share XDG_CONFIG_HOME=$home/config XDG_CACHE_HOME=$home/cache \
    XDG_RUNTIME_DIR=$home/runtime QT_QPA_PLATFORM=offscreen LANG=C.UTF-8 LC_ALL= \
    timeout 60 "$prefix/bin/vela" "$@" >"$home/out.txt" 2>"$home/err.txt"
}
run --version
code=$?
if [ "$code" -ne 0 ] || ! grep -Eq "^vela V[0-9]" "$home/out.txt"; then
  echo "FAIL: the installed vela --version ended with $code:"; cat "$home/out.txt" "$home/err.txt"; status=1
fi
cp -r "$prefix/lib/vela/Samples/FirstRun" "$home/FirstRun"
run -Project "$home/FirstRun/Project.vela" -Start -TerminateAtStop
code=$?
if [ "$code" -ne 0 ] || ! grep -q "Model has stopped" "$home/out.txt"; then
  echo "FAIL: the installed program did not run the sample (code $code):"; cat "$home/out.txt" "$home/err.txt"; status=1
fi
if grep -q "Missing directory" "$home/out.txt"; then
  echo "FAIL: the installed program misses its folders:"; grep "Missing" "$home/out.txt"; status=1
fi
exit "$status"
