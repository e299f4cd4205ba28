#!/usr/bin/env bash
# Builds and runs every benchmark and prints its figures: the device link's
# operations and the virtual installation natively, the whole road (bus scan
# and query in wall time) natively, commissioning on the virtual clock (one
# line, and many lines at once), the D4i banks of 64 gear, the emergency log book at the size of
# years (append, report, verify), one
# report exchange through the Linux hidapi backend (natively and for arm64
# under qemu), and
# the console's start-up under Wine
# (the 64-bit console, and the 32-bit one where this machine runs 32-bit
# programs). Benchmarks print figures; only the start-up has targets: a
# figure beyond its target is marked MISSED there, and the script then ends
# with status 1 and one line naming what missed (after every figure).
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
  cmake --build "$bench" -j "$(nproc)" --target link_bench brenlink_bench road_bench commissioning_bench emergency_bench banks_bench keeping_bench lines_bench hidapi_bench logbook_bench
echo "== device link against an always-answering bridge"
"$bench/bench/link/link_bench"
echo "== the virtual installation"
"$bench/bench/brenlink/brenlink_bench"
echo "== the whole road in wall time"
"$bench/bench/road/road_bench"
echo "== commissioning on the virtual clock"
"$bench/bench/commissioning/commissioning_bench"
echo "== emergency gear on the virtual clock: a status sweep, duration tests and their polling"
"$bench/bench/emergency/emergency_bench"
echo "== the D4i banks of 64 gear on the virtual clock, quiet and with 1 % of the answers lost and 1 % garbled"
"$bench/bench/banks/banks_bench"
echo "== keeping an installation on the virtual clock: save, diff, restore, replace"
"$bench/bench/keeping/keeping_bench"
echo "== many lines at once on the virtual clock: 4 lines on one bridge, 4 bridges, 8 lines"
"$bench/bench/lines/lines_bench"
echo "== the emergency log book at 100,000 records: one append with its flush, a one-year report, a verification"
"$bench/bench/logbook/logbook_bench" "$quendal_top/$bench"
echo "== one report exchange through the Linux backend over hidapi, scripted device (CPU cost, for reference)"
"$bench/bench/hidapi/hidapi_bench"
# The same for arm64 (a Raspberry Pi's code), under qemu: qemu's cost, not a Pi's.
arm64_bench=build/arm64-bench
if quendal_can_run_arm64; then
  quendal_step "$logs/arm64-bench-configure.log" "Configuring $arm64_bench" quendal_configure_arm64 "$arm64_bench" \
    -DCMAKE_BUILD_TYPE=Release
  quendal_step "$logs/arm64-bench-build.log" "Building the arm64 hidapi benchmark" \
    cmake --build "$arm64_bench" -j "$(nproc)" --target hidapi_bench
  echo "== the same, built for arm64 and run under qemu-user-static (for reference only)"
  qemu-aarch64-static -L / "$arm64_bench/bench/hidapi/hidapi_bench"
else
  echo "== the arm64 hidapi benchmark is not run: qemu-user-static cannot run arm64 programs here."
fi

# The start-up of the 64-bit console, and of the 32-bit one where this
# machine runs 32-bit programs; the Installation window's benchmark on the
# console this machine runs.
arch=$(quendal_console_arch)
startup_archs=x86_64
[ "$arch" = i686 ] && startup_archs="x86_64 i686"
missed=()
for startup_arch in $startup_archs; do
  tree=$(quendal_windows_tree "$startup_arch")
  targets=startup_bench
  [ "$startup_arch" = "$arch" ] && targets="startup_bench installation_bench"
  quendal_step "$logs/bench-windows-configure-$startup_arch.log" "Configuring $tree" quendal_configure_windows "$tree" "$startup_arch"
  # shellcheck disable=SC2086 # two target names
  quendal_step "$logs/bench-windows-build-$startup_arch.log" "Building the start-up benchmark in $tree" \
    cmake --build "$tree" -j "$(nproc)" --target $targets
  scripts/wineprefix.sh "$startup_arch" "$quendal_top/$tree/wineprefix" null
  bits=$(quendal_arch_bits "$startup_arch")
  echo "== start-up of the $bits-bit console under Wine"
  # The benchmark ends with 2 and a last line "MISSED: ..." when a figure is
  # beyond its target; the other figures are still printed.
  out="$logs/bench-startup-$startup_arch.txt"
  status=0
  cmake --build "$tree" --target run_startup_bench | tee "$out" || status=$?
  if grep -q '^MISSED: ' "$out"; then
    missed+=("$bits-bit: $(sed -n 's/^MISSED: //p' "$out")")
  elif [ "$status" -ne 0 ]; then
    quendal_fail "the start-up benchmark failed." "Its output is above; run scripts/test.sh to see whether the console itself works."
  fi
done

tree=$(quendal_windows_tree "$arch")
echo "== addressing 64 new gear from the Installation window beside the engine alone"
cmake --build "$tree" --target run_installation_bench ||
  quendal_fail "the Installation window's benchmark failed." "Its output is above; run scripts/test.sh to see whether the window itself works."

if [ ${#missed[@]} -gt 0 ]; then
  summary=$(printf '%s; ' "${missed[@]}")
  quendal_fail "start-up MISSED its target (${summary%; })." "The figures are above; see what Quendal.exe imports and loads at start."
fi
