#!/usr/bin/env bash
# quendal-cli told to quit by SIGTERM (a polite kill) or SIGHUP (its terminal
# closed) in the middle of addressing stops as Ctrl+C stops it: it ends
# INITIALISE with TERMINATE, says "cancelled" and exits 130.
#
# quit_signals.sh <top of the repository> <quendal-cli> [emulator...]
set -uo pipefail
top=$1
shift
program=("$@")
unset BRENLINK_USB_VENDOR_ID
export BRENLINK_BACKEND=sim BRENLINK_SIM_FILE="$top/brenlink/examples/new-floor-64.json"
work=$(mktemp -d)
export XDG_CONFIG_HOME=$work
trap 'rm -rf "$work"' EXIT
# Addressing 64 new gear takes minutes of bus time; the signal comes once
# frames are on the bus, and the cancel must end the work well before that.
limit_s=60
failed=0

for signal in TERM HUP INT; do
  trace=$work/trace-$signal.txt
  BRENLINK_TRACE=$trace "${program[@]}" address --all --yes >"$work/out" 2>"$work/err" </dev/null &
  pid=$!
  for _ in $(seq 1 $((limit_s * 10))); do
    grep -qi "initialise" "$trace" 2>/dev/null && break
    sleep 0.1
  done
  kill -s "$signal" $pid
  start=$(date +%s)
  wait $pid
  status=$?
  seconds=$(($(date +%s) - start))
  last=$(grep "forward" "$trace" | tail -n 1)
  echo "SIG$signal: exit $status after $seconds s; last frame: $last"
  cat "$work/out" "$work/err"
  if [ $status -ne 130 ] || ! grep -q "cancelled" "$work/out" || [[ ${last,,} != *terminate* ]] || [ $seconds -gt $limit_s ]; then
    echo "FAILED: SIG$signal must cancel the work, leave the bus with TERMINATE and exit 130"
    failed=1
  fi
done
exit $failed
