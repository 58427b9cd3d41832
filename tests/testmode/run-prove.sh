#!/usr/bin/env bash
# Runs Perl's prove over test scripts with tamoipc-host --test as the command
# that runs each one, from this folder (or DIR), and compares its report (the timing
# line aside) and exit code with an expected file (the report, then a line
# "--- exit N").
#   run-prove.sh [--in=DIR] EXPECTED "HOST --test OPTIONS" SCRIPT...
set -uo pipefail
folder="$(dirname "${BASH_SOURCE[0]}")"
case "${1:-}" in --in=*) folder="${1#--in=}"; shift ;; esac
expected="$1" exec_command="$2"
shift 2
cd "$folder" || exit 1
if ! command -v prove >/dev/null; then
  echo "FAIL: prove (Debian's perl) is not installed" >&2
  exit 1
fi
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
timeout 120 prove --exec "$exec_command" "$@" >"$work/out" 2>/dev/null
code=$?
{ grep -v '^Files=' "$work/out"; echo "--- exit $code"; } >"$work/got"
if ! diff -u "$expected" "$work/got" >&2; then
  echo "FAIL: prove's report differs from $(basename "$expected")" >&2
  exit 1
fi
echo "prove's report is as expected"
