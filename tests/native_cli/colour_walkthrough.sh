#!/usr/bin/env bash
# The colour and luminaire data walk-through (docs/colour.md) as a user
# runs it: the indented lines of that page, in order, as
# written there, with `$Q` the program under test. Each command must end
# with the exit code its comment gives (0 when it names none); the colour
# set must read back, the RGBWAF gear refuse xy, the luminaire in derating
# show it, and the line's CSV hold a row per gear with the banks' words.
#
# colour_walkthrough.sh <top of the repository> <quendal-cli>
set -uo pipefail
top=$1
program=$2
page=$top/docs/colour.md
unset BRENLINK_TRACE BRENLINK_USB_VENDOR_ID BRENLINK_SIM_STATE BRENLINK_SIM_TIME_SCALE
export XDG_CONFIG_HOME=$(mktemp -d)
folders=("$XDG_CONFIG_HOME")
trap 'rm -rf "${folders[@]}"' EXIT
cd "$top" || exit 1
# The bus runs in wall time: the line's banks take about 50 s.
limit_s=150
failed=0
began=$(date +%s)

walk=$(awk '/^# Colour and luminaire data/ {inside = 1; next}
            inside && /^#/ {exit}
            inside && /^    / {print substr($0, 5); seen = 1; next}
            inside && seen {exit}' "$page")
[ -n "$walk" ] || { echo "no walk-through found in $page"; exit 1; }

outputs=()
holds() {  # holds <step> <text expected>
  if ! grep -qF -- "$2" <<<"${outputs[$1]}"; then
    echo "FAILED: step $1 does not hold \"$2\""
    failed=1
  fi
}
steps=0
while IFS= read -r line; do
  command=${line%%#*}
  comment=
  [ "$command" != "$line" ] && comment=${line#*#}
  case $command in
    cmake\ *) continue ;;  # the program under test is built already
    Q=*) Q=$program; continue ;;
    export\ *) eval "$command"; continue ;;
    cd\ *)
      eval "$command" || exit 1
      folders+=("$PWD")
      continue
      ;;
  esac
  expected=0
  if [[ $comment =~ exit\ ([0-9]+) ]]; then expected=${BASH_REMATCH[1]}; fi
  start=$(date +%s%N)
  output=$(eval "$command" 2>&1 </dev/null)
  status=$?
  echo "\$ $line  (exit $status, $((($(date +%s%N) - start) / 1000000)) ms)"
  echo "$output"
  outputs+=("$output")
  steps=$((steps + 1))
  if [ $status -ne "$expected" ]; then
    echo "FAILED: expected exit $expected"
    failed=1
  fi
done <<<"$walk"
[ $steps -eq 7 ] || { echo "FAILED: the walk-through has $steps commands, this test knows 7"; exit 1; }

holds 0 "scene 3         not set"
holds 1 "written"
# Power-on and scene 3 read back as set.
holds 2 "power-on        type xy, x 0.4476, y 0.4074"
holds 2 "scene 3         type xy, x 0.4476, y 0.4074"
holds 3 "the gear has no colour of this type"
holds 4 "thermal derating "
holds 4 "not implemented"
holds 5 "luminaire identification  written"
csv=$(cat line.csv 2>/dev/null)
rows=$(awk 'NR > 1 && /^[0-9]/' <<<"$csv" | wc -l)
if [ "$rows" -ne 8 ]; then
  echo "FAILED: line.csv has $rows gear rows, not 8"
  failed=1
fi
for text in "shortAddress,luminaire GTIN," "active energy (Wh)" "control gear operating time (s)" \
            "light source on-time (s)" "Open plan south" "value unknown" "not implemented" "no such bank" \
            "temporarily unavailable"; do
  if ! grep -qF -- "$text" <<<"$csv"; then
    echo "FAILED: line.csv does not hold \"$text\""
    failed=1
  fi
done

seconds=$(($(date +%s) - began))
echo "the walk-through took $seconds s"
if [ $seconds -gt $limit_s ]; then
  echo "FAILED: the walk-through took longer than $limit_s s"
  failed=1
fi
exit $failed
