#!/usr/bin/env bash
# Installs what the builds, tests and the console need on Debian 12, when
# missing: compilers (native, and MinGW-w64 for 32- and 64-bit Windows),
# CMake, GoogleTest and Google Benchmark, nlohmann/json, CLI11, Wine for both
# architectures (with its i386 part), Xvfb, x11vnc and ImageMagick for the
# run and the screenshot, Python 3 for the icon generator; hidapi for the
# Linux bridges, and for the arm64 (Raspberry Pi) tree the cross compiler,
# the arm64 parts of hidapi and Google Benchmark (multiarch) and
# qemu-user-static to run its tests; headless Chromium, poppler's PDF tools
# and a font to print the log book's report and read it back.
set -euo pipefail
source "$(dirname "$0")/lib/quendal.sh"

packages=(
  build-essential cmake googletest libbenchmark-dev nlohmann-json3-dev libcli11-dev
  g++-mingw-w64-i686-posix binutils-mingw-w64-i686
  g++-mingw-w64-x86-64-posix binutils-mingw-w64-x86-64
  wine wine32 wine64 fonts-wine
  xvfb x11vnc imagemagick
  python3
  libhidapi-dev
  chromium poppler-utils fonts-dejavu-core
  g++-aarch64-linux-gnu libhidapi-dev:arm64 libbenchmark-dev:arm64 qemu-user-static
)
# How long to wait for another package manager to let go of its lock.
lock_wait_seconds=600
lock_poll_seconds=5

installed() {
  dpkg-query -W -f='${Status}' "$1" 2>/dev/null | grep -q '^install ok installed'
}
missing=()
for package in "${packages[@]}"; do
  installed "$package" || missing+=("$package")
done
# wine32 is an i386 package: without that architecture it is not even known;
# likewise the arm64 parts. (Read once: grep -q ending a pipe early would
# fail it under pipefail.)
foreign_architectures=$(dpkg --print-foreign-architectures)
grep -qx i386 <<<"$foreign_architectures" || missing+=(i386-architecture)
grep -qx arm64 <<<"$foreign_architectures" || missing+=(arm64-architecture)
[ ${#missing[@]} -eq 0 ] && exit 0

echo "setup.sh: installing ${missing[*]} with apt-get (the first time takes several minutes) ..."
sudo=""
[ "$(id -u)" -eq 0 ] || sudo="sudo"
log=$quendal_top/build/logs/setup.log
mkdir -p "$(dirname "$log")"

# apt-get fails at once while another apt or dpkg holds its lock (an
# unattended upgrade at boot, say): wait for it instead.
apt_waiting() {
  local waited=0
  until $sudo env DEBIAN_FRONTEND=noninteractive apt-get -o DPkg::Lock::Timeout=$lock_wait_seconds "$@" >>"$log" 2>&1; do
    if ! tail -n 5 "$log" | grep -qi 'lock'; then return 1; fi
    [ $waited -ge $lock_wait_seconds ] && return 1
    [ $waited -eq 0 ] && echo "setup.sh: another package manager is at work; waiting for it ..."
    sleep $lock_poll_seconds
    waited=$((waited + lock_poll_seconds))
  done
}

: >"$log"
for foreign in i386 arm64; do
  if ! grep -qx $foreign <<<"$foreign_architectures"; then
    quendal_step "$log.arch" "Adding the $foreign architecture" $sudo dpkg --add-architecture $foreign
  fi
done
apt_waiting update -qq ||
  { tail -n 20 "$log" >&2; quendal_fail "apt-get update failed (log: $log)." "Check the network and the package sources, then run the script again."; }
to_install=()
for package in "${missing[@]}"; do [[ "$package" = *-architecture ]] || to_install+=("$package"); done
apt_waiting install -y -qq --no-install-recommends "${to_install[@]}" ||
  { tail -n 20 "$log" >&2; quendal_fail "apt-get could not install ${to_install[*]} (log: $log)." "Mend what the log says and run the script again."; }
