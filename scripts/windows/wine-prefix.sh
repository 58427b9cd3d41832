# Sourced by the scripts that run Windows programs under wine: a fresh wine
# prefix for this run, removed again on exit, with wine quiet and ready.
#   source scripts/windows/wine-prefix.sh BUILD_DIR
# BUILD_DIR/bin/wine_desktop_keeper.exe, when it exists, holds wine's desktop
# for the whole run.
_wine_build="$1"
WINEPREFIX="$(mktemp -d "${TMPDIR:-/tmp}/tamo-wine.XXXXXX")"
export WINEPREFIX
# Quiet wine, and skip the .NET and HTML engines that a fresh prefix would
# otherwise offer to install.
export WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
_wine_cleanup() {
  wineserver -k >/dev/null 2>&1 || true
  wineserver -w >/dev/null 2>&1 || true
  rm -rf "$WINEPREFIX"
}
trap _wine_cleanup EXIT
trap 'exit 129' HUP
trap 'exit 130' INT
trap 'exit 143' TERM

# The first wine process of a prefix passes its output handles on to the
# prefix's service processes, and a reader of a pipe (ctest) then waits until the
# wineserver ends. A persistent wineserver and a prefix set up with nothing
# attached to a pipe avoid that: each program then starts in a fraction of a
# second.
_wine_start=$SECONDS
wineserver -p </dev/null >/dev/null 2>&1
wine wineboot -i </dev/null >/dev/null 2>&1
# Wine ends its desktop process a few seconds after the last program that uses
# it; a program that creates a window afterwards starts it again with that
# program's pipes, and its reader then waits seconds for it. A program that
# holds the desktop for the whole run, started with nothing attached, avoids it.
if [ -f "$_wine_build/bin/wine_desktop_keeper.exe" ]; then
  wine "$_wine_build/bin/wine_desktop_keeper.exe" </dev/null >/dev/null 2>&1 &
fi
echo "wine prefix ready in $((SECONDS - _wine_start)) s" >&2
