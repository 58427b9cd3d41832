#!/usr/bin/env bash
# Packs the Windows build into its .zip (as scripts/windows/package.sh does)
# and checks it: exactly the files a host needs, in one folder; then unpacks it
# and runs a request end to end with its programs under wine (the module loaded
# from the unpacked folder).
#   check-zip.sh BUILD SOURCE     (WINEPREFIX: a prepared prefix)
set -euo pipefail
build="$1" source="$2"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
status=0

cpack -G ZIP --config "$build/CPackConfig.cmake" -B "$work/packages" >"$work/cpack.log"
zip="$work/packages/tamoipc-0.1-win32.zip"

expected="tamoipc-0.1-win32/README.md
tamoipc-0.1-win32/TamoIPC.dll
tamoipc-0.1-win32/kiv-peer.exe
tamoipc-0.1-win32/kiv.dll
tamoipc-0.1-win32/kivIPC.dll
tamoipc-0.1-win32/kivXML.dll
tamoipc-0.1-win32/lua53.dll
tamoipc-0.1-win32/tamoipc-host.exe"
actual="$(cmake -E tar tf "$zip" | LC_ALL=C sort)"
if [ "$actual" != "$expected" ]; then
  echo "FAIL: contents of $zip:" >&2
  diff -u <(echo "$expected") <(echo "$actual") >&2 || true
  status=1
fi

mkdir "$work/unpacked"
(cd "$work/unpacked" && cmake -E tar xf "$zip")
folder="$work/unpacked/tamoipc-0.1-win32"
if ! bash "$source/tests/e2e/run-e2e.sh" "$folder/tamoipc-host.exe" "$folder/kiv-peer.exe" \
    "$source/examples/requests/handler.lua" "$source/tests/install/installed.lua" \
    --runner="$source/tests/wine-support/wine-run.sh"; then
  echo "FAIL: the unpacked programs did not complete a request" >&2
  status=1
fi
exit $status
