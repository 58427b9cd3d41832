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

# The demo, run from the unpacked folder as its README says, with the shipped
# handler: its requests are answered, timed out and aborted, and the peer's
# log reaches its redirected standard error.
# Plain wine, as the README has it.
export KIV_IPC_ENDPOINT="\\\\.\\pipe\\tamo-zip-demo-${work##*.}"
mkfifo "$work/peer-out"
(cd "$folder" && exec setsid wine kiv-peer.exe examples/requests/handler.lua \
  >"$work/peer-out" 2>"$work/peer.err") &
peer=$!
exec 3<"$work/peer-out"
if read -r -t 20 line <&3 && [ "${line%$'\r'}" = ready ]; then
  (cd "$folder" && timeout 30 wine tamoipc-host.exe examples/requests/demo.lua) \
    >"$work/demo.out" 2>&1 || { echo "FAIL: the demo did not end well" >&2; status=1; }
  for text in "ping: sent	true" "call 2: answered: { echo = { step = 2 }, pong = true, served = 5 }" \
      "later: aborted, no callback will follow" "quiet: no answer, timed out after 50"; do
    grep -qF -- "$text" "$work/demo.out" || { echo "FAIL: the demo's output lacks: $text" >&2; status=1; }
  done
else
  echo "FAIL: the unpacked kiv-peer.exe did not start" >&2
  status=1
fi
kill -TERM -- "-$peer" 2>/dev/null || true
wait "$peer" 2>/dev/null || true
exec 3<&-
grep -qF 'peer: request 1 "ping" for' "$work/peer.err" || {
  echo "FAIL: the peer's log did not reach its standard error:" >&2; cat "$work/peer.err" >&2; status=1; }
[ $status -eq 0 ] || cat "$work/demo.out" >&2
exit $status
