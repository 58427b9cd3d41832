#!/usr/bin/env bash
# Installs the dependencies, builds the project and runs every test.
#   scripts/test.sh                                build/ for Lua 5.3, then build54/ for 5.4
#   scripts/test.sh BUILD_DIR [extra CMake options...]   one build (Lua 5.3 unless
#                                                  -DTAMO_LUA_VERSION=5.4 says otherwise)
# JOBS (or CMAKE_BUILD_PARALLEL_LEVEL) sets the parallelism of the build and of
# ctest (default: all cores).
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
source "$here/scripts/lib.sh"
jobs="$(tamo_jobs)"

bash "$here/scripts/install-deps.sh"
# build_and_test BUILD_DIR [CMake options...]: the exit code of the first step that fails.
build_and_test() {
  local build="$1"
  shift
  cmake -S "$here" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo "$@" >/dev/null &&
    cmake --build "$build" -j"$jobs" &&
    ctest --test-dir "$build" --output-on-failure -j"$jobs"
}
if [ $# -gt 0 ]; then
  build_and_test "$@"
  exit
fi
# Both versions, the second also when the first fails; the first failure's code.
status=0
echo "test: Lua 5.3, in $here/build"
build_and_test "$here/build" -DTAMO_LUA_VERSION=5.3 || status=$?
echo "test: Lua 5.4, in $here/build54"
build_and_test "$here/build54" -DTAMO_LUA_VERSION=5.4 || { code=$?; [ $status -ne 0 ] || status=$code; }
[ $status -eq 0 ] || echo "test: failed (exit code $status)" >&2
exit $status
