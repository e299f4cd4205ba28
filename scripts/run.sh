#!/usr/bin/env bash
# Builds Quendal.exe for Windows and starts the console under Wine: the
# 32-bit console where this machine runs 32-bit programs, else the 64-bit one.
#
# With a display ($DISPLAY set) the console appears there. Without one the
# console runs on a virtual screen (Xvfb) that x11vnc serves on this
# machine's loopback address only, behind a one-time password that the
# script prints; it runs until the console is closed (or Ctrl+C).
#
# The console runs on the virtual installation (BRENLINK_BACKEND=sim) unless
# the caller's environment chooses another backend.
#
# Environment: QUENDAL_VNC_PORT, the first port to try (default 5900);
# QUENDAL_BUILD_DIR, the build folder (default: the Windows tree of the
# architecture that runs here); QUENDAL_NO_32BIT=1 takes the 64-bit console
# even where 32-bit programs run.
set -euo pipefail
source "$(dirname "$0")/lib/quendal.sh"
cd "$quendal_top"

scripts/setup.sh

arch=$(quendal_console_arch)
if [ "$arch" = i686 ]; then
  echo "Running the 32-bit console (this machine runs 32-bit programs)."
else
  echo "Running the 64-bit console (this machine cannot run 32-bit programs, or QUENDAL_NO_32BIT=1)."
fi
build=${QUENDAL_BUILD_DIR:-$(quendal_windows_tree "$arch")}
case $build in /*) ;; *) build="$quendal_top/$build" ;; esac
logs="$build/logs"
echo "Building $build (the first time takes a few minutes) ..."
quendal_step "$logs/run-configure.log" "Configuring $build" quendal_configure_windows "$build" "$arch"
quendal_step "$logs/run-build.log" "Building Quendal.exe in $build" cmake --build "$build" -j "$(nproc)" --target Quendal

exe="$build/console/Quendal.exe"
[ -f "$exe" ] || quendal_fail "$exe was not built." "See $logs/run-build.log."
# The build copies brenlink.dll beside the program whenever it builds it.
dll="$build/brenlink/brenlink.dll"
[ -f "$dll" ] && cp -u "$dll" "$(dirname "$exe")/"
if [ ! -f "$(dirname "$exe")/brenlink.dll" ]; then
  echo "Note: no brenlink.dll beside Quendal.exe; Search will say that the bridge library is missing."
fi

prefix="$build/wineprefix-run"
scripts/wineprefix.sh "$arch" "$prefix" display
quendal_wine_env "$arch" "$prefix"
# Without a choice brenlink.dll looks for real bridges; this is a try-out.
export BRENLINK_BACKEND=${BRENLINK_BACKEND:-sim}
echo "brenlink backend: $BRENLINK_BACKEND."

if [ -n "${DISPLAY:-}" ]; then
  echo "Starting the console on $DISPLAY."
  "$quendal_wine" "$exe" || quendal_fail "the console ended with an error (exit $?)." \
    "Run it again with WINEDEBUG=err+all in the environment to see Wine's errors."
  exit 0
fi

# No display: a virtual screen, served over VNC on localhost.
work=$(mktemp -d)
chmod 700 "$work"
pids=()
cleanup() {
  # Wine first, then the VNC server, then the screen they both use.
  quendal_wine_stop
  for ((i = ${#pids[@]} - 1; i >= 0; i--)); do
    kill "${pids[i]}" 2>/dev/null || true
    wait "${pids[i]}" 2>/dev/null || true
  done
  rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

quendal_start_virtual_screen "$work" 1024x768x24
pids+=("$quendal_xvfb_pid")
screen=$DISPLAY

# -localhost: only this machine can connect; and a one-time password, since
# any local user could reach the port. The password file is read once and
# deleted by x11vnc ("rm:").
password=$(head -c 12 /dev/urandom | base64 | tr -dc 'A-Za-z0-9' | head -c 8)
(umask 077 && echo "$password" >"$work/vncpass")
x11vnc -display "$screen" -localhost -autoport "${QUENDAL_VNC_PORT:-5900}" -forever -shared \
  -passwdfile "rm:$work/vncpass" -quiet >"$work/vnc.log" 2>&1 &
pids+=($!)
port=""
for _ in $(seq 100); do
  port=$(sed -n 's/^PORT=\([0-9]*\).*/\1/p' "$work/vnc.log" | head -n 1)
  [ -n "$port" ] && break
  sleep 0.1
done
if [ -z "$port" ]; then
  cat "$work/vnc.log" >&2
  quendal_fail "the VNC server (x11vnc) did not start." "Its messages are above; check that x11vnc is installed."
fi

cat <<TEXT

There is no display here, so the console runs on a virtual screen ($screen).
To see and use it, connect a VNC viewer to this machine's port $port:

    vncviewer localhost::$port

From another computer, tunnel the port through SSH first:

    ssh -L $port:localhost:$port <user>@<this machine>
    vncviewer localhost::$port

The server listens on localhost only and asks for this one-time password:

    $password

Close the console to stop (or press Ctrl+C here).

TEXT
# In the background, so that Ctrl+C reaches the clean-up at once.
DISPLAY="$screen" "$quendal_wine" "$exe" &
console=$!
if wait "$console"; then
  echo "The console was closed."
else
  status=$?
  [ $status -ge 128 ] && exit $status
  quendal_fail "the console ended with an error (exit $status)." \
    "Run it again with WINEDEBUG=err+all in the environment to see Wine's errors."
fi
