#!/usr/bin/env bash
# Installs the module with LuaRocks from this checkout into a temporary tree,
# as a script author would (`luarocks --lua-version VERSION make`), and checks
# that the stock luaVERSION loads it there with `luarocks path`'s settings
# alone, that the tree's bin holds kiv-peer and tamoipc-host as commands that
# `luarocks path` puts first on PATH, that a plain luaVERSION script, which
# runs the message loop itself with IPC.Run, gets its OnResponse from the
# rock's kiv-peer, and that the README's rock example runs as written with it,
# for VERSION.
#   tests/install/check-rock.sh [VERSION]    (5.3 or 5.4; default 5.3)
set -euo pipefail
source="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
version="${1:-5.3}"
lua="lua$version"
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
CMAKE_BUILD_PARALLEL_LEVEL="$jobs" luarocks --lua-version "$version" make --tree "$tree" \
  tamoipc-0.1-1.rockspec >"$work/make.log" 2>&1 || { cat "$work/make.log" >&2; exit 1; }
eval "$(luarocks --lua-version "$version" path --tree "$tree")"
loaded="$(cd / && "$lua" -e 'print(package.searchpath("TamoIPC", package.cpath), require "TamoIPC", type(IPC.CreateObject))' 2>/dev/null)"
if [ "$loaded" != "$tree/lib/lua/$version/TamoIPC.so	true	function" ]; then
  echo "FAIL: $lua did not load the module from the LuaRocks tree: $loaded" >&2
  exit 1
fi
echo "luarocks make: the module loads into $lua from $tree"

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
ran="$(cd / && tamoipc-host "$source/tests/install/print-version.lua" 2>&1)"
if [ "$ran" != "Lua $version" ]; then
  echo "FAIL: the rock's tamoipc-host is not built for Lua $version: $ran" >&2
  exit 1
fi
echo "luarocks make: kiv-peer and tamoipc-host (Lua $version) run from $tree/bin"

# No host: the stock interpreter runs the script, and the script the loop.
if ! bash "$source/tests/e2e/run-e2e.sh" "$(command -v "$lua")" "$tree/bin/kiv-peer" \
    "$source/examples/requests/handler.lua" "$source/tests/install/stock-request.lua"; then
  echo "FAIL: a $lua script with the module from the LuaRocks tree got no answer" >&2
  exit 1
fi
echo "luarocks make: a $lua script got its answer with IPC.Run"

# The README's rock example, from the checkout, for VERSION, after its make
# (done above): its version line says VERSION, its tree is ours and its
# temporary folder and endpoint are private, nothing else changes; the
# cleanup stops whatever it leaves running.
awk '/^  ```sh$/ {inside = 1; next} inside && /^  ```$/ {exit} inside {print substr($0, 3)}' \
  "$source/README.md" >"$work/block.sh"
# shellcheck disable=SC2016 # the block's own "$v"
if ! grep -q '^v=5\.3 ' "$work/block.sh" || ! grep -qx 'luarocks --lua-version "$v" make --local' "$work/block.sh" \
    || ! grep -qx '"lua$v" examples/requests/standalone.lua' "$work/block.sh"; then
  echo "FAIL: no rock example found in README.md" >&2; exit 1
fi
# shellcheck disable=SC2016
sed -i -e "s|^v=5\.3 .*|v=$version|" -e '/^luarocks --lua-version "$v" make --local$/d' \
  -e "s|luarocks --lua-version \"\$v\" path|luarocks --lua-version \"\$v\" path --tree '$tree'|" "$work/block.sh"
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
