#!/usr/bin/env bash
# Installs the Debian packages vela needs. Idempotent: only packages that are missing
# are installed.
#   install-deps.sh run    what building and running the program needs
#   install-deps.sh test   that, and what the tests, benchmarks and sanitizer builds need
#                          (the default)
set -euo pipefail
mode=${1:-test}

# Building and running the program.
run_packages=(
  build-essential cmake ninja-build ccache pkg-config
  qt6-base-dev qt6-base-dev-tools
  qt6-charts-dev libqt6opengl6-dev
  qt6-svg-dev
  liblua5.3-dev libssl-dev libzip-dev
  lua-cjson-dev lua-socket-dev
  libx11-dev
  fonts-hack
  libqscintilla2-qt6-dev
  qt6-serialport-dev
  libcurl4-openssl-dev
  qt6-httpserver-dev qt6-websockets-dev freeglut3-dev libglu1-mesa-dev
  python3-dev
)
# Tests, benchmarks, sanitizer and fuzz builds (clang), the screenshot tests' X server (with
# xdotool, xwd and netpbm to drive it and take pictures of it by hand, and openbox, the
# window manager that the stacking tests start to click into windows as a person does)
# and the German locale the tests also run under.
test_packages=(
  lua5.3
  libgtest-dev libgmock-dev libbenchmark-dev libmsgpack-dev
  clang libclang-rt-14-dev
  locales xvfb xauth libgl1-mesa-dri
  xdotool x11-apps netpbm openbox
  chromium curl
  socat stress-ng time
  python3-pyftpdlib python3-openssl openssl tftp-hpa dosfstools mtools
  libuemf-dev
  libreoffice-writer-nogui python3-uno
)

case $mode in
  run) packages=("${run_packages[@]}") ;;
  test) packages=("${run_packages[@]}" "${test_packages[@]}") ;;
  *) echo "usage: $0 [run|test]" >&2; exit 2 ;;
esac

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done

SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi

if [ "${#missing[@]}" -gt 0 ]; then
  echo "Installing: ${missing[*]}"
  $SUDO apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

[ "$mode" = test ] || exit 0

# Tests also run under a German locale, to prove that no decimal comma leaks into
# generated Lua, stored files or datagrams.
if ! locale -a 2>/dev/null | grep -qi '^de_DE\.utf-\?8$'; then
  if [ -f /etc/locale.gen ]; then
    $SUDO sed -i 's/^# *de_DE.UTF-8 UTF-8/de_DE.UTF-8 UTF-8/' /etc/locale.gen
    grep -q '^de_DE.UTF-8 UTF-8' /etc/locale.gen || echo 'de_DE.UTF-8 UTF-8' | $SUDO tee -a /etc/locale.gen >/dev/null
  fi
  $SUDO locale-gen >/dev/null
fi

# The browser test draws the A-Frame scene from a local copy of A-Frame 0.6.0, as this
# machine may not reach the page's own script address. The copy comes from the npm
# registry's tarball, checked before unpacking; only the one script file is taken out
# and nothing from the tarball is run. Skipped when present and intact. The copy lies in
# the user's cache, where the build looks for it (tests/Shell/CMakeLists.txt, the cache
# entry VELA_AFRAME_COPY) and hands its path to the test; without it the test fails.
aframe_dir=${XDG_CACHE_HOME:-$HOME/.cache}/vela-test/aframe-0.6.0
aframe_file=$aframe_dir/aframe.min.js
aframe_tgz_sha1=b15ccbb81ab7649ba43c63530e150c3c5fc124ee
# The 0.6.0 tarball holds its build as dist/aframe-master.js (no minified file).
aframe_member=package/dist/aframe-master.js
aframe_file_sha1=1ac874cbe8e207c7eac0cdb44d715242038940b4
if [ -f "$aframe_file" ] && echo "$aframe_file_sha1  $aframe_file" | sha1sum -c --status; then
  :
else
  aframe_tmp=$(mktemp -d)
  if curl -fsSL --max-time 120 -o "$aframe_tmp/aframe.tgz" https://registry.npmjs.org/aframe/-/aframe-0.6.0.tgz \
     && echo "$aframe_tgz_sha1  $aframe_tmp/aframe.tgz" | sha1sum -c --status \
     && tar -xzf "$aframe_tmp/aframe.tgz" -C "$aframe_tmp" --no-same-owner --no-same-permissions "$aframe_member" \
     && echo "$aframe_file_sha1  $aframe_tmp/$aframe_member" | sha1sum -c --status; then
    mkdir -p "$aframe_dir"
    install -m 0644 "$aframe_tmp/$aframe_member" "$aframe_file"
  else
    echo "A-Frame 0.6.0 could not be fetched or did not match its checksum;" \
      "the browser test fails until $aframe_file is there." >&2
  fi
  rm -rf "$aframe_tmp"
fi
