#!/usr/bin/env bash
# The recipe for the native quendal-cli (docs/commissioning.md), as a new user
# runs it: the indented lines under "Running it on the example installations", in order,
# in an environment that has chosen no backend. The settings it exports are
# taken as written; of its commands, the quick `check` runs (the others take
# minutes of bus time in wall time) and must reach the floor's bridge. Then
# the tunable-white walk-through (docs/keeping.md), every command of it.
#
# readme_recipe.sh <top of the repository> [emulator...] <quendal-cli>
set -euo pipefail
top=$(cd "$1" && pwd)
shift
program=("$@")
commissioning=$top/docs/commissioning.md
keeping=$top/docs/keeping.md
cd "$top"
unset BRENLINK_BACKEND BRENLINK_SIM_FILE BRENLINK_TRACE BRENLINK_USB_VENDOR_ID
# Nor may a settings file of the user or the machine choose for it.
export XDG_CONFIG_HOME=$(mktemp -d)
trap 'rm -rf "$XDG_CONFIG_HOME"' EXIT

recipe=$(awk '/^## Running it on the example installations/ {inside = 1; next}
              inside && /^#/ {exit}
              inside && /^    / {print substr($0, 5)}' "$commissioning")
[ -n "$recipe" ] || { echo "no recipe found in $commissioning"; exit 1; }

checks=0
while IFS= read -r line; do
  case $line in
    export\ *) eval "$line" ;;
    *quendal-cli\ check*)
      checks=$((checks + 1))
      set +e
      output=$("${program[@]}" check 2>&1 </dev/null)
      status=$?
      set -e
      echo "\$ quendal-cli check  (exit $status)"
      echo "$output"
      # 3 is "nothing found", 1 a link failure: the recipe did not reach the floor.
      if [ $status -eq 3 ] || [ $status -eq 1 ] || ! grep -q "duplicates: 4" <<<"$output"; then
        echo "FAILED: the recipe does not reach the example floor"
        exit 1
      fi
      ;;
  esac
done <<<"$recipe"
[ $checks -gt 0 ] || { echo "the recipe has no check to run"; exit 1; }
echo "the recipe reaches the example floor"

# The tunable-white walk-through under "Trying it on the example floors",
# every command of it, its files in a folder of its own: each command ends
# done, the first diff finds the changes (exit 6) and, after the restore,
# the last finds none (exit 0).
walk=$(awk '/floor\. On the tunable-white floor:/ {inside = 1; next}
            inside && /^    / {print substr($0, 5); seen = 1; next}
            inside && seen {exit}' "$keeping")
[ -n "$walk" ] || { echo "no tunable-white walk-through found in $keeping"; exit 1; }
scratch=$(mktemp -d)
trap 'rm -rf "$XDG_CONFIG_HOME" "$scratch"' EXIT
walk=${walk//\/tmp\//$scratch/}
diffs=()
while IFS= read -r line; do
  command=${line%%#*}
  command=${command%%; echo*}
  case $command in
    export\ *|rm\ *) eval "$command" ;;
    \$Q\ *)
      eval "set -- ${command#\$Q }"
      set +e
      output=$("${program[@]}" "$@" 2>&1 </dev/null)
      status=$?
      set -e
      echo "\$ quendal-cli $*  (exit $status)"
      echo "$output"
      if [ "$1" = diff ]; then
        diffs+=("$status")
      elif [ $status -ne 0 ]; then
        echo "FAILED: the tunable-white walk-through's command did not end done"
        exit 1
      fi
      ;;
  esac
done <<<"$walk"
if [ "${diffs[*]}" != "6 0" ]; then
  echo "FAILED: the walk-through's diffs exited ${diffs[*]}, not 6 then 0 (restore did not put the floor back)"
  exit 1
fi
echo "the tunable-white walk-through restores the floor"
