#!/usr/bin/env bash
# Installs the module with LuaRocks from this checkout into a temporary tree,
# as a script author would (`luarocks --lua-version 5.3 make`), and checks that
# the stock lua5.3 loads it there with `luarocks path`'s settings alone, and
# that a plain lua5.3 script, which runs the message loop itself with IPC.Run,
# gets its OnResponse from KIV_PEER (a built kiv-peer).
#   tests/install/check-rock.sh KIV_PEER
set -euo pipefail
peer="$(cd "$(dirname "$1")" && pwd)/$(basename "$1")"
[ -x "$peer" ] || { echo "check-rock.sh: no kiv-peer at $1" >&2; exit 2; }
source="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
bash "$source/scripts/install-deps.sh" luarocks
tree="$(mktemp -d)"
trap 'rm -rf "$tree" "$source/build.luarocks"' EXIT
cd "$source"
source "$source/scripts/lib.sh"
jobs="$(tamo_jobs)"
CMAKE_BUILD_PARALLEL_LEVEL="$jobs" luarocks --lua-version 5.3 make --tree "$tree" \
  tamoipc-0.1-1.rockspec >"$tree.log" 2>&1 || { cat "$tree.log" >&2; rm -f "$tree.log"; exit 1; }
rm -f "$tree.log"
eval "$(luarocks --lua-version 5.3 path --tree "$tree")"
loaded="$(cd / && lua5.3 -e 'print(package.searchpath("TamoIPC", package.cpath), require "TamoIPC", type(IPC.CreateObject))')"
if [ "$loaded" != "$tree/lib/lua/5.3/TamoIPC.so	true	function" ]; then
  echo "FAIL: lua5.3 did not load the module from the LuaRocks tree: $loaded" >&2
  exit 1
fi
echo "luarocks make: the module loads from $tree"

# No host: the stock interpreter runs the script, and the script the loop.
if ! bash "$source/tests/e2e/run-e2e.sh" "$(command -v lua5.3)" "$peer" \
    "$source/examples/requests/handler.lua" "$source/tests/install/rock-request.lua"; then
  echo "FAIL: a lua5.3 script with the module from the LuaRocks tree got no answer" >&2
  exit 1
fi
echo "luarocks make: a lua5.3 script got its answer with IPC.Run"
