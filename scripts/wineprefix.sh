#!/usr/bin/env bash
# Makes a Wine prefix for one architecture, once: .NET and HTML installers
# skipped, and with the null graphics driver unless "display" is asked for.
# A prefix whose first start was interrupted is made anew, not trusted.
# Usage: scripts/wineprefix.sh <i686|x86_64> <prefix> [null|display]
set -euo pipefail
source "$(dirname "$0")/lib/quendal.sh"

[ $# -ge 2 ] || quendal_fail "needs an architecture and a prefix." "Usage: $0 <i686|x86_64> <prefix> [null|display]"
arch=$1
prefix=$2
mode=${3:-null}
case $mode in null | display) ;; *) quendal_fail "unknown mode '$mode'." "Use null or display." ;; esac
case $prefix in /*) ;; *) prefix="$PWD/$prefix" ;; esac
quendal_wine_env "$arch" "$prefix"
if [ "$arch" = i686 ] && ! quendal_can_run_32bit; then
  quendal_fail "this machine cannot run 32-bit programs, so no 32-bit Wine prefix can be made." \
    "Use the 64-bit build (x86_64) here."
fi

# One maker at a time (CTest may start the fixture while a script runs).
mkdir -p "$(dirname "$prefix")"
exec 9>"$prefix.lock"
flock 9

complete="$prefix/.quendal-complete"
log="$prefix.log"
if [ ! -f "$complete" ]; then
  # Whatever is there was left by an interrupted start: begin again.
  "$quendal_wineserver" -k 2>/dev/null || true
  rm -rf "$prefix"
  echo "Making the $(quendal_arch_bits "$arch")-bit Wine prefix $prefix (about 20 s) ..."
  quendal_step "$log" "Making the Wine prefix $prefix" sh -c "\"$quendal_wine\" wineboot -i && \"$quendal_wineserver\" -w"
  touch "$complete"
fi

marker="$prefix/.quendal-$mode"
if [ ! -f "$marker" ]; then
  if [ "$mode" = null ]; then
    quendal_step "$log" "Choosing Wine's null graphics driver" \
      "$quendal_wine" reg add 'HKCU\Software\Wine\Drivers' /v Graphics /d null /f
  else
    "$quendal_wine" reg delete 'HKCU\Software\Wine\Drivers' /v Graphics /f >/dev/null 2>&1 || true
    quendal_step "$log" "Turning on Wine's virtual desktop" sh -c "
      \"$quendal_wine\" reg add 'HKCU\\Software\\Wine\\Explorer' /v Desktop /d Default /f &&
      \"$quendal_wine\" reg add 'HKCU\\Software\\Wine\\Explorer\\Desktops' /v Default /d 1024x768 /f"
    mkdir -p "$prefix/drive_c/windows/Fonts"
    cp -n /usr/share/wine/fonts/*.ttf "$prefix/drive_c/windows/Fonts/" 2>/dev/null || true
  fi
  # The graphics driver is chosen when the server starts.
  "$quendal_wineserver" -w
  rm -f "$prefix"/.quendal-null "$prefix"/.quendal-display
  touch "$marker"
fi
