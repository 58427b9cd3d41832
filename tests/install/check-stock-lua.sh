#!/usr/bin/env bash
# Checks that the stock interpreter of one Lua version finds and uses the
# module of an installed tree where it looks for C modules: its own
# package.cpath names PREFIX/CMODDIR; with that search path rooted at the
# staging folder, `require "TamoIPC"` loads the module from there (the
# channel's report, with no destination, exactly); and a script that runs the
# message loop itself with IPC.Run gets its answer from the tree's kiv-peer.
#   check-stock-lua.sh ROOT PREFIX CMODDIR VERSION
# ROOT is the staging folder (DESTDIR, or an unpacked package); CMODDIR is
# relative to PREFIX; VERSION is 5.3 or 5.4 (the interpreter luaVERSION).
set -euo pipefail
root="$1" prefix="$2" cmoddir="$3" version="$4"
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
lua="lua$version"
tree="$root$prefix"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

cpath="$("$lua" -e 'io.write(package.cpath)')"
case ";$cpath;" in
  *";$prefix/$cmoddir/?.so;"*) ;;
  *) fail "$lua does not look in $prefix/$cmoddir (package.cpath: $cpath)" ;;
esac
# The interpreter's own search path, its entries under PREFIX moved into ROOT.
rooted="$(printf ';%s' "$cpath" | sed "s|;$prefix/|;$tree/|g")"
export LUA_CPATH="${rooted#;}"

KIV_IPC_ENDPOINT="$work/none.sock" "$lua" \
  -e 'print(_VERSION, package.searchpath("TamoIPC", package.cpath), require "TamoIPC", type(IPC.CreateObject))' \
  >"$work/out" 2>"$work/err" || fail "$lua cannot load the module of $tree: $(cat "$work/err")"
expected_out="$(printf 'Lua %s\t%s\ttrue\tfunction' "$version" "$tree/$cmoddir/TamoIPC.so")"
expected_err="kivIPC: no destination at $work/none.sock (No such file or directory); the channel is not opened and requests are not sent"
[ "$(cat "$work/out")" = "$expected_out" ] || fail "$lua loaded: $(cat "$work/out") (expected: $expected_out)"
[ "$(cat "$work/err")" = "$expected_err" ] || fail "$lua's standard error: $(cat "$work/err")"

if ! bash "$here/../e2e/run-e2e.sh" "$(command -v "$lua")" "$tree/bin/kiv-peer" \
    "$tree/share/doc/tamoipc/examples/requests/handler.lua" "$here/stock-request.lua"; then
  fail "a $lua script with the module of $tree got no answer"
fi
echo "$lua: the module loads from $tree/$cmoddir and a request is answered"
