#!/usr/bin/env bash
# Runs one end-to-end script: starts kiv-peer with the test handler on a private
# endpoint (unless --no-peer), runs the script with tamoipc-host from the
# script's folder (so that Lua names it by its file name alone, whatever the
# checkout's path), and checks the exit code and the standard error against the
# script's header lines:
#   -- expect-exit: N          the host's exit code (default 0)
#   -- expect-stderr: TEXT     TEXT is a whole line of the host's standard error
#   -- expect-no-stderr        the host writes nothing to its standard error
#   -- time-limit: S           the host must end within S seconds (default 50)
#   -- virtual-limit: MS       with --virtual-time: the host's --virtual-limit
#   -- virtual-time-limit: S   with --virtual-time: the host must end within S
#                              seconds of real time (default 5)
# With --virtual-time, a file NAME.expected beside the script NAME.lua holds
# the whole run: the host's standard output, a line "--- stderr", its standard
# error, a line "--- exit N"; the run must give exactly that.
# usage: run-e2e.sh HOST PEER HANDLER SCRIPT [--no-peer] [--in-host] [--virtual-time]
#                   [--runner=RUNNER]
# With --in-host, no kiv-peer is started: the host serves the channel itself
# with the handler (--peer HANDLER), in real time.
# With --virtual-time, no kiv-peer is started: the host serves the channel
# itself with the handler (--peer HANDLER --virtual-time).
# With --runner, both programs are started through RUNNER (the Windows build's
# wine-run.sh, which gives their streams in the Linux form) and the endpoint is
# a named pipe.
set -uo pipefail
host="$1" peer="$2" handler="$3" script="$4"
shift 4
no_peer=0
virtual=0
in_host=0
runner=()
for option in "$@"; do
  case "$option" in
    --no-peer) no_peer=1 ;;
    --virtual-time) virtual=1 ;;
    --in-host) in_host=1 ;;
    --runner=*) runner=("${option#--runner=}") ;;
    *) echo "run-e2e.sh: unknown option $option" >&2; exit 2 ;;
  esac
done

source "$(dirname "${BASH_SOURCE[0]}")/../../scripts/peer-process.sh"
peer_work
peer_endpoint e2e "${runner[@]}"
export KIV_DEST_APP="e2e-app"
host_options=()
if [ "$virtual" -eq 1 ]; then
  host_options=(--peer "$handler" --virtual-time)
  virtual_limit="$(sed -n 's/^-- virtual-limit: *//p' "$script" | head -n 1)"
  if [ -n "$virtual_limit" ]; then host_options+=(--virtual-limit "$virtual_limit"); fi
elif [ "$in_host" -eq 1 ]; then
  host_options=(--peer "$handler")
elif [ "$no_peer" -eq 0 ]; then
  start_peer "$peer" "$handler" "${runner[@]}"
fi

limit="$(sed -n 's/^-- time-limit: *//p' "$script" | head -n 1)"
limit="${limit:-50}"
if [ "$virtual" -eq 1 ]; then
  limit="$(sed -n 's/^-- virtual-time-limit: *//p' "$script" | head -n 1)"
  limit="${limit:-5}"
fi
expected="${script%.lua}.expected"
compare=0
if [ "$virtual" -eq 1 ] && [ -f "$expected" ]; then compare=1; fi
# The host's standard output goes to ours, or into host-out to be compared.
if [ "$compare" -eq 1 ]; then exec 4>"$work/host-out"; else exec 4>&1; fi
# timeout signals the host's whole process group, a runner's children included.
(cd "$(dirname "$script")" && timeout "$limit" "${runner[@]}" "$host" "${host_options[@]}" "$(basename "$script")") \
  >&4 4>&- 2>"$work/host-err"
code=$?
exec 4>&-
if [ "$compare" -eq 1 ]; then cat "$work/host-out"; fi
cat "$work/host-err" >&2

status=0
if [ "$compare" -eq 1 ]; then
  { cat "$work/host-out"; echo "--- stderr"; cat "$work/host-err"; echo "--- exit $code"; } >"$work/got"
  if ! diff -u "$expected" "$work/got" >&2; then
    echo "FAIL: the run differs from $(basename "$expected")" >&2
    status=1
  fi
fi
if [ "$code" = 124 ]; then
  echo "FAIL: the host did not end within $limit s" >&2
  status=1
fi
expected_exit="$(sed -n 's/^-- expect-exit: *//p' "$script" | head -n 1)"
expected_exit="${expected_exit:-0}"
if [ "$code" != "$expected_exit" ]; then
  echo "FAIL: exit code $code, expected $expected_exit" >&2
  status=1
fi
while IFS= read -r text; do
  if ! grep -qxF -- "$text" "$work/host-err"; then
    echo "FAIL: standard error lacks the line: $text" >&2
    status=1
  fi
done < <(sed -n 's/^-- expect-stderr: //p' "$script")
if grep -qx -- '-- expect-no-stderr' "$script" && [ -s "$work/host-err" ]; then
  echo "FAIL: the host wrote to its standard error" >&2
  status=1
fi
if [ $status -ne 0 ] && [ -n "$peer_pid" ]; then
  echo "--- kiv-peer's standard error:" >&2; cat "$work/peer-err" >&2
fi
exit $status
