#!/usr/bin/env bash
# The main job: installs and builds what is needed, starts kiv-peer with the
# example handler on a private endpoint, runs the example script with
# tamoipc-host, and stops the peer.
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${1:-$here/build}"

bash "$here/scripts/install-deps.sh"
cmake -S "$here" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$build" -j"$(nproc)" --target TamoIPC tamoipc-host kiv-peer >/dev/null

work="$(mktemp -d)"
peer=""
cleanup() {
  [ -n "$peer" ] && kill "$peer" 2>/dev/null && wait "$peer" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT

export KIV_IPC_ENDPOINT="$work/kiv-ipc.sock"
export KIV_DEST_APP="demo-app"
mkfifo "$work/peer-out"
"$build/bin/kiv-peer" "$here/examples/requests/handler.lua" >"$work/peer-out" &
peer=$!
exec 3<"$work/peer-out"
read -r -t 10 line <&3 && [ "$line" = "ready" ] || { echo "demo: kiv-peer did not start" >&2; exit 1; }

echo "== tamoipc-host examples/requests/demo.lua"
"$build/bin/tamoipc-host" "$here/examples/requests/demo.lua"
