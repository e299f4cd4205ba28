#!/usr/bin/env bash
# Makes the README's screenshot, docs/console-after-query.png: the console on
# the built-in virtual installation after Search, "Short", address 0,
# "Query", "Query: Actual Level" and Send, with the answer box over it.
#
# Builds Quendal.exe and brenlink.dll for Windows and a small driver
# (tools/screenshot), starts the console under Wine on a virtual screen of
# its own (Xvfb) and lets the driver work the controls as an operator would;
# photographs the screen while the answer box is up, crops it to the console
# and the box, then closes everything it started.
#
# Environment: QUENDAL_SHOT_BUILD_DIR, the build folder (default
# build/shot-windows).
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
cd "$top"

scripts/setup.sh

build=${QUENDAL_SHOT_BUILD_DIR:-build/shot-windows}
case $build in /*) ;; *) build="$top/$build" ;; esac
out="$top/docs/console-after-query.png"
# Room around the console and its box in the picture, in pixels.
margin=12
# The virtual screen: as big as Wine's virtual desktop in a display prefix.
screen_size=1024x768x24

echo "Building $build ..."
cmake -S . -B "$build" -G "Unix Makefiles" --no-warn-unused-cli -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-i686.cmake \
  -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$build" -j "$(nproc)" --target Quendal brenlink >/dev/null
exe="$build/console/Quendal.exe"
cp -u "$build/brenlink/brenlink.dll" "$(dirname "$exe")/"

# The driver is a one-file Windows program: compiled here, with no place in
# the CMake build.
driver="$build/tools/screenshot/drive_console.exe"
driver_source="$top/tools/screenshot/drive_console.cpp"
if [ ! -f "$driver" ] || [ "$driver_source" -nt "$driver" ] || [ "$top/res/resource.h" -nt "$driver" ]; then
  mkdir -p "$(dirname "$driver")"
  i686-w64-mingw32-g++-posix -std=c++20 -O2 -Wall -Wextra -municode -DUNICODE -D_UNICODE -D_WIN32_WINNT=0x0601 \
    -I"$top/res" -static -static-libgcc -static-libstdc++ -o "$driver" "$driver_source"
fi

prefix="$build/wineprefix-shot"
echo "Preparing the Wine prefix $prefix ..."
scripts/wineprefix.sh "$prefix" display
export WINEPREFIX="$prefix" WINEARCH=win32 WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
# The built-in installation on the wall clock, whatever the caller's shell says.
unset BRENLINK_BACKEND BRENLINK_SIM_FILE BRENLINK_TRACE

work=$(mktemp -d)
xvfb=""
console=""
cleanup() {
  [ -n "$console" ] && kill "$console" 2>/dev/null || true
  wineserver -k 2>/dev/null || true
  [ -n "$console" ] && wait "$console" 2>/dev/null || true
  if [ -n "$xvfb" ]; then
    kill "$xvfb" 2>/dev/null || true
    wait "$xvfb" 2>/dev/null || true
  fi
  rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

# Xvfb picks a free display itself and writes its number to descriptor 3.
Xvfb -displayfd 3 -screen 0 "$screen_size" -nolisten tcp 3>"$work/display" >"$work/xvfb.log" 2>&1 &
xvfb=$!
for _ in $(seq 100); do [ -s "$work/display" ] && break; sleep 0.1; done
if [ ! -s "$work/display" ]; then
  echo "screenshot.sh: the virtual screen (Xvfb) did not start:" >&2
  cat "$work/xvfb.log" >&2
  exit 1
fi
export DISPLAY=":$(head -n 1 "$work/display")"

echo "Driving the console on $DISPLAY ..."
wine "$exe" &
console=$!
if ! wine "$driver" query >"$work/drive.txt"; then
  echo "screenshot.sh: the console could not be driven to a query's answer." >&2
  exit 1
fi
tr -d '\r' <"$work/drive.txt" >"$work/where.txt"
read -r _ c_left c_top c_right c_bottom < <(grep '^console ' "$work/where.txt")
read -r _ b_left b_top b_right b_bottom < <(grep '^box ' "$work/where.txt")
echo "The answer box says: $(sed -n 's/^text //p' "$work/where.txt")"

import -window root "$work/screen.png"
read -r screen_width screen_height < <(identify -format '%w %h\n' "$work/screen.png")
min() { if [ "$1" -lt "$2" ]; then echo "$1"; else echo "$2"; fi; }
max() { if [ "$1" -gt "$2" ]; then echo "$1"; else echo "$2"; fi; }
left=$(max 0 $(($(min "$c_left" "$b_left") - margin)))
top_edge=$(max 0 $(($(min "$c_top" "$b_top") - margin)))
right=$(min "$screen_width" $(($(max "$c_right" "$b_right") + margin)))
bottom=$(min "$screen_height" $(($(max "$c_bottom" "$b_bottom") + margin)))
mkdir -p "$(dirname "$out")"
# No time stamps in the file: the same screen gives the same bytes.
convert "$work/screen.png" -crop "$((right - left))x$((bottom - top_edge))+$left+$top_edge" +repage -strip \
  -define png:exclude-chunks=date,time "$out"
echo "Wrote $out ($((right - left))x$((bottom - top_edge)))."

if ! wine "$driver" close; then
  echo "screenshot.sh: the console did not close; ending it." >&2
  exit 1
fi
wait "$console" || true
console=""
