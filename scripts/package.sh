#!/usr/bin/env bash
# Makes the Debian packages of quendal-cli: amd64 from the native tree and
# arm64 from the cross-built tree (build/native/packages/ and
# build/arm64/packages/); packaging/CMakeLists.txt says what they hold.
# `apt install ./quendal-cli_*.deb` sets a machine up.
#
# Only the program is built, with every core: the trees are configured so
# that installing (what CPack does) no longer builds every target first,
# tests and benchmarks included.
set -euo pipefail
source "$(dirname "$0")/lib/quendal.sh"
cd "$quendal_top"
scripts/setup.sh
logs=build/logs

package() {  # package <tree> <configure function> [configure args...]
  local tree=$1 configure=$2
  shift 2
  quendal_step "$logs/$(basename "$tree")-configure.log" "Configuring $tree" "$configure" "$tree" \
    -DCMAKE_SKIP_INSTALL_ALL_DEPENDENCY=ON "$@"
  quendal_step "$logs/$(basename "$tree")-cli-build.log" "Building quendal-cli in $tree" \
    cmake --build "$tree" -j "$(nproc)" --target quendal-cli
  quendal_step "$logs/$(basename "$tree")-package.log" "Packaging quendal-cli in $tree" \
    bash -c "cd '$tree' && cpack -G DEB -B packages"
  ls "$tree"/packages/quendal-cli_*.deb
}
package "$quendal_native_tree" quendal_configure_native
package "$quendal_arm64_tree" quendal_configure_arm64
