#!/usr/bin/env bash
# Builds Quendal.exe for Windows and starts the console under Wine.
#
# With a display ($DISPLAY set) the console appears there. Without one the
# console runs on a virtual screen (Xvfb) that x11vnc serves on this
# machine's loopback address only; the script says how to connect and runs
# until the console is closed (or Ctrl+C).
#
# Environment: QUENDAL_VNC_PORT, the first port to try (default 5900);
# QUENDAL_BUILD_DIR, the build folder (default build/windows).
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
cd "$top"

scripts/setup.sh

build=${QUENDAL_BUILD_DIR:-build/windows}
case $build in /*) ;; *) build="$top/$build" ;; esac
echo "Building $build ..."
cmake -S . -B "$build" -G "Unix Makefiles" --no-warn-unused-cli -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-i686.cmake \
  -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$build" -j "$(nproc)" --target Quendal >/dev/null

exe="$build/console/Quendal.exe"
if [ ! -f "$exe" ]; then
  echo "run.sh: $exe was not built." >&2
  exit 1
fi
# The build copies brenlink.dll beside the program whenever it builds it.
dll="$build/brenlink/brenlink.dll"
if [ -f "$dll" ]; then
  cp -u "$dll" "$(dirname "$exe")/"
fi
if [ ! -f "$(dirname "$exe")/brenlink.dll" ]; then
  echo "Note: no brenlink.dll beside Quendal.exe; Search will say that the bridge library is missing."
fi

prefix="$build/wineprefix-run"
echo "Preparing the Wine prefix $prefix (the first time takes a few seconds) ..."
scripts/wineprefix.sh "$prefix" display
export WINEPREFIX="$prefix" WINEARCH=win32 WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="

if [ -n "${DISPLAY:-}" ]; then
  echo "Starting the console on $DISPLAY."
  wine "$exe"
  exit 0
fi

# No display: a virtual screen, served over VNC on localhost.
screen=99
while [ -e "/tmp/.X$screen-lock" ] || [ -e "/tmp/.X11-unix/X$screen" ]; do screen=$((screen + 1)); done
logs=$(mktemp -d)
pids=()
cleanup() {
  # Wine first, then the VNC server, then the screen they both use.
  wineserver -k 2>/dev/null || true
  wineserver -w 2>/dev/null || true
  for ((i = ${#pids[@]} - 1; i >= 0; i--)); do
    kill "${pids[i]}" 2>/dev/null || true
    wait "${pids[i]}" 2>/dev/null || true
  done
  rm -rf "$logs"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

Xvfb ":$screen" -screen 0 1024x768x24 -nolisten tcp >"$logs/xvfb.log" 2>&1 &
pids+=($!)
for _ in $(seq 50); do [ -e "/tmp/.X11-unix/X$screen" ] && break; sleep 0.1; done
if [ ! -e "/tmp/.X11-unix/X$screen" ]; then
  echo "run.sh: the virtual screen (Xvfb :$screen) did not start:" >&2
  cat "$logs/xvfb.log" >&2
  exit 1
fi

# -localhost: only this machine can connect; no password is asked for that
# reason. From elsewhere, tunnel through SSH (see below).
x11vnc -display ":$screen" -localhost -autoport "${QUENDAL_VNC_PORT:-5900}" -forever -shared -nopw \
  -quiet >"$logs/vnc.log" 2>&1 &
pids+=($!)
port=""
for _ in $(seq 100); do
  port=$(sed -n 's/^PORT=\([0-9]*\).*/\1/p' "$logs/vnc.log" | head -n 1)
  [ -n "$port" ] && break
  sleep 0.1
done
if [ -z "$port" ]; then
  echo "run.sh: the VNC server (x11vnc) did not start:" >&2
  cat "$logs/vnc.log" >&2
  exit 1
fi

cat <<TEXT

There is no display here, so the console runs on a virtual screen.
To see and use it, connect a VNC viewer to this machine's port $port:

    vncviewer localhost::$port

From another computer, tunnel the port through SSH first:

    ssh -L $port:localhost:$port <user>@<this machine>
    vncviewer localhost::$port

The server listens on localhost only. Close the console to stop (or press Ctrl+C here).

TEXT
# In the background, so that Ctrl+C reaches the clean-up at once.
DISPLAY=":$screen" wine "$exe" &
console=$!
if wait "$console"; then
  echo "The console was closed."
fi
