# Sourced by the scripts that run kiv-peer beside a test or a benchmark (bash).
#   peer_work                    makes a fresh work folder $work; when the script
#                                exits, the peer is stopped and $work removed
#   peer_endpoint TAG [RUNNER...]
#                                exports KIV_IPC_ENDPOINT: a Unix socket in $work,
#                                or with a runner (the Windows build's
#                                wine-run.sh) the named pipe \\.\pipe\tamo-TAG-*
#   start_peer PEER HANDLER [RUNNER...]
#                                starts PEER HANDLER (through RUNNER) in a process
#                                group of its own and waits up to 20 s for its
#                                "ready" line; sets $peer_pid; its standard error
#                                goes to $work/peer-err
peer_work() {
  work="$(mktemp -d)"
  peer_pid=""
  trap peer_cleanup EXIT
}

peer_endpoint() {
  local tag="$1"
  shift
  if [ $# -eq 0 ]; then
    export KIV_IPC_ENDPOINT="$work/kiv-ipc.sock"
  else
    export KIV_IPC_ENDPOINT="\\\\.\\pipe\\tamo-$tag-${work##*.}"
  fi
}

start_peer() {
  local peer="$1" handler="$2" line
  shift 2
  mkfifo "$work/peer-out"
  setsid "$@" "$peer" "$handler" >"$work/peer-out" 2>"$work/peer-err" &
  peer_pid=$!
  exec 3<"$work/peer-out"
  if ! read -r -t 20 line <&3 || [ "$line" != "ready" ]; then
    echo "${0##*/}: kiv-peer did not start:" >&2; cat "$work/peer-err" >&2; exit 1
  fi
}

peer_cleanup() {
  # The whole group goes, a runner's children too. The peer's status is of no
  # interest (under wine it ends with 143 on SIGTERM) and must not end the
  # clean-up early under set -e.
  if [ -n "$peer_pid" ]; then
    kill -TERM -- "-$peer_pid" 2>/dev/null || true
    wait "$peer_pid" 2>/dev/null || true
  fi
  rm -rf "$work"
}
