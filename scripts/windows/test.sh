#!/usr/bin/env bash
# Runs the Windows build's tests with ctest, each test executable through wine,
# in a fresh wine prefix that is removed afterwards.
#   scripts/windows/test.sh [BUILD_DIR] [extra ctest options...]   (default: build-win)
# Exits with ctest's status.
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
build="${1:-$here/build-win}"
shift || true
jobs="${JOBS:-$(nproc)}"

if [ ! -f "$build/CTestTestfile.cmake" ]; then
  echo "test.sh: $build is not a configured build; run scripts/windows/build.sh first" >&2
  exit 1
fi

WINEPREFIX="$(mktemp -d "${TMPDIR:-/tmp}/tamo-wine.XXXXXX")"
export WINEPREFIX
# Quiet wine, and skip the .NET and HTML engines that a fresh prefix would
# otherwise offer to install.
export WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
cleanup() {
  wineserver -k >/dev/null 2>&1 || true
  wineserver -w >/dev/null 2>&1 || true
  rm -rf "$WINEPREFIX"
}
trap cleanup EXIT
trap 'exit 129' HUP
trap 'exit 130' INT
trap 'exit 143' TERM

# The first wine process of a prefix passes its output handles on to the
# prefix's service processes, and a reader of a pipe (ctest) then waits until the
# wineserver ends. A persistent wineserver and a prefix set up with nothing
# attached to a pipe avoid that: each test then starts in a fraction of a second.
start=$SECONDS
wineserver -p </dev/null >/dev/null 2>&1
wine wineboot -i </dev/null >/dev/null 2>&1
# Wine ends its desktop process a few seconds after the last program that uses
# it; a test that creates a window afterwards starts it again with the test's
# pipes, and ctest then waits seconds for it. A program that holds the desktop
# for the whole run, started with nothing attached, avoids that.
keeper="$build/bin/wine_desktop_keeper.exe"
if [ -f "$keeper" ]; then
  wine "$keeper" </dev/null >/dev/null 2>&1 &
fi
echo "windows tests: wine prefix ready in $((SECONDS - start)) s"

start=$SECONDS
rc=0
ctest --test-dir "$build" --output-on-failure -j"$jobs" "$@" || rc=$?
echo "windows tests: ctest took $((SECONDS - start)) s"
exit "$rc"
