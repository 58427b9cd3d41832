#!/usr/bin/env bash
# Runs one end-to-end script: starts kiv-peer with the test handler on a private
# endpoint (unless --no-peer), runs the script with tamoipc-host, and checks the
# exit code and the standard error against the script's header lines:
#   -- expect-exit: N          the host's exit code (default 0)
#   -- expect-stderr: TEXT     TEXT appears on a line of the host's standard error
# usage: run-e2e.sh HOST PEER HANDLER SCRIPT [--no-peer]
set -uo pipefail
host="$1" peer="$2" handler="$3" script="$4" mode="${5:-}"

work="$(mktemp -d)"
peer_pid=""
cleanup() {
  if [ -n "$peer_pid" ]; then kill "$peer_pid" 2>/dev/null; wait "$peer_pid" 2>/dev/null; fi
  rm -rf "$work"
}
trap cleanup EXIT

export KIV_IPC_ENDPOINT="$work/kiv-ipc.sock"
export KIV_DEST_APP="e2e-app"
if [ "$mode" != "--no-peer" ]; then
  mkfifo "$work/peer-out"
  "$peer" "$handler" >"$work/peer-out" 2>"$work/peer-err" &
  peer_pid=$!
  exec 3<"$work/peer-out"
  if ! read -r -t 20 line <&3 || [ "$line" != "ready" ]; then
    echo "kiv-peer did not start:" >&2; cat "$work/peer-err" >&2; exit 1
  fi
fi

"$host" "$script" 2>"$work/host-err"
code=$?
cat "$work/host-err" >&2

expected_exit="$(sed -n 's/^-- expect-exit: *//p' "$script" | head -n 1)"
expected_exit="${expected_exit:-0}"
status=0
if [ "$code" != "$expected_exit" ]; then
  echo "FAIL: exit code $code, expected $expected_exit" >&2
  status=1
fi
while IFS= read -r text; do
  if ! grep -qF -- "$text" "$work/host-err"; then
    echo "FAIL: standard error lacks: $text" >&2
    status=1
  fi
done < <(sed -n 's/^-- expect-stderr: //p' "$script")
if [ $status -ne 0 ] && [ -n "$peer_pid" ]; then
  echo "--- kiv-peer's standard error:" >&2; cat "$work/peer-err" >&2
fi
exit $status
