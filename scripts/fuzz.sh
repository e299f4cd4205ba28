#!/usr/bin/env bash
# Builds the libFuzzer targets natively with clang, AddressSanitizer and
# UndefinedBehaviorSanitizer (build/fuzz), and runs each for the given time,
# one after another, from its committed seed corpus.
# Usage: scripts/fuzz.sh [seconds per target, default 60] [target ...]
# Targets: installation_reader, link_replies (default: both). New inputs are
# kept in build/fuzz/corpus/<target>, crashes in build/fuzz/crashes/<target>,
# and each run's output in build/fuzz/<target>.log.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
cd "$top"
seconds=${1:-60}
shift || true
targets=("$@")
[ ${#targets[@]} -gt 0 ] || targets=(installation_reader link_replies)

scripts/setup.sh
for tool in clang clang++; do
  command -v "$tool" >/dev/null || { echo "fuzz.sh needs $tool (Debian: clang, libclang-rt-14-dev)"; exit 1; }
done

CC=clang CXX=clang++ cmake -S . -B build/fuzz -G "Unix Makefiles" -DQUENDAL_FUZZ=ON -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build/fuzz -j "$(nproc)" --target "${targets[@]}"

status=0
for target in "${targets[@]}"; do
  work=build/fuzz/corpus/$target
  crashes=build/fuzz/crashes/$target
  mkdir -p "$work" "$crashes"
  echo "== $target for $seconds s"
  # The first folder receives the new inputs; the committed seeds are read only.
  if ! build/fuzz/fuzz/"$target" "$work" "fuzz/corpus/$target" -max_total_time="$seconds" \
      -artifact_prefix="$crashes/" -print_final_stats=1 >"build/fuzz/$target.log" 2>&1; then
    status=1
    echo "$target: a crash; see build/fuzz/$target.log and $crashes"
  fi
  grep -E '^#[0-9]+[[:space:]]+DONE|stat::number_of_executed_units|stat::peak_rss_mb|^Done' "build/fuzz/$target.log" || true
done
exit $status
