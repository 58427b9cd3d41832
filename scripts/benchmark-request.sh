#!/usr/bin/env bash
# The request-path benchmark: installs and builds what it needs (Release, in
# build-bench, or build-win-bench with --windows, unless a folder is given),
# then runs it and prints its table. With --windows the 32-bit Windows build
# runs under wine, with a named-pipe client and echo as its raw baseline.
#   scripts/benchmark-request.sh [BUILD_DIR] [--quick] [--windows]
# JOBS (or CMAKE_BUILD_PARALLEL_LEVEL) sets the build's parallelism (default: all cores).
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
source "$here/scripts/lib.sh"
jobs="$(tamo_jobs)"
build=""
quick=()
windows=0
for option in "$@"; do
  case "$option" in
    --quick) quick=(--quick) ;;
    --windows) windows=1 ;;
    *) build="$option" ;;
  esac
done

if [ "$windows" -eq 1 ]; then
  build="${build:-$here/build-win-bench}"
  bash "$here/scripts/windows/build.sh" "$build" -DCMAKE_BUILD_TYPE=Release \
    -DTAMO_BUILD_BENCHMARKS=ON >&2
  source "$here/scripts/windows/wine-prefix.sh" "$build"
  bash "$here/benchmarks/request/run.sh" "$build/bin" "${quick[@]}" \
    --runner="$here/tests/wine-support/wine-run.sh"
  exit
fi
build="${build:-$here/build-bench}"
bash "$here/scripts/install-deps.sh" lua-luv lua-cqueues  # the plain-Lua clients' libraries
cmake -S "$here" -B "$build" -DCMAKE_BUILD_TYPE=Release -DTAMO_BUILD_TESTS=OFF >/dev/null
cmake --build "$build" -j"$jobs" --target TamoIPC tamoipc-host kiv-peer request-benchmark >/dev/null
bash "$here/benchmarks/request/run.sh" "$build/bin" "${quick[@]}"
