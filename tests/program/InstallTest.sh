#!/bin/sh
# The install: "cmake --install <build> --prefix <temporary>" (arguments: cmake, the build
# folder) places the program with Resources, Library and Samples in lib/vela, the
# command bin/vela, the desktop entry, the icon and the MIME type of "Project.vela"; the
# installed command prints its version and runs a copy of the installed sample from
# start to end (so it finds its Resources beside itself).
# Then as a user who may not write the program folder (the installed case: as root the
# account "nobody" through setpriv, with its own home and XDG folders in a temporary
# folder; as any other account the installed folder made read-only): the program opens
# and runs a copy of FirstRun in that home and the installed FirstRun itself headless,
# each with exit code 0 and the run's output, without a word of system issues; the
# installed sample is left exactly as it was, and its run lies in the user's cache.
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

# As a user who may not write the program folder.
user=$(mktemp -d) || exit 1
trap 'chmod -R u+w "$prefix" 2>/dev/null; rm -rf "$prefix" "$home" "$user"' EXIT
chmod 755 "$prefix" "$user"
mkdir -m 700 "$user/home" "$user/runtime" || exit 1
cp -r "$prefix/lib/vela/Samples/FirstRun" "$user/FirstRun" || exit 1
as_user() { "$@"; }
if [ "$(id -u)" -eq 0 ]; then
  if ! command -v setpriv >/dev/null 2>&1; then echo "FAIL: setpriv is missing (util-linux)"; exit 1; fi
  as_user() { setpriv --reuid=nobody --regid=nogroup --clear-groups --inh-caps=-all "$@"; }
  chown -R nobody:nogroup "$user/home" "$user/runtime" "$user/FirstRun"
else
  chmod -R a-w "$prefix/lib/vela"
fi
if as_user touch "$prefix/lib/vela/.probe" 2>/dev/null; then
  echo "FAIL: the user may write the installed program folder, nothing is tried"; exit 1
fi
sample=$prefix/lib/vela/Samples/FirstRun
listing() { (cd "$1" && find . -printf '%p %y %m %s %T@\n' | sort); }
sample_before=$(listing "$sample")
run_as_user() {
  as_user env -i PATH=/usr/bin:/bin HOME=$user/home XDG_DATA_HOME=$user/home/share \
    XDG_CONFIG_HOME=$user/home/config XDG_CACHE_HOME=$user/home/cache XDG_RUNTIME_DIR=$user/runtime \
    QT_QPA_PLATFORM=offscreen LANG=C.UTF-8 timeout 60 "$prefix/bin/vela" "$@" >"$home/out.txt" 2>"$home/err.txt"
}
for project in "$user/FirstRun" "$sample"; do
  run_as_user -Project "$project" -Start -TerminateAtStop
  code=$?
  if [ "$code" -ne 0 ] || ! grep -q "Model has stopped" "$home/out.txt" || ! grep -q "^y at the end = " "$home/out.txt"; then
    echo "FAIL: run as a user, the installed program did not run $project (code $code):"
    cat "$home/out.txt" "$home/err.txt"; status=1
  fi
  if grep -Eq "No write access|system issues|No project is open" "$home/out.txt"; then
    echo "FAIL: run as a user, the installed program reported issues for $project:"
    grep -E "No write access|system issues|No project is open" "$home/out.txt"; status=1
  fi
done
if [ "$sample_before" != "$(listing "$sample")" ]; then
  echo "FAIL: the run of the installed sample changed it:"
  echo "$sample_before" >"$home/before.txt"; listing "$sample" >"$home/after.txt"; diff "$home/before.txt" "$home/after.txt"
  status=1
fi
if ! ls -d "$user"/home/cache/vela/runs/*/.run/startup.lua >/dev/null 2>&1; then
  echo "FAIL: the run of the installed sample is not in the user's cache:"; find "$user/home" -maxdepth 5; status=1
fi
exit "$status"
