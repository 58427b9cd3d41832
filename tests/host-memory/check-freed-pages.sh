#!/usr/bin/env bash
# Runs tamoipc-host freed_pages.lua with the environment assignments given
# and compares its whole output and exit code with EXPECTED.
#   check-freed-pages.sh HOST EXPECTED [NAME=VALUE...]
set -uo pipefail
host="$1"
expected="$2"
shift 2
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
got="$(env -u MALLOC_MMAP_THRESHOLD_ -u MALLOC_TRIM_THRESHOLD_ -u GLIBC_TUNABLES "$@" \
  timeout 60 "$host" "$here/freed_pages.lua" 2>&1; echo "exit $?")"
want="$(printf '%s\nexit 0' "$expected")"
if [ "$got" != "$want" ]; then
  printf 'FAIL: with %s\nexpected:\n%s\ngot:\n%s\n' "${*:-no settings}" "$want" "$got" >&2
  exit 1
fi
echo "as expected: ${*:-no settings}: $expected"
