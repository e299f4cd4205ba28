#!/usr/bin/env bash
# Builds and runs every benchmark and prints its figures: the device link's
# operations and the virtual installation natively, the whole road (bus scan
# and query in wall time) natively, commissioning on the virtual clock, and
# the console's start-up under Wine
# (the 32-bit console where this machine runs 32-bit programs, else the
# 64-bit one). Benchmarks print figures; none of them fails on a slow machine.
set -euo pipefail
source "$(dirname "$0")/lib/quendal.sh"
cd "$quendal_top"
scripts/setup.sh
# Every figure is of the virtual installation, the start-up's too.
export BRENLINK_BACKEND=sim

bench=build/bench
logs=build/logs
quendal_step "$logs/bench-configure.log" "Configuring $bench" quendal_configure_native "$bench" -DCMAKE_BUILD_TYPE=Release
quendal_step "$logs/bench-build.log" "Building the native benchmarks" \
  cmake --build "$bench" -j "$(nproc)" --target link_bench brenlink_bench road_bench commissioning_bench keeping_bench
echo "== device link against an always-answering bridge"
"$bench/bench/link/link_bench"
echo "== the virtual installation"
"$bench/bench/brenlink/brenlink_bench"
echo "== the whole road in wall time"
"$bench/bench/road/road_bench"
echo "== commissioning on the virtual clock"
"$bench/bench/commissioning/commissioning_bench"
echo "== keeping an installation on the virtual clock: save, diff, restore, replace"
"$bench/bench/keeping/keeping_bench"

arch=$(quendal_console_arch)
tree=$(quendal_windows_tree "$arch")
quendal_step "$logs/bench-windows-configure.log" "Configuring $tree" quendal_configure_windows "$tree" "$arch"
quendal_step "$logs/bench-windows-build.log" "Building the start-up benchmark in $tree" \
  cmake --build "$tree" -j "$(nproc)" --target startup_bench installation_bench
scripts/wineprefix.sh "$arch" "$quendal_top/$tree/wineprefix" null
echo "== start-up of the $(quendal_arch_bits "$arch")-bit console under Wine"
cmake --build "$tree" --target run_startup_bench ||
  quendal_fail "the start-up benchmark failed." "Its output is above; run scripts/test.sh to see whether the console itself works."
echo "== addressing 64 new gear from the Installation window beside the engine alone"
cmake --build "$tree" --target run_installation_bench ||
  quendal_fail "the Installation window's benchmark failed." "Its output is above; run scripts/test.sh to see whether the window itself works."
