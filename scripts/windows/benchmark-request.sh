#!/usr/bin/env bash
# The request-path benchmark of the Windows build under wine: builds it
# (Release, in build-win-bench unless a folder is given), then runs the same
# parts as on Linux, with a named-pipe client and echo as the raw baseline,
# and prints its table.
#   scripts/windows/benchmark-request.sh [BUILD_DIR] [--quick]
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
build="$here/build-win-bench"
quick=()
for option in "$@"; do
  case "$option" in
    --quick) quick=(--quick) ;;
    *) build="$option" ;;
  esac
done

bash "$here/scripts/windows/build.sh" "$build" -DCMAKE_BUILD_TYPE=Release -DTAMO_BUILD_BENCHMARKS=ON >&2
source "$here/scripts/windows/wine-prefix.sh" "$build"
bash "$here/benchmarks/request/run.sh" "$build/bin" "${quick[@]}" \
  --runner="$here/tests/wine-support/wine-run.sh"
