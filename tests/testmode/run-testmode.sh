#!/usr/bin/env bash
# Runs tamoipc-host --test from this folder (or DIR) and compares what it printed with
# an expected file: standard output, a line "--- stderr", standard error, a
# line "--- exit N". With --stdout-only, standard error is left out of both
# (the Windows build under wine: its reports' order among the lines of
# several processes differs).
#   run-testmode.sh [--runner=RUNNER] [--stdout-only] [--in=DIR] EXPECTED HOST ARGS...
set -uo pipefail
runner=() stdout_only=""
folder="$(dirname "${BASH_SOURCE[0]}")"
while [ $# -gt 0 ]; do
  case "$1" in
    --in=*) folder="${1#--in=}"; shift ;;
    --runner=*) runner=("${1#--runner=}"); shift ;;
    --stdout-only) stdout_only=1; shift ;;
    *) break ;;
  esac
done
expected="$1" host="$2"
shift 2
cd "$folder" || exit 1
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT

timeout 120 "${runner[@]}" "$host" "$@" >"$work/out" 2>"$work/err"
code=$?
if [ -n "$stdout_only" ]; then
  { cat "$work/out"; echo "--- exit $code"; } >"$work/got"
  sed '/^--- stderr$/,/^--- exit /{/^--- exit /!d}' "$expected" >"$work/expected"
else
  { cat "$work/out"; echo "--- stderr"; cat "$work/err"; echo "--- exit $code"; } >"$work/got"
  cp "$expected" "$work/expected"
fi
if ! diff -u "$work/expected" "$work/got" >&2; then
  echo "FAIL: tamoipc-host $* differs from $(basename "$expected")" >&2
  exit 1
fi
echo "as expected: tamoipc-host $*"
