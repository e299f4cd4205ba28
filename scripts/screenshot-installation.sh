#!/usr/bin/env bash
# Makes the screenshots of the Installation window (docs/console.md):
#   docs/installation-after-addressing.png  the example floor of 64 new gear
#     (brenlink/examples/new-floor-64.json): Search, the system menu's
#     "Installation...", "Address new gear", and the window when the work
#     has ended (about two minutes: the gear are addressed on the wall
#     clock, as on a real bus);
#   docs/installation-settings.png  the tunable-white floor: the settings of
#     its first gear;
#   docs/installation-after-compare.png  the tunable-white floor: saved to an
#     installation file, one gear changed in its settings, then compared
#     with the file.
# Arguments choose among them (address, settings, compare); none makes all.
#
# Builds Quendal.exe and brenlink.dll for Windows and a small driver
# (tools/screenshot), starts the console under Wine on a virtual screen of
# its own (Xvfb), lets the driver work it as an operator would, photographs
# the screen, crops it to the window, then closes everything it started.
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
echo "Photographing the Installation window of the $(quendal_arch_bits "$arch")-bit console."
default_build=build/shot-windows
[ "$arch" = x86_64 ] && default_build=build/shot-windows64
build=${QUENDAL_SHOT_BUILD_DIR:-$default_build}
case $build in /*) ;; *) build="$top/$build" ;; esac
shots=("$@")
[ ${#shots[@]} -gt 0 ] || shots=(address settings compare)
for shot in "${shots[@]}"; do
  case $shot in address | settings | compare) ;; *) quendal_fail "no such picture: $shot." "Choose address, settings or compare." ;; esac
done
# Room around the window in the picture, in pixels.
margin=12
screen_size=1024x768x24

echo "Building $build ..."
quendal_step "$build/logs/shot-configure.log" "Configuring $build" quendal_configure_windows "$build" "$arch"
quendal_step "$build/logs/shot-build.log" "Building Quendal.exe in $build" \
  cmake --build "$build" -j "$(nproc)" --target Quendal brenlink
exe="$build/console/Quendal.exe"
cp -u "$build/brenlink/brenlink.dll" "$(dirname "$exe")/"

# The driver is a one-file Windows program: compiled here, with no place in
# the CMake build.
driver="$build/tools/screenshot/drive_installation.exe"
driver_source="$top/tools/screenshot/drive_installation.cpp"
if [ ! -f "$driver" ] || [ "$driver_source" -nt "$driver" ] || [ "$top/tools/screenshot/drive_common.h" -nt "$driver" ] ||
  [ "$top/res/resource.h" -nt "$driver" ]; then
  mkdir -p "$(dirname "$driver")"
  quendal_step "$build/logs/shot-installation-driver.log" "Compiling the screenshot driver" \
  "$arch-w64-mingw32-g++-posix" -std=c++20 -O2 -Wall -Wextra -municode -DUNICODE -D_UNICODE -D_WIN32_WINNT=0x0601 \
    -I"$top/res" -static -static-libgcc -static-libstdc++ -o "$driver" "$driver_source"
fi

prefix="$build/wineprefix-shot"
scripts/wineprefix.sh "$arch" "$prefix" display
quendal_wine_env "$arch" "$prefix"
# The example floor of the virtual installation on the wall clock, whatever
# the caller's shell or a brenlink.ini says.
unset BRENLINK_TRACE
export BRENLINK_BACKEND=sim
unset BRENLINK_SIM_STATE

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

min() { if [ "$1" -lt "$2" ]; then echo "$1"; else echo "$2"; fi; }
max() { if [ "$1" -gt "$2" ]; then echo "$1"; else echo "$2"; fi; }

# shoot <floor> <picture> <driver action...>: starts the console on the
# floor, lets the driver work it, photographs what the driver names, and
# closes the console.
shoot() {
  local floor=$1 out=$2
  shift 2
  export BRENLINK_SIM_FILE="Z:$floor"
  echo "Driving the console on $DISPLAY for $(basename "$out") ..."
  "$quendal_wine" "$exe" &
  console=$!
  if ! "$quendal_wine" "$driver" "$@" >"$work/drive.txt"; then
    quendal_fail "the Installation window could not be driven ($*)." \
      "Run scripts/test.sh to see whether the window's own tests pass."
  fi
  tr -d '\r' <"$work/drive.txt" >"$work/where.txt"
  read -r _ w_left w_top w_right w_bottom < <(grep '^window ' "$work/where.txt")
  echo "It says: $(sed -n 's/^text //p' "$work/where.txt")"

  import -window root "$work/screen.png"
  read -r screen_width screen_height < <(identify -format '%w %h\n' "$work/screen.png")
  local left top_edge right bottom
  left=$(max 0 $((w_left - margin)))
  top_edge=$(max 0 $((w_top - margin)))
  right=$(min "$screen_width" $((w_right + margin)))
  bottom=$(min "$screen_height" $((w_bottom + margin)))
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
}

tunable="$top/brenlink/examples/tunable-white-floor.json"
for shot in "${shots[@]}"; do
  case $shot in
    address) shoot "$top/brenlink/examples/new-floor-64.json" "$top/docs/installation-after-addressing.png" address ;;
    settings) shoot "$tunable" "$top/docs/installation-settings.png" settings ;;
    compare)
      # Saved to a file of this run's own, which goes with it; named in
      # Windows' form, since the file dialog takes no forward slashes.
      file="Z:$work/meeting-room.json"
      shoot "$tunable" "$top/docs/installation-after-compare.png" compare "${file//\//\\}" ;;
  esac
done
