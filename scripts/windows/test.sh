#!/usr/bin/env bash
# Runs the Windows build's tests with ctest, each test executable through wine,
# in a fresh wine prefix that is removed afterwards.
#   scripts/windows/test.sh [BUILD_DIR] [extra ctest options...]   (default: build-win)
# Exits with ctest's status. JOBS (or CMAKE_BUILD_PARALLEL_LEVEL) sets ctest's
# parallelism (default: all cores).
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
build="${1:-$here/build-win}"
shift || true
source "$here/scripts/lib.sh"
jobs="$(tamo_jobs)"

if [ ! -f "$build/CTestTestfile.cmake" ]; then
  echo "test.sh: $build is not a configured build; run scripts/windows/build.sh first" >&2
  exit 1
fi

source "$here/scripts/windows/wine-prefix.sh" "$build"

start=$SECONDS
rc=0
ctest --test-dir "$build" --output-on-failure -j"$jobs" "$@" || rc=$?
echo "windows tests: ctest took $((SECONDS - start)) s"
exit "$rc"
