#!/usr/bin/env bash
# Builds the Debian package BUILD_DIR/packages/tamoipc_VERSION_ARCH.deb (default
# BUILD_DIR: build-deb), configured for the prefix /usr: the module built for
# Lua 5.3 and for 5.4 (in BUILD_DIR/lua5.4), each in Debian's C-module folder
# of its version, as Debian's own Lua modules are, and the programs built for
# Lua 5.3. Install it with
#   apt-get install ./build-deb/packages/tamoipc_*.deb
#   scripts/package-deb.sh [BUILD_DIR]
# JOBS (or CMAKE_BUILD_PARALLEL_LEVEL) sets the build's parallelism (default: all cores).
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
source "$here/scripts/lib.sh"
jobs="$(tamo_jobs)"
build="${1:-$here/build-deb}"
build54="$build/lua5.4"

bash "$here/scripts/install-deps.sh"
options=(-DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_INSTALL_PREFIX=/usr
  -DTAMO_BUILD_TESTS=OFF -DTAMO_BUILD_BENCHMARKS=OFF)
cmake -S "$here" -B "$build54" "${options[@]}" -DTAMO_LUA_VERSION=5.4 >/dev/null
cmake --build "$build54" -j"$jobs"
cmake -S "$here" -B "$build" "${options[@]}" -DTAMO_LUA_VERSION=5.3 \
  -DTAMO_PACKAGE_MODULES_OF="$build54" >/dev/null
cmake --build "$build" -j"$jobs"
rm -rf "$build/packages"
cpack -G DEB --config "$build/CPackConfig.cmake" -B "$build/packages" >/dev/null
rm -rf "$build/packages/_CPack_Packages"
ls "$build"/packages/*.deb
