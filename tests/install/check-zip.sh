#!/usr/bin/env bash
# Packs the Windows build into its .zip (as scripts/windows/package.sh does)
# and checks it: exactly the files a host needs, in one folder; then unpacks it
# and runs a request end to end with its programs under wine (the module loaded
# from the unpacked folder).
#   check-zip.sh BUILD SOURCE     (WINEPREFIX: a prepared prefix)
set -euo pipefail
build="$1" source="$2"
work="$(mktemp -d)"
trap 'WINEPREFIX="$work/new-prefix" wineserver -k >/dev/null 2>&1 || true; rm -rf "$work"' EXIT
status=0

cpack -G ZIP --config "$build/CPackConfig.cmake" -B "$work/packages" >"$work/cpack.log"
zip="$work/packages/tamoipc-0.1-win32.zip"

expected="tamoipc-0.1-win32/LICENSE
tamoipc-0.1-win32/README.md
tamoipc-0.1-win32/TamoIPC.dll
tamoipc-0.1-win32/doc/README.md
tamoipc-0.1-win32/doc/embedding.md
tamoipc-0.1-win32/doc/kiv-peer.md
tamoipc-0.1-win32/doc/lua-ls/TamoIPC.d.lua
tamoipc-0.1-win32/doc/lua-ls/tamoipc-host.d.lua
tamoipc-0.1-win32/examples/requests/demo.lua
tamoipc-0.1-win32/examples/requests/handler.lua
tamoipc-0.1-win32/examples/requests/standalone.lua
tamoipc-0.1-win32/examples/testing/failing.lua
tamoipc-0.1-win32/examples/testing/flow.lua
tamoipc-0.1-win32/examples/testing/handler.lua
tamoipc-0.1-win32/kiv-peer.exe
tamoipc-0.1-win32/kiv.dll
tamoipc-0.1-win32/kivIPC.dll
tamoipc-0.1-win32/kivXML.dll
tamoipc-0.1-win32/lua.exe
tamoipc-0.1-win32/lua53.dll
tamoipc-0.1-win32/tamoipc-host.exe"
actual="$(cmake -E tar tf "$zip" | grep -v '/$' | LC_ALL=C sort)"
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

# Nothing in the package is left unstripped, and no test hook is exported.
for binary in "$folder"/*.dll "$folder"/*.exe; do
  if i686-w64-mingw32-objdump -h "$binary" | grep -q '\.debug_'; then
    echo "FAIL: $(basename "$binary") keeps debug sections" >&2
    status=1
  fi
done
if i686-w64-mingw32-objdump -p "$folder/kivIPC.dll" | grep -q 'KivTest'; then
  echo "FAIL: kivIPC.dll exports test hooks" >&2
  status=1
fi

# The demo, run from the unpacked folder by its README's block as written,
# with the shipped handler, in a new wine prefix and without WINEDEBUG, as a
# first-time user runs it: its requests are answered, timed out and aborted,
# and the peer's log, and nothing of wine's, reaches its redirected standard
# error. The channel's endpoint is a private one.
awk '/^Under wine, from a Linux shell in this folder:$/ {found = 1} found && /^```sh$/ {inside = 1; next}
     inside && /^```$/ {exit} inside {print}' "$folder/README.md" >"$work/block.sh"
grep -q '^wine tamoipc-host.exe examples/requests/demo.lua$' "$work/block.sh" \
  || { echo "FAIL: no wine block found in the zip's README.md" >&2; status=1; }
export KIV_IPC_ENDPOINT="\\\\.\\pipe\\tamo-zip-demo-${work##*.}"
(cd "$folder" && exec env -u WINEDEBUG WINEPREFIX="$work/new-prefix" \
  setsid timeout 90 bash -eu "$work/block.sh") >"$work/demo.out" 2>&1 &
block=$!
wait "$block" || { echo "FAIL: the README's wine block did not end well" >&2; status=1; }
(export WINEPREFIX="$work/new-prefix"; wineserver -k; wineserver -w) >/dev/null 2>&1 || true
for text in "ping: sent	true" "call 2: answered: { echo = { step = 2 }, pong = true, served = 5 }" \
    "later: aborted, no callback will follow" "quiet: no answer, timed out after 50"; do
  grep -qF -- "$text" "$work/demo.out" || { echo "FAIL: the demo's output lacks: $text" >&2; status=1; }
done
grep -qF 'peer: request 1 "ping" for' "$folder/peer.err" || {
  echo "FAIL: the peer's log did not reach its standard error:" >&2; cat "$folder/peer.err" >&2; status=1; }
if grep -v '^peer: ' "$folder/peer.err" >"$work/not-the-peer"; then
  echo "FAIL: the peer's log holds lines that are not the peer's:" >&2; cat "$work/not-the-peer" >&2
  status=1
fi

# The report the README shows is the one a failing callback gives.
awk '/^## Diagnostics$/ {found = 1} found && /^```text$/ {inside = 1; next}
     inside && /^```$/ {exit} inside {print}' "$folder/README.md" >"$work/readme-report"
(cd "$folder/examples/testing" &&
  env -u WINEDEBUG timeout 60 wine ../../tamoipc-host.exe --test --peer handler.lua failing.lua) \
  2>&1 >/dev/null | sed 's/\r$//' >"$work/report" || true
if [ ! -s "$work/readme-report" ] || ! diff -u "$work/readme-report" "$work/report" >&2; then
  echo "FAIL: the zip's README does not show the report that failing.lua gives" >&2
  status=1
fi
[ $status -eq 0 ] || cat "$work/demo.out" >&2
exit $status
