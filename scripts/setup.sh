#!/usr/bin/env bash
# Installs what the builds, tests and the console need on Debian 12, when
# missing: compilers (native and MinGW-w64), CMake, GoogleTest and Google
# Benchmark, nlohmann/json, Wine with its i386 part, Xvfb, x11vnc and
# ImageMagick for the run and the screenshot, Python 3 for the icon generator.
set -euo pipefail

packages=(
  build-essential cmake googletest libbenchmark-dev nlohmann-json3-dev libcli11-dev
  g++-mingw-w64-i686 binutils-mingw-w64-i686
  wine wine32 fonts-wine
  xvfb x11vnc imagemagick
  python3
)

missing=()
for package in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q '^install ok installed' || missing+=("$package")
done
[ ${#missing[@]} -eq 0 ] && exit 0

echo "Installing: ${missing[*]}"
sudo=""
[ "$(id -u)" -eq 0 ] || sudo="sudo"
if ! dpkg --print-foreign-architectures | grep -qx i386; then
  $sudo dpkg --add-architecture i386
fi
$sudo apt-get update -qq
DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
