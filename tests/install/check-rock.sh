#!/usr/bin/env bash
# Installs the module with LuaRocks from this checkout into a temporary tree,
# as a script author would (`luarocks --lua-version 5.3 make`), and checks that
# the stock lua5.3 loads it there with `luarocks path`'s settings alone, that
# the tree's bin holds kiv-peer and tamoipc-host as commands that
# `luarocks path` puts first on PATH, that a plain lua5.3 script, which runs
# the message loop itself with IPC.Run, gets its OnResponse from the rock's
# kiv-peer, and that the README's rock example runs as written with it.
#   tests/install/check-rock.sh
set -euo pipefail
source="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
bash "$source/scripts/install-deps.sh" luarocks
tree="$(mktemp -d)"
work="$(mktemp -d)"
group=""
cleanup() {
  if [ -n "$group" ]; then kill -TERM -- "-$group" 2>/dev/null || true; wait "$group" 2>/dev/null || true; fi
  rm -rf "$tree" "$work" "$source/build.luarocks"
}
trap cleanup EXIT
cd "$source"
source "$source/scripts/lib.sh"
jobs="$(tamo_jobs)"
CMAKE_BUILD_PARALLEL_LEVEL="$jobs" luarocks --lua-version 5.3 make --tree "$tree" \
  tamoipc-0.1-1.rockspec >"$work/make.log" 2>&1 || { cat "$work/make.log" >&2; exit 1; }
eval "$(luarocks --lua-version 5.3 path --tree "$tree")"
loaded="$(cd / && lua5.3 -e 'print(package.searchpath("TamoIPC", package.cpath), require "TamoIPC", type(IPC.CreateObject))' 2>/dev/null)"
if [ "$loaded" != "$tree/lib/lua/5.3/TamoIPC.so	true	function" ]; then
  echo "FAIL: lua5.3 did not load the module from the LuaRocks tree: $loaded" >&2
  exit 1
fi
echo "luarocks make: the module loads from $tree"

# The programs, as commands of the tree.
found="$(command -v kiv-peer tamoipc-host)"
if [ "$found" != "$tree/bin/kiv-peer
$tree/bin/tamoipc-host" ]; then
  echo "FAIL: the tree's bin does not give kiv-peer and tamoipc-host first on PATH: $found" >&2
  exit 1
fi
versions="$(cd / && kiv-peer --version && tamoipc-host --version)"
if [ "$versions" != "kiv-peer 0.1
tamoipc-host 0.1" ]; then
  echo "FAIL: the rock's programs do not run: $versions" >&2
  exit 1
fi
echo "luarocks make: kiv-peer and tamoipc-host run from $tree/bin"

# No host: the stock interpreter runs the script, and the script the loop.
if ! bash "$source/tests/e2e/run-e2e.sh" "$(command -v lua5.3)" "$tree/bin/kiv-peer" \
    "$source/examples/requests/handler.lua" "$source/tests/install/rock-request.lua"; then
  echo "FAIL: a lua5.3 script with the module from the LuaRocks tree got no answer" >&2
  exit 1
fi
echo "luarocks make: a lua5.3 script got its answer with IPC.Run"

# The README's rock example, from the checkout, after its make (done above):
# its tree is ours and its temporary folder and endpoint are private, nothing
# else changes; the cleanup stops whatever it leaves running.
awk '/^  ```sh$/ {inside = 1; next} inside && /^  ```$/ {exit}
     inside && found {print substr($0, 3)} inside && /luarocks --lua-version 5.3 make --local/ {found = 1}' \
  "$source/README.md" >"$work/block.sh"
grep -q '^lua5.3 examples/requests/standalone.lua$' "$work/block.sh" \
  || { echo "FAIL: no rock example found in README.md" >&2; exit 1; }
sed -i "s|luarocks --lua-version 5.3 path|luarocks --lua-version 5.3 path --tree '$tree'|" "$work/block.sh"
KIV_IPC_ENDPOINT="$work/kiv-ipc.sock" TMPDIR="$work" setsid timeout 60 bash -eu "$work/block.sh" \
  >"$work/block.out" 2>"$work/block.err" &
group=$!
if ! wait "$group"; then
  echo "FAIL: the README's rock example did not end well" >&2; cat "$work/block.err" >&2; exit 1
fi
expected="ping: answered, served 1
later:	true
quiet:	nil	timeout
IPC.Run:	idle"
if [ "$(cat "$work/block.out")" != "$expected" ]; then
  echo "FAIL: the README's rock example printed:" >&2; cat "$work/block.out" "$work/block.err" >&2; exit 1
fi
echo "luarocks make: the README's rock example runs with the rock's kiv-peer"
