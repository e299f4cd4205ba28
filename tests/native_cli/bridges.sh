#!/usr/bin/env bash
# `quendal-cli bridges` natively as a user starts it: with no setting (real
# bridges, no vendor id) and with a vendor id but no bridge of it, it says so
# at once (with the vendor looked for) and exits 3; with the virtual installation chosen, an example
# floor's two bridges are listed.
#
# bridges.sh <top of the repository> <quendal-cli> [emulator...]
set -uo pipefail
top=$1
shift
program=("$@")
unset BRENLINK_BACKEND BRENLINK_SIM_FILE BRENLINK_TRACE BRENLINK_USB_VENDOR_ID
export XDG_CONFIG_HOME=$(mktemp -d)
trap 'rm -rf "$XDG_CONFIG_HOME"' EXIT
# "At once": well under the read timeout of one bridge (1 s), even under qemu.
limit_ms=3000
failed=0

run() {  # run <expected exit> <text expected in the output> [VAR=value...]
  local expected=$1 text=$2
  shift 2
  local start end status output
  start=$(date +%s%N)
  output=$(env "$@" "${program[@]}" bridges 2>&1 </dev/null)
  status=$?
  end=$(date +%s%N)
  local ms=$(((end - start) / 1000000))
  echo "\$ $* quendal-cli bridges  (exit $status, $ms ms)"
  echo "$output"
  if [ $status -ne "$expected" ] || ! grep -qF -- "$text" <<<"$output" || [ $ms -gt $limit_ms ]; then
    echo "FAILED: expected exit $expected, \"$text\", within $limit_ms ms"
    failed=1
  fi
}

run 3 "BRENLINK_USB_VENDOR_ID is not set"
# No device of this vendor here (0xFFFE is reserved).
run 3 "no bridge found: looked for the hidraw nodes of USB vendor 0xFFFE" BRENLINK_USB_VENDOR_ID=0xFFFE
run 0 "C2024-77" BRENLINK_BACKEND=sim BRENLINK_SIM_FILE="$top/brenlink/examples/two-bridges.json"
exit $failed
