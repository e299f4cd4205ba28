#!/usr/bin/env bash
# The whole test run: installs what is missing, builds natively (plain and
# with AddressSanitizer + UndefinedBehaviorSanitizer) and for Windows with
# MinGW-w64, and runs every test; the Windows tests run under Wine.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
cd "$top"
jobs=$(nproc)

scripts/setup.sh

build() {  # build <dir> <cmake args...>
  local dir=$1; shift
  cmake -S . -B "$dir" -G "Unix Makefiles" "$@" >/dev/null
  cmake --build "$dir" -j "$jobs"
}

echo "== native build"
build build/native
echo "== native build with sanitizers"
build build/sanitize -DQUENDAL_SANITIZE=ON
echo "== Windows build"
build build/windows -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-i686.cmake -DCMAKE_BUILD_TYPE=Release
scripts/wineprefix.sh "$top/build/windows/wineprefix" null

status=0
echo "== native tests"
ctest --test-dir build/native --output-on-failure -j "$jobs" || status=1
echo "== native tests with sanitizers"
ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 \
  ctest --test-dir build/sanitize --output-on-failure -j "$jobs" || status=1
echo "== Windows tests under Wine"
ctest --test-dir build/windows --output-on-failure || status=1
WINEPREFIX="$top/build/windows/wineprefix" wineserver -k 2>/dev/null || true
exit $status
