#!/bin/sh
# The emulator through which ctest and test discovery start the Windows build's
# executables: wine, in the prefix that scripts/windows/test.sh prepares. Without
# a prefix it stops with a clear message rather than set up ~/.wine, whose first
# start would keep ctest's output pipes open.
if [ -z "${WINEPREFIX:-}" ]; then
  echo "wine-emulator: WINEPREFIX is not set; run the tests with scripts/windows/test.sh" >&2
  exit 125
fi
exec wine "$@"
