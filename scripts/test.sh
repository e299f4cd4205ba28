#!/usr/bin/env bash
# The whole test run: installs what is missing, builds natively (plain and
# with AddressSanitizer + UndefinedBehaviorSanitizer), natively for arm64
# (the Raspberry Pi) with Debian's cross compiler, and for Windows with
# MinGW-w64 for both architectures, and runs every test this machine can run.
# The arm64 tests run under qemu-user-static where it is installed.
# The 64-bit Windows tests always run under wine64; the 32-bit ones where the
# machine starts 32-bit programs. Elsewhere the 32-bit tree is built all the
# same and checked from its files: its resources (read by the 64-bit test
# program) and its library's export table.
#
# Environment: QUENDAL_NO_32BIT=1 answers "no 32-bit programs here" without
# asking the machine, to try the 64-bit-only path anywhere.
set -euo pipefail
source "$(dirname "$0")/lib/quendal.sh"
cd "$quendal_top"
jobs=$(nproc)
logs=build/logs

scripts/setup.sh

if quendal_can_run_32bit; then
  run32=yes
  echo "== This machine runs 32-bit programs: the Windows tests run for both architectures."
else
  run32=no
  if [ "${QUENDAL_NO_32BIT:-0}" = 1 ]; then why="QUENDAL_NO_32BIT=1 says so"; else why="the 32-bit Wine loader would not start"; fi
  echo "== This machine cannot run 32-bit programs ($why): the 32-bit tree is built and checked from its files only."
fi

build() {  # build <tree> <configure function> <configure args...>
  local tree=$1 configure=$2
  shift 2
  echo "== building $tree"
  quendal_step "$logs/$(basename "$tree")-configure.log" "Configuring $tree" "$configure" "$tree" "$@"
  quendal_step "$logs/$(basename "$tree")-build.log" "Building $tree" cmake --build "$tree" -j "$jobs"
}
build "$quendal_native_tree" quendal_configure_native
build "$quendal_sanitize_tree" quendal_configure_native -DQUENDAL_SANITIZE=ON
build "$quendal_arm64_tree" quendal_configure_arm64
build "$quendal_windows64_tree" quendal_configure_windows x86_64
build "$quendal_windows32_tree" quendal_configure_windows i686

failed=()
run() {  # run <name> <command...>: a test run whose failure is counted, not fatal
  local name=$1
  shift
  echo "== $name"
  "$@" || failed+=("$name")
}
run "native tests" ctest --test-dir "$quendal_native_tree" --output-on-failure -j "$jobs"
ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 \
  run "native tests with sanitizers" ctest --test-dir "$quendal_sanitize_tree" --output-on-failure -j "$jobs"
if quendal_can_run_arm64; then
  run "arm64 tests under qemu-user-static" ctest --test-dir "$quendal_arm64_tree" --output-on-failure -j "$jobs"
  arm64_said=""
else
  arm64_said=" (arm64 tests not run: no qemu-user-static here)"
  echo "== arm64 tests not run: qemu-user-static cannot run arm64 programs here; the arm64 tree is built only."
fi
run "64-bit Windows tests under wine64" ctest --test-dir "$quendal_windows64_tree" --output-on-failure
if [ $run32 = yes ]; then
  run "32-bit Windows tests under Wine" ctest --test-dir "$quendal_windows32_tree" --output-on-failure
else
  run "32-bit Windows tree, checked from its files" ctest --test-dir "$quendal_windows32_tree" --output-on-failure \
    -L without-wine
  # The 64-bit resource test reads the 32-bit program's resources as data; it
  # does not run the 32-bit code.
  run "32-bit Quendal.exe's resources, read by the 64-bit test program" \
    scripts/wine-exec.sh x86_64 "$quendal_top/$quendal_windows64_tree/wineprefix" \
    "$quendal_top/$quendal_windows64_tree/tests/res/res_test.exe" \
    "$quendal_top/$quendal_windows32_tree/console/Quendal.exe"
fi

for arch in x86_64 i686; do
  [ $arch = i686 ] && [ $run32 = no ] && continue
  (quendal_wine_env $arch "$quendal_top/$(quendal_windows_tree $arch)/wineprefix" && quendal_wine_stop)
done

if [ ${#failed[@]} -gt 0 ]; then
  quendal_fail "failed: $(IFS=,; echo "${failed[*]}" | sed 's/,/, /g')." \
    "The failing tests' output is above; mend them and run scripts/test.sh again."
fi
echo "== All tests passed$([ $run32 = no ] && echo " (32-bit Windows tests not run: this machine cannot run 32-bit programs)")$arm64_said."
