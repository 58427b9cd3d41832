#!/usr/bin/env bash
# Runs tamoipc-host with no destination listening on its endpoint and checks
# its whole output: the channel's one report of where it found none and why,
# however many requests fail; the trace's not-sent lines and their reason
# (times left out); the process's exit with no more than that report; and a
# destination started later, which the next requests reach.
#   run.sh HOST PEER HANDLER [--runner=RUNNER]
# With --runner, both programs are started through RUNNER (the Windows build's
# wine-run.sh) and the endpoint is a named pipe.
set -uo pipefail
host="$1" peer="$2" handler="$3"
runner=()
if [ $# -ge 4 ]; then runner=("${4#--runner=}"); fi
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
work="$(mktemp -d)"
host_pid="" peer_pid=""
cleanup() {
  # The peer runs in a process group of its own: a runner's children go too.
  if [ -n "$peer_pid" ]; then kill -TERM -- "-$peer_pid" 2>/dev/null; wait "$peer_pid" 2>/dev/null; fi
  if [ -n "$host_pid" ]; then kill "$host_pid" 2>/dev/null; wait "$host_pid" 2>/dev/null; fi
  rm -rf "$work"
}
trap cleanup EXIT
if [ ${#runner[@]} -eq 0 ]; then
  export KIV_IPC_ENDPOINT="$work/kiv-ipc.sock"
  reason="No such file or directory"
else
  export KIV_IPC_ENDPOINT="\\\\.\\pipe\\tamo-nodest-${work##*.}"
  reason="File not found"  # wine's text for ERROR_FILE_NOT_FOUND
fi
export KIV_DEST_APP="e2e-app"
unset TAMOIPC_TRACE TAMOIPC_STRICT
status=0
fail() { echo "FAIL: $*" >&2; status=1; }
report="kivIPC: no destination at $KIV_IPC_ENDPOINT ($reason); the channel is not opened and requests are not sent"

# compare WHAT EXPECTED FILE: the whole text, or the difference.
compare() {
  if ! diff -u "$2" "$3" >&2; then fail "$1 differs (- expected, + got)"; fi
}

# Many failing requests: one report.
(cd "$here" && timeout 20 "${runner[@]}" "$host" requests.lua) >"$work/out" 2>"$work/err"
echo "exit $?" >>"$work/out"
printf '%s\n' "Request: $(printf 'false %.0s' {1..19})false" \
  "IPC.Call:	nil	not sent" "IPC.Run:	idle" "exit 0" >"$work/expected-out"
printf '%s\n' "$report" >"$work/expected-err"
compare "requests.lua: standard output" "$work/expected-out" "$work/out"
compare "requests.lua: standard error" "$work/expected-err" "$work/err"

# The same with --trace: each request not sent says why.
(cd "$here" && timeout 20 "${runner[@]}" "$host" --trace requests.lua) >/dev/null 2>"$work/err"
sed -i 's/^tamoipc-trace t=[0-9.]* /tamoipc-trace /' "$work/err"
{
  printf '%s\n' "$report"
  for i in $(seq 1 21); do
    echo 'tamoipc-trace id=0 name="ping" payload=5 answer=- event=not-sent reason=no-channel'
  done
} >"$work/expected-err"
# The 20 Requests carry a value ("ping", its zero byte, the number and its
# zero byte); IPC.Call sends the name alone.
sed -i '2,21s/payload=5/payload=7/; 11,21s/payload=7/payload=8/' "$work/expected-err"
compare "requests.lua --trace: standard error" "$work/expected-err" "$work/err"

# os.exit right after loading: the report, and nothing else.
(cd "$here/../scripts" && timeout 20 "${runner[@]}" "$host" exit_after_require.lua) >"$work/out" 2>"$work/err"
code=$?
if [ "$code" != 7 ]; then fail "exit_after_require.lua: exit code $code, expected 7"; fi
printf '%s\n' "$report" >"$work/expected-err"
compare "exit_after_require.lua: standard error" "$work/expected-err" "$work/err"
if [ -s "$work/out" ]; then fail "exit_after_require.lua wrote to its standard output"; fi

# A destination started later.
mkfifo "$work/host-in" "$work/host-out" "$work/peer-out"
(cd "$here" && exec timeout 30 "${runner[@]}" "$host" later.lua) <"$work/host-in" >"$work/host-out" 2>"$work/err" &
host_pid=$!
exec 3>"$work/host-in" 4<"$work/host-out"
{ read -r -t 20 line1 <&4 && read -r -t 20 line2 <&4; } ||
  fail "later.lua did not say it waits"
setsid "${runner[@]}" "$peer" "$handler" >"$work/peer-out" 2>"$work/peer-err" &
peer_pid=$!
exec 5<"$work/peer-out"
if ! read -r -t 20 ready <&5 || [ "$ready" != ready ]; then
  fail "kiv-peer did not start: $(cat "$work/peer-err")"
fi
echo go >&3
exec 3>&-
{ echo "$line1"; echo "$line2"; cat <&4; } >"$work/out"
wait "$host_pid"
echo "exit $?" >>"$work/out"
host_pid=""
printf '%s\n' "before: false false" "waiting" "listening: false" "after: true" 'answered: late' "IPC.Run:	idle" \
  "IPC.Call:	again" "IPC.Run:	idle" "exit 0" >"$work/expected-out"
printf '%s\n' "$report" >"$work/expected-err"
compare "later.lua: standard output" "$work/expected-out" "$work/out"
compare "later.lua: standard error" "$work/expected-err" "$work/err"
exit $status
