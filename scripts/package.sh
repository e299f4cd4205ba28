#!/usr/bin/env bash
# Makes the Debian packages of quendal-cli: amd64 from the native tree and
# arm64 from the cross-built tree (build/native/packages/ and
# build/arm64/packages/). Each holds the program, the udev rule and the
# README's part "Linux and Raspberry Pi"; `apt install ./quendal-cli_*.deb`
# sets a machine up.
set -euo pipefail
source "$(dirname "$0")/lib/quendal.sh"
cd "$quendal_top"
scripts/setup.sh
logs=build/logs

package() {  # package <tree> <configure function> [configure args...]
  local tree=$1 configure=$2
  shift 2
  quendal_step "$logs/$(basename "$tree")-configure.log" "Configuring $tree" "$configure" "$tree" "$@"
  quendal_step "$logs/$(basename "$tree")-cli-build.log" "Building quendal-cli in $tree" \
    cmake --build "$tree" -j "$(nproc)" --target quendal-cli
  quendal_step "$logs/$(basename "$tree")-package.log" "Packaging quendal-cli in $tree" \
    bash -c "cd '$tree' && cpack -G DEB -B packages"
  ls "$tree"/packages/quendal-cli_*.deb
}
package "$quendal_native_tree" quendal_configure_native
package "$quendal_arm64_tree" quendal_configure_arm64
