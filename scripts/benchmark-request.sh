#!/usr/bin/env bash
# The request-path benchmark: installs and builds what it needs (Release, in
# build-bench unless a folder is given), then runs it and prints its table.
#   scripts/benchmark-request.sh [BUILD_DIR] [--quick]
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="$here/build-bench"
quick=()
for option in "$@"; do
  case "$option" in
    --quick) quick=(--quick) ;;
    *) build="$option" ;;
  esac
done

bash "$here/scripts/install-deps.sh"
cmake -S "$here" -B "$build" -DCMAKE_BUILD_TYPE=Release -DTAMO_BUILD_TESTS=OFF >/dev/null
cmake --build "$build" -j"$(nproc)" --target TamoIPC tamoipc-host kiv-peer request-benchmark >/dev/null
bash "$here/benchmarks/request/run.sh" "$build/bin" "${quick[@]}"
