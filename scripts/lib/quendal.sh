# The one place for what every script shares: the build trees and their
# configure lines, the Wine environment per architecture, the probe for
# 32-bit programs, and steps whose output goes to a log that is shown
# (its tail) when they fail. Sourced by the scripts in scripts/; sets
# nothing on its own but `quendal_top`.

quendal_top=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)

# Where each tree lives, relative to the top of the repository.
quendal_native_tree=build/native
quendal_sanitize_tree=build/sanitize
quendal_windows32_tree=build/windows
quendal_windows64_tree=build/windows64
quendal_arm64_tree=build/arm64

# Lines kept from a failed step's log.
quendal_log_tail_lines=40

# ---- Messages ---------------------------------------------------------------

# quendal_fail <what failed> <what to do next>: one line on standard error,
# then exit 1. Every failure of every script ends here.
quendal_fail() {
  echo "$(basename "$0"): $1 $2" >&2
  exit 1
}

# quendal_step <log file> <what it does> <command...>: runs the command with
# its output in the log; on failure shows the log's tail and fails with one
# line naming the step and the log.
quendal_step() {
  local log=$1 what=$2
  shift 2
  mkdir -p "$(dirname "$log")"
  if ! "$@" >"$log" 2>&1; then
    echo "---- last $quendal_log_tail_lines lines of $log" >&2
    tail -n "$quendal_log_tail_lines" "$log" >&2
    echo "----" >&2
    quendal_fail "$what failed." "The whole output is in $log; mend the cause and run the script again."
  fi
}

# ---- Architectures ----------------------------------------------------------

# quendal_can_run_32bit: true when this machine starts 32-bit programs. Asks
# by starting one (the 32-bit Wine loader), never by reading the kernel's
# configuration: some hypervisors refuse 32-bit programs on a kernel that
# supports them. QUENDAL_NO_32BIT=1 makes the answer "no", so the path of a
# 64-bit-only machine can be tried anywhere.
quendal_can_run_32bit() {
  [ "${QUENDAL_NO_32BIT:-0}" = 1 ] && return 1
  [ -x /usr/lib/wine/wine ] || return 1
  /usr/lib/wine/wine --version >/dev/null 2>&1
}

# quendal_console_arch: the architecture whose console this machine runs,
# i686 where 32-bit programs run (the console as specified), else x86_64.
quendal_console_arch() {
  if quendal_can_run_32bit; then echo i686; else echo x86_64; fi
}

# quendal_arch_bits <arch>: 32 or 64.
quendal_arch_bits() {
  case $1 in
    i686) echo 32 ;;
    x86_64) echo 64 ;;
    *) quendal_fail "unknown architecture '$1'." "Use i686 or x86_64." ;;
  esac
}

# quendal_windows_tree <arch>: the Windows build tree of that architecture.
quendal_windows_tree() {
  case $1 in
    i686) echo "$quendal_windows32_tree" ;;
    x86_64) echo "$quendal_windows64_tree" ;;
    *) quendal_fail "unknown architecture '$1'." "Use i686 or x86_64." ;;
  esac
}

# ---- Configure lines --------------------------------------------------------

# quendal_configure_native <tree> [cmake args...]
quendal_configure_native() {
  local tree=$1
  shift
  cmake -S "$quendal_top" -B "$tree" -G "Unix Makefiles" --no-warn-unused-cli "$@"
}

# quendal_configure_arm64 <tree> [cmake args...]: the portable code for
# 64-bit ARM Linux (a Raspberry Pi) with Debian's cross compiler.
quendal_configure_arm64() {
  local tree=$1
  shift
  cmake -S "$quendal_top" -B "$tree" -G "Unix Makefiles" --no-warn-unused-cli \
    -DCMAKE_TOOLCHAIN_FILE="$quendal_top/cmake/linux-aarch64.cmake" "$@"
}

# quendal_can_run_arm64: true when arm64 programs run here, through
# qemu-user-static with the root as prefix (asked by running one, the
# multiarch arm64 loader; cmake/linux-aarch64.cmake says why that prefix).
quendal_can_run_arm64() {
  command -v qemu-aarch64-static >/dev/null 2>&1 || return 1
  [ -e /lib/ld-linux-aarch64.so.1 ] || return 1
  qemu-aarch64-static -L / /lib/ld-linux-aarch64.so.1 --help >/dev/null 2>&1
}

# quendal_configure_windows <tree> <arch> [cmake args...]: a Release build
# with MinGW-w64 for that architecture.
quendal_configure_windows() {
  local tree=$1 arch=$2
  shift 2
  cmake -S "$quendal_top" -B "$tree" -G "Unix Makefiles" --no-warn-unused-cli \
    -DCMAKE_TOOLCHAIN_FILE="$quendal_top/cmake/mingw-$arch.cmake" -DCMAKE_BUILD_TYPE=Release "$@"
}

# ---- Wine -------------------------------------------------------------------

# quendal_wine_env <arch> <prefix>: exports the Wine environment for that
# architecture and prefix, and sets `quendal_wine` (the loader to start
# programs with) and `quendal_wineserver`. The 64-bit loader is named
# directly: Debian's `wine` launcher takes the 32-bit one whenever it is
# installed, even where it cannot run.
quendal_wine_env() {
  local arch=$1 prefix=$2
  case $arch in
    i686)
      export WINEARCH=win32
      quendal_wine=/usr/lib/wine/wine
      quendal_wineserver=/usr/lib/wine/wineserver32
      ;;
    x86_64)
      export WINEARCH=win64
      quendal_wine=/usr/lib/wine/wine64
      quendal_wineserver=/usr/lib/wine/wineserver64
      ;;
    *) quendal_fail "unknown architecture '$arch'." "Use i686 or x86_64." ;;
  esac
  [ -x "$quendal_wineserver" ] || quendal_wineserver=/usr/lib/wine/wineserver
  export WINEPREFIX=$prefix WINELOADER=$quendal_wine WINESERVER=$quendal_wineserver
  export WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
}

# ---- The virtual screen -----------------------------------------------------

# quendal_start_virtual_screen <work folder> <width>x<height>x<depth>: starts
# Xvfb on a display it picks itself (it writes the number to descriptor 3),
# exports DISPLAY and sets `quendal_xvfb_pid`; fails with one line when the
# screen does not come up.
quendal_start_virtual_screen() {
  local work=$1 size=$2
  Xvfb -displayfd 3 -screen 0 "$size" -nolisten tcp 3>"$work/display" >"$work/xvfb.log" 2>&1 &
  quendal_xvfb_pid=$!
  for _ in $(seq 100); do [ -s "$work/display" ] && break; sleep 0.1; done
  if [ ! -s "$work/display" ]; then
    cat "$work/xvfb.log" >&2
    quendal_fail "the virtual screen (Xvfb) did not start." "Its messages are above; check that xvfb is installed."
  fi
  export DISPLAY=":$(head -n 1 "$work/display")"
}

# quendal_wine_stop: ends the Wine server of the prefix in the environment.
quendal_wine_stop() {
  "$quendal_wineserver" -k 2>/dev/null || true
  "$quendal_wineserver" -w 2>/dev/null || true
}
