#!/usr/bin/env bash
# The log book's report as an inspector gets it: a small book written and
# its page made (report_fixture), printed to PDF by Debian's headless
# Chromium, and the PDF's text read back with pdftotext. The text must hold
# the labels, dates, results and the overdue line; the page must be A4.
# Without Chromium or poppler's tools it fails and says so: it never passes
# without printing.
#
# report_in_browser.sh <report_fixture>
set -uo pipefail
fixture=$1
for tool in chromium pdftotext pdfinfo; do
  if ! command -v "$tool" >/dev/null 2>&1; then
    echo "FAILED: $tool is not installed; scripts/setup.sh installs it (Debian's chromium and poppler-utils)."
    exit 1
  fi
done
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
# Chromium may take this long to start and print (seconds).
print_limit=120
# A4 in points, as pdfinfo rounds it.
a4_width=595
a4_height=842

"$fixture" "$work" || { echo "FAILED: report_fixture could not write the page"; exit 1; }

flags=(--headless --disable-gpu --disable-quic --no-first-run --disable-background-networking
       --disable-component-update --disable-sync --no-pdf-header-footer
       --user-data-dir="$work/profile" --print-to-pdf="$work/report.pdf")
# Chromium's sandbox refuses to run as root.
[ "$(id -u)" -eq 0 ] && flags+=(--no-sandbox)
HOME=$work XDG_CONFIG_HOME=$work/config XDG_CACHE_HOME=$work/cache \
  timeout "$print_limit" chromium "${flags[@]}" "file://$work/report.html" >"$work/chromium.log" 2>&1
status=$?
if [ $status -ne 0 ] || [ ! -s "$work/report.pdf" ]; then
  echo "FAILED: chromium did not print the page (exit $status):"
  tail -n 20 "$work/chromium.log"
  exit 1
fi

failed=0
# One line of words, however the table cells wrapped them.
text=$(pdftotext "$work/report.pdf" - | tr -s '[:space:]' ' ')
for expected in "Emergency lighting log book: Harbour House, floor 2" "stair 1, exit" "corridor A" "plant room" \
                "GTIN 4012345000017" "Line SIMEM001, chip 0x20" "2026-03-10 09:30" "2026-10-20 09:30" \
                "passed" "FAILED failed" "62 min (rated 180 min)" "battery duration failure" "ACTION battery replaced" \
                "function test overdue: last on 2026-08-01, due monthly (at most 31 days apart)" \
                "no duration test on record, due yearly" "log book intact: 24 records" "Next tests due"; do
  if ! grep -qF -- "$expected" <<<"$text"; then
    echo "FAILED: the printed report lacks \"$expected\""
    failed=1
  fi
done
size=$(pdfinfo "$work/report.pdf" | sed -n 's/^Page size: *//p')
read -r width _ height _ <<<"$size"
if [ "$(printf '%.0f' "$width")" != $a4_width ] || [ "$(printf '%.0f' "$height")" != $a4_height ]; then
  echo "FAILED: the page is $size, not A4 ($a4_width x $a4_height pts)"
  failed=1
fi
pages=$(pdfinfo "$work/report.pdf" | sed -n 's/^Pages: *//p')
echo "printed $pages A4 page(s): $size"
[ $failed -eq 0 ] && echo "the printed report holds the labels, dates, results and the overdue tests"
exit $failed
