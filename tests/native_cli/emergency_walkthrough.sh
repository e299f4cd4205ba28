#!/usr/bin/env bash
# The emergency walk-through (docs/emergency.md, "Walk-through on the
# example corridor") as a user runs it, from an empty folder, on the example
# corridor with its emergency gear:
# save, two labels, the status sweep, a staggered duration test, a remedial
# action noted, the inspector's page and the log book verified. Each command
# must end with its exit code, the test must name the corridor's three
# faults, and the page must hold the results.
#
# emergency_walkthrough.sh <top of the repository> <quendal-cli> [emulator...]
set -uo pipefail
top=$1
shift
program=("$@")
unset BRENLINK_TRACE BRENLINK_USB_VENDOR_ID BRENLINK_SIM_STATE
# The gear's battery time runs 36000 times as fast: the 3-hour duration
# tests and the day of recharging between the two halves take seconds.
export BRENLINK_BACKEND=sim BRENLINK_SIM_FILE="$top/brenlink/examples/emergency-floor.json" BRENLINK_SIM_TIME_SCALE=36000
work=$(mktemp -d)
export XDG_CONFIG_HOME=$work/config
trap 'rm -rf "$work"' EXIT
cd "$work" || exit 1
# The bus itself runs in wall time: save reads 15 gear in full (about 30 s
# of frames), the status sweep and the test about 10 s each.
limit_s=120
failed=0
began=$(date +%s)

output=
step() {  # step <expected exit> <quendal-cli's arguments...>
  local expected=$1
  shift
  local start status
  start=$(date +%s%N)
  output=$("${program[@]}" "$@" 2>&1 </dev/null)
  status=$?
  echo "\$ quendal-cli $*  (exit $status, $((($(date +%s%N) - start) / 1000000)) ms)"
  echo "$output"
  if [ $status -ne "$expected" ]; then
    echo "FAILED: expected exit $expected"
    failed=1
  fi
}
holds() {  # holds <what> <text expected> <text>
  if ! grep -qF -- "$2" <<<"$3"; then
    echo "FAILED: $1 does not hold \"$2\""
    failed=1
  fi
}

step 0 save floor.json
step 0 label --short 0 "corridor 10" --file floor.json
step 0 label --short 1 "corridor 2" --file floor.json
step 0 emergency status --file floor.json --operator "A. Smith"
holds "the status" "corridor 2" "$output"
holds "the status" "floor.logbook: 12 records added" "$output"
# 3's battery fails, 7's lamp has failed, 10 ignores START: done, but not everything.
step 5 emergency test duration --stagger --file floor.json --operator "A. Smith"
holds "the test" "3 of 12 gear did not pass the duration test" "$output"
for fault in "3 failed" "7 failed" "10 not started"; do holds "the test" "$fault" "$output"; done
step 0 emergency note --file floor.json --short 3 --action "battery replaced" --operator "A. Smith"
step 0 emergency report --file floor.json --output report.html --site "Corridor, floor 1"
report=$(cat report.html 2>/dev/null)
for text in "Corridor, floor 1" "corridor 2" "corridor 10" "FAILED" "NOT RUN" "battery replaced" "log book intact: 25 records"; do
  holds "report.html" "$text" "$report"
done
step 0 emergency verify --file floor.json
holds "the verification" "intact" "$output"

seconds=$(($(date +%s) - began))
echo "the walk-through took $seconds s"
if [ $seconds -gt $limit_s ]; then
  echo "FAILED: the walk-through took longer than $limit_s s"
  failed=1
fi
exit $failed
