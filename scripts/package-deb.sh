#!/usr/bin/env bash
# Builds the Debian package BUILD_DIR/packages/tamoipc_VERSION_ARCH.deb (default
# BUILD_DIR: build-deb), configured for the prefix /usr, so that the module
# lands in Debian's Lua 5.3 C-module folder. Install it with
#   apt-get install ./build-deb/packages/tamoipc_*.deb
#   scripts/package-deb.sh [BUILD_DIR]
# JOBS (or CMAKE_BUILD_PARALLEL_LEVEL) sets the build's parallelism (default: all cores).
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
source "$here/scripts/lib.sh"
jobs="$(tamo_jobs)"
build="${1:-$here/build-deb}"

bash "$here/scripts/install-deps.sh"
cmake -S "$here" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_INSTALL_PREFIX=/usr \
  -DTAMO_BUILD_TESTS=OFF -DTAMO_BUILD_BENCHMARKS=OFF >/dev/null
cmake --build "$build" -j"$jobs"
rm -rf "$build/packages"
cpack -G DEB --config "$build/CPackConfig.cmake" -B "$build/packages" >/dev/null
rm -rf "$build/packages/_CPack_Packages"
ls "$build"/packages/*.deb
