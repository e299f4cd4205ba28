#!/usr/bin/env bash
# Starts a Windows program under Wine for one architecture and prefix, with
# the project's Wine environment: what CTest runs each Windows test with.
# Usage: scripts/wine-exec.sh <i686|x86_64> <prefix> <program> [arguments...]
set -euo pipefail
source "$(dirname "$0")/lib/quendal.sh"
[ $# -ge 3 ] || quendal_fail "needs an architecture, a prefix and a program." \
  "Usage: $0 <i686|x86_64> <prefix> <program> [arguments...]"
quendal_wine_env "$1" "$2"
shift 2
exec "$quendal_wine" "$@"
