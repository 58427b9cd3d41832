# Sourced by the benchmark's scripts: starts kiv-peer with peer-handler.lua on
# a private endpoint in a fresh work folder ($work), and stops it, with the
# folder, when the script exits.
#   start_peer SCRIPT_NAME PEER [RUNNER...]
# With a runner (the Windows build's wine-run.sh), the peer runs through it and
# the endpoint is a named pipe.
start_peer() {
  local name="$1" peer="$2"
  shift 2
  work="$(mktemp -d)"
  peer_pid=""
  trap stop_peer EXIT
  if [ $# -eq 0 ]; then
    export KIV_IPC_ENDPOINT="$work/kiv-ipc.sock"
  else
    export KIV_IPC_ENDPOINT="\\\\.\\pipe\\tamo-bench-${work##*.}"
  fi
  export KIV_DEST_APP="bench"
  mkfifo "$work/peer-out"
  setsid "$@" "$peer" "$(dirname "${BASH_SOURCE[0]}")/peer-handler.lua" >"$work/peer-out" 2>"$work/peer-err" &
  peer_pid=$!
  exec 3<"$work/peer-out"
  if ! read -r -t 20 line <&3 || [ "$line" != "ready" ]; then
    echo "$name: kiv-peer did not start:" >&2; cat "$work/peer-err" >&2; exit 1
  fi
}

stop_peer() {
  # The peer's status is of no interest here (under wine it ends with 143 on
  # SIGTERM), and must not end the clean-up early.
  if [ -n "$peer_pid" ]; then
    kill -TERM -- "-$peer_pid" 2>/dev/null || true
    wait "$peer_pid" 2>/dev/null || true
  fi
  rm -rf "$work"
}
