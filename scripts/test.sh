#!/usr/bin/env bash
# Installs the dependencies, builds the project and runs every test.
#   scripts/test.sh [BUILD_DIR] [extra CMake options...]
# JOBS (or CMAKE_BUILD_PARALLEL_LEVEL) sets the parallelism of the build and of
# ctest (default: all cores).
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
source "$here/scripts/lib.sh"
jobs="$(tamo_jobs)"
build="${1:-$here/build}"
shift || true

bash "$here/scripts/install-deps.sh"
cmake -S "$here" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo "$@" >/dev/null
cmake --build "$build" -j"$jobs"
ctest --test-dir "$build" --output-on-failure -j"$jobs"
