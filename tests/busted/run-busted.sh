#!/usr/bin/env bash
# Runs a busted test file from its folder and checks the whole of its standard
# output (busted's TAP) against a file, and its exit code (0). With --peer,
# kiv-peer serves HANDLER on a private endpoint while the command runs.
#   run-busted.sh [--peer KIV_PEER HANDLER] EXPECTED FOLDER COMMAND...
# busted is Debian's lua-busted (scripts/install-deps.sh installs it): without
# it the check fails.
set -uo pipefail
peer="" handler=""
if [ "$1" = --peer ]; then peer="$2" handler="$3"; shift 3; fi
expected="$1" folder="$2"
shift 2

if ! command -v busted >/dev/null; then
  echo "FAIL: busted is not installed (Debian: apt-get install lua-busted)" >&2
  exit 1
fi

source "$(dirname "${BASH_SOURCE[0]}")/../../scripts/peer-process.sh"
peer_work
if [ -n "$peer" ]; then
  peer_endpoint busted
  start_peer "$peer" "$handler"
fi

(cd "$folder" && timeout 30 "$@") >"$work/out"
code=$?
cat "$work/out"
status=0
if [ "$code" != 0 ]; then echo "FAIL: exit code $code, expected 0" >&2; status=1; fi
if ! diff -u "$expected" "$work/out" >&2; then echo "FAIL: the output differs from $expected" >&2; status=1; fi
if [ "$status" -ne 0 ] && [ -n "$peer_pid" ]; then
  echo "--- kiv-peer's standard error:" >&2; cat "$work/peer-err" >&2
fi
exit $status
