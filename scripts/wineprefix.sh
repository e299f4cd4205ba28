#!/usr/bin/env bash
# Creates a 32-bit Wine prefix once: .NET and HTML installers skipped, and
# with the null graphics driver unless "display" is asked for.
# Usage: scripts/wineprefix.sh <prefix> [null|display]
set -euo pipefail
prefix=$1
mode=${2:-null}
export WINEPREFIX=$prefix WINEARCH=win32 WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="

if [ ! -f "$prefix/system.reg" ]; then
  mkdir -p "$(dirname "$prefix")"
  wineboot -i >/dev/null 2>&1
  wineserver -w
fi
marker="$prefix/.quendal-$mode"
if [ ! -f "$marker" ]; then
  if [ "$mode" = null ]; then
    wine reg add 'HKCU\Software\Wine\Drivers' /v Graphics /d null /f >/dev/null 2>&1
  else
    wine reg delete 'HKCU\Software\Wine\Drivers' /v Graphics /f >/dev/null 2>&1 || true
    wine reg add 'HKCU\Software\Wine\Explorer' /v Desktop /d Default /f >/dev/null 2>&1
    wine reg add 'HKCU\Software\Wine\Explorer\Desktops' /v Default /d 1024x768 /f >/dev/null 2>&1
    mkdir -p "$prefix/drive_c/windows/Fonts"
    cp -n /usr/share/wine/fonts/*.ttf "$prefix/drive_c/windows/Fonts/" 2>/dev/null || true
  fi
  wineserver -w
  rm -f "$prefix"/.quendal-*
  touch "$marker"
fi
