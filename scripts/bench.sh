#!/usr/bin/env bash
# Builds and runs every benchmark and prints its figures: the device link's
# operations and the virtual installation natively, the whole road (bus scan
# and query in wall time) natively, commissioning on the virtual clock, and
# the console's start-up under Wine.
# Benchmarks print figures; none of them fails on a slow machine.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
cd "$top"
scripts/setup.sh

cmake -S . -B build/bench -G "Unix Makefiles" -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build build/bench -j "$(nproc)" --target link_bench brenlink_bench road_bench commissioning_bench >/dev/null
echo "== device link against an always-answering bridge"
build/bench/bench/link/link_bench
echo "== the virtual installation"
build/bench/bench/brenlink/brenlink_bench
echo "== the whole road in wall time"
build/bench/bench/road/road_bench
echo "== commissioning on the virtual clock"
build/bench/bench/commissioning/commissioning_bench

cmake -S . -B build/windows -G "Unix Makefiles" -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-i686.cmake \
  -DCMAKE_BUILD_TYPE=Release >/dev/null
scripts/wineprefix.sh "$top/build/windows/wineprefix" null
echo "== start-up of the console under Wine"
cmake --build build/windows -j "$(nproc)" --target run_startup_bench
