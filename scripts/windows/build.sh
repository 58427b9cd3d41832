#!/usr/bin/env bash
# Builds the 32-bit Windows DLLs and executables with mingw-w64.
#   scripts/windows/build.sh [BUILD_DIR] [extra CMake options...]   (default: build-win)
# Installs the toolchain when missing (as root), cross-builds the dependencies
# once into BUILD_DIR/deps, then configures and builds the project.
# Binaries land in BUILD_DIR/bin. JOBS (or CMAKE_BUILD_PARALLEL_LEVEL) sets the
# parallelism (default: all cores).
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
build="${1:-$here/build-win}"
shift || true
source "$here/scripts/lib.sh"
jobs="$(tamo_jobs)"
mkdir -p "$build"
build="$(cd "$build" && pwd)"

timed() {
  local what="$1" start=$SECONDS
  shift
  "$@"
  echo "windows build: $what took $((SECONDS - start)) s"
}

# The native packages bring CMake, pkg-config and GoogleTest's sources.
timed "toolchain" bash -c 'bash "$1/scripts/install-deps.sh" && bash "$1/scripts/windows/install-toolchain.sh"' _ "$here"
JOBS="$jobs" timed "dependencies" bash "$here/scripts/windows/build-deps.sh" "$build/deps"
configure() {
  cmake -S "$here" -B "$build" \
    -DCMAKE_TOOLCHAIN_FILE="$here/cmake/toolchains/mingw-i686.cmake" \
    -DTAMO_WIN_DEPS="$build/deps" \
    -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTAMO_BUILD_BENCHMARKS=OFF "$@" >/dev/null
}
timed "configure" configure "$@"
timed "build" cmake --build "$build" -j"$jobs"
