#!/usr/bin/env bash
# Runs one virtual-time script with the host's own peer and the trace:
#   tamoipc-host --peer handler.lua --virtual-time --trace [OPTIONS] SCRIPT
# from the script's folder, as often as its header says, and compares each
# run's standard output, standard error and exit code with SCRIPT's
# .expected file (standard output, a line "--- stderr", standard error, a
# line "--- exit N"). Header lines of the script:
#   -- runs: N             how many runs, each the same (default 1)
#   -- host-options: ...   more options for the host
# Every run must end within 5 s of real time. The handler is handler.lua
# beside the script; EXPECTED names the expected output elsewhere.
# With --socket=PEER the script runs once in real time, against kiv-peer
# with the same handler over a socket, with --trace alone: its output must
# be the expected one but for the times of the trace lines.
# usage: run-vtime.sh HOST SCRIPT [EXPECTED] [--socket=PEER]
set -uo pipefail
host="$1" script="$2"
shift 2
folder="$(cd "$(dirname "$script")" && pwd)"
name="$(basename "$script")"
expected="$folder/${name%.lua}.expected"
peer=""
for option in "$@"; do
  case "$option" in
    --socket=*) peer="${option#--socket=}" ;;
    *) expected="$option" ;;
  esac
done
runs="$(sed -n 's/^-- runs: *//p' "$script" | head -n 1)"
runs="${runs:-1}"
read -r -a options <<<"$(sed -n 's/^-- host-options: *//p' "$script" | head -n 1)"
work="$(mktemp -d)"
peer_pid=""
cleanup() {
  if [ -n "$peer_pid" ]; then kill -TERM "$peer_pid" 2>/dev/null; wait "$peer_pid" 2>/dev/null; fi
  rm -rf "$work"
}
trap cleanup EXIT

if [ -n "$peer" ]; then
  export KIV_IPC_ENDPOINT="$work/kiv-ipc.sock"
  mkfifo "$work/peer-out"
  "$peer" "$folder/handler.lua" >"$work/peer-out" 2>"$work/peer-err" &
  peer_pid=$!
  exec 3<"$work/peer-out"
  if ! read -r -t 20 line <&3 || [ "$line" != "ready" ]; then
    echo "kiv-peer did not start:" >&2; cat "$work/peer-err" >&2; exit 1
  fi
  (cd "$folder" && timeout 30 "$host" --trace "${options[@]}" "$name") >"$work/out" 2>"$work/err"
  code=$?
  { cat "$work/out"; echo "--- stderr"; cat "$work/err"; echo "--- exit $code"; } |
    sed 's/^tamoipc-trace t=[0-9.]* /tamoipc-trace /' >"$work/got"
  sed 's/^tamoipc-trace t=[0-9.]* /tamoipc-trace /' "$expected" >"$work/expected"
  if ! diff -u "$work/expected" "$work/got" >&2; then
    echo "FAIL: over the socket, the run differs from $(basename "$expected") (times aside)" >&2
    exit 1
  fi
  echo "the run over the socket is as expected, times aside"
  exit 0
fi

for run in $(seq 1 "$runs"); do
  (cd "$folder" && timeout 5 "$host" --peer handler.lua --virtual-time --trace "${options[@]}" \
    "$name") >"$work/out" 2>"$work/err"
  code=$?
  { cat "$work/out"; echo "--- stderr"; cat "$work/err"; echo "--- exit $code"; } >"$work/got"
  if ! diff -u "$expected" "$work/got" >"$work/diff"; then
    echo "FAIL: run $run of $runs differs from $(basename "$expected"):" >&2
    cat "$work/diff" >&2
    exit 1
  fi
done
echo "$runs run(s) as expected"
