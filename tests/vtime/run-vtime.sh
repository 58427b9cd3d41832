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
# usage: run-vtime.sh HOST SCRIPT [EXPECTED]
set -uo pipefail
host="$1" script="$2"
folder="$(cd "$(dirname "$script")" && pwd)"
name="$(basename "$script")"
expected="${3:-$folder/${name%.lua}.expected}"
runs="$(sed -n 's/^-- runs: *//p' "$script" | head -n 1)"
runs="${runs:-1}"
read -r -a options <<<"$(sed -n 's/^-- host-options: *//p' "$script" | head -n 1)"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT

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
