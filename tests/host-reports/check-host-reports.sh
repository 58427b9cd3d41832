#!/usr/bin/env bash
# Runs COMMAND (a tamoipc-host run of reports.lua) from this folder and compares
# what it printed with EXPECTED: standard output, a line "--- stderr", standard
# error, a line "--- exit N". CR LF line ends (the Windows C runtime's) count
# as LF.
#   check-host-reports.sh EXPECTED COMMAND...
set -uo pipefail
expected="$1"
shift
cd "$(dirname "${BASH_SOURCE[0]}")" || exit 1
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT

# The failing OnResponse's report must be longer than wine's debugstr cut.
report="$(sed -n '/^--- stderr$/,/^\t\[C\]: in ?$/p' "$expected" | sed 1d)"
if [ "${#report}" -le 300 ]; then
  echo "FAIL: the report in $(basename "$expected") is ${#report} characters, not more than 300" >&2
  exit 1
fi

timeout 60 "$@" >"$work/out" 2>"$work/err"
code=$?
{ cat "$work/out"; echo "--- stderr"; cat "$work/err"; echo "--- exit $code"; } | sed 's/\r$//' >"$work/got"
if ! diff -u "$expected" "$work/got" >&2; then
  echo "FAIL: $* differs from $(basename "$expected")" >&2
  exit 1
fi
echo "as expected: $*"
