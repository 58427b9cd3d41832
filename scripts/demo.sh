#!/usr/bin/env bash
# The main job: installs and builds what is needed, starts kiv-peer with the
# example handler on a private endpoint, runs the example script with
# tamoipc-host, and stops the peer.
# Each stage says in one line what it is doing. JOBS (or
# CMAKE_BUILD_PARALLEL_LEVEL) sets the build's parallelism (default: all cores).
#   scripts/demo.sh [BUILD_DIR]
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${1:-$here/build}"
source "$here/scripts/lib.sh"
jobs="$(tamo_jobs)"

echo "demo: checking the Debian packages the build needs (installing what is missing)"
bash "$here/scripts/install-deps.sh"
echo "demo: configuring the build in $build"
cmake -S "$here" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
echo "demo: building the module, tamoipc-host and kiv-peer ($jobs jobs)"
cmake --build "$build" -j"$jobs" --target TamoIPC tamoipc-host kiv-peer >/dev/null

work="$(mktemp -d)"
peer=""
cleanup() {
  [ -n "$peer" ] && kill "$peer" 2>/dev/null && wait "$peer" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT

export KIV_IPC_ENDPOINT="$work/kiv-ipc.sock"
export KIV_DEST_APP="demo-app"
echo "demo: starting kiv-peer with examples/requests/handler.lua"
mkfifo "$work/peer-out"
"$build/bin/kiv-peer" "$here/examples/requests/handler.lua" >"$work/peer-out" &
peer=$!
exec 3<"$work/peer-out"
read -r -t 10 line <&3 && [ "$line" = "ready" ] || { echo "demo: kiv-peer did not start" >&2; exit 1; }

echo "== tamoipc-host examples/requests/demo.lua"
"$build/bin/tamoipc-host" "$here/examples/requests/demo.lua"
