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
# The 32-bit console where this machine runs 32-bit programs, else the
# 64-bit one.
#
# Environment: QUENDAL_SHOT_BUILD_DIR, the build folder (default
# build/shot-windows, or build/shot-windows64 for the 64-bit console).
set -euo pipefail
source "$(dirname "$0")/lib/quendal.sh"
top=$quendal_top
cd "$top"

scripts/setup.sh

arch=$(quendal_console_arch)
echo "Photographing the $(quendal_arch_bits "$arch")-bit console."
default_build=build/shot-windows
[ "$arch" = x86_64 ] && default_build=build/shot-windows64
build=${QUENDAL_SHOT_BUILD_DIR:-$default_build}
case $build in /*) ;; *) build="$top/$build" ;; esac
out="$top/docs/console-after-query.png"
# Room around the console and its box in the picture, in pixels.
margin=12
# The virtual screen: as big as Wine's virtual desktop in a display prefix.
screen_size=1024x768x24

echo "Building $build ..."
quendal_step "$build/logs/shot-configure.log" "Configuring $build" quendal_configure_windows "$build" "$arch"
quendal_step "$build/logs/shot-build.log" "Building Quendal.exe in $build" \
  cmake --build "$build" -j "$(nproc)" --target Quendal brenlink
exe="$build/console/Quendal.exe"
cp -u "$build/brenlink/brenlink.dll" "$(dirname "$exe")/"

# The driver is a one-file Windows program: compiled here, with no place in
# the CMake build.
driver="$build/tools/screenshot/drive_console.exe"
driver_source="$top/tools/screenshot/drive_console.cpp"
if [ ! -f "$driver" ] || [ "$driver_source" -nt "$driver" ] || [ "$top/tools/screenshot/drive_common.h" -nt "$driver" ] ||
  [ "$top/res/resource.h" -nt "$driver" ]; then
  mkdir -p "$(dirname "$driver")"
  quendal_step "$build/logs/shot-driver.log" "Compiling the screenshot driver" \
  "$arch-w64-mingw32-g++-posix" -std=c++20 -O2 -Wall -Wextra -municode -DUNICODE -D_UNICODE -D_WIN32_WINNT=0x0601 \
    -I"$top/res" -static -static-libgcc -static-libstdc++ -o "$driver" "$driver_source"
fi

prefix="$build/wineprefix-shot"
scripts/wineprefix.sh "$arch" "$prefix" display
quendal_wine_env "$arch" "$prefix"
# The built-in installation on the wall clock, whatever the caller's shell says.
unset BRENLINK_SIM_FILE BRENLINK_TRACE
export BRENLINK_BACKEND=sim

work=$(mktemp -d)
xvfb=""
console=""
cleanup() {
  [ -n "$console" ] && kill "$console" 2>/dev/null || true
  "$quendal_wineserver" -k 2>/dev/null || true
  [ -n "$console" ] && wait "$console" 2>/dev/null || true
  if [ -n "$xvfb" ]; then
    kill "$xvfb" 2>/dev/null || true
    wait "$xvfb" 2>/dev/null || true
  fi
  rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

quendal_start_virtual_screen "$work" "$screen_size"
xvfb=$quendal_xvfb_pid

echo "Driving the console on $DISPLAY ..."
"$quendal_wine" "$exe" &
console=$!
if ! "$quendal_wine" "$driver" query >"$work/drive.txt"; then
  quendal_fail "the console could not be driven to a query's answer." \
    "Run scripts/test.sh to see whether the console's own tests pass."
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

if ! "$quendal_wine" "$driver" close; then
  quendal_fail "the console did not close; it was ended." "The picture was written all the same; check it."
fi
wait "$console" || true
console=""
