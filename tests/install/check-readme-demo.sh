#!/usr/bin/env bash
# Runs the README's block for the installed demo as it is written, with the
# installed programs of a tree first on PATH (the block finds the examples
# beside the kiv-peer it finds), and checks the demo's outcome lines.
#   check-readme-demo.sh ROOT PREFIX SOURCE
# ROOT is the staging folder (DESTDIR, or an unpacked package). The block's
# temporary folder and the channel's endpoint are in a private folder, so that
# runs side by side do not meet; the block runs as it is written. Whatever the
# block leaves running (its kiv-peer, when the block fails) is stopped at exit.
set -euo pipefail
root="$1" prefix="$2" source="$3"
work="$(mktemp -d)"
group=""
cleanup() {
  if [ -n "$group" ]; then kill -TERM -- "-$group" 2>/dev/null || true; wait "$group" 2>/dev/null || true; fi
  rm -rf "$work"
}
trap cleanup EXIT
status=0

awk '/the demo runs as below/ {found = 1} found && /^```sh$/ {inside = 1; next}
     inside && /^```$/ {exit} inside {print}' "$source/README.md" >"$work/block.sh"
grep -q 'tamoipc-host "$docs/examples/requests/demo.lua"' "$work/block.sh" \
  || { echo "FAIL: no demo block found in README.md" >&2; exit 1; }

export PATH="$root$prefix/bin:$PATH" KIV_IPC_ENDPOINT="$work/kiv-ipc.sock" TMPDIR="$work"
setsid timeout 60 bash -eu "$work/block.sh" >"$work/demo.out" 2>&1 &
group=$!
if ! wait "$group"; then echo "FAIL: the README's demo block did not end well" >&2; status=1; fi
for text in "ping: sent	true" "call 2: answered: { echo = { step = 2 }, pong = true, served = 5 }" \
    "later: aborted, no callback will follow"; do
  grep -qxF -- "$text" "$work/demo.out" || { echo "FAIL: the demo's output lacks the line: $text" >&2; status=1; }
done
[ $status -eq 0 ] || cat "$work/demo.out" >&2
[ $status -eq 0 ] && echo "the README's demo block runs with the programs in $root$prefix/bin"
exit $status
