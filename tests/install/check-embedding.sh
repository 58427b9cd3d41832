#!/usr/bin/env bash
# Builds the two example hosts of an installed tree (examples/embedding under
# its documentation) with nothing but the tree's pkg-config file, as a host's
# author would: `cc HOST.c $(pkg-config --cflags --libs tamoipc)`. Checks the
# file's flags exactly, that each host finds the tree's libwinapi by its
# RPATH, and runs each against the tree's kiv-peer serving the example handler.
#   check-embedding.sh ROOT PREFIX PCDIR CMODDIR PRIVATELIBDIR VERSION
# ROOT is the staging folder (DESTDIR, or an unpacked package); the folders
# after PREFIX are relative to it; VERSION is the Lua the tree's programs and
# pkg-config file are for. For the build, the file's prefix line is pointed
# at ROOT/PREFIX; nothing else of it changes.
set -euo pipefail
root="$1" prefix="$2" pcdir="$3" cmoddir="$4" privatelibdir="$5" version="$6"
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
tree="$root$prefix"
docs="$tree/share/doc/tamoipc"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
status=0
fail() { echo "FAIL: $*" >&2; status=1; }

# The flags as installed, for the prefix it was installed for.
expected="-I$prefix/include/tamoipc -I/usr/include/lua$version -L$prefix/$privatelibdir -Wl,-rpath,$prefix/$privatelibdir -lwinapi -llua$version"
actual="$(PKG_CONFIG_PATH="$tree/$pcdir" pkg-config --cflags --libs tamoipc)"
# pkg-config ends its output with a space.
[ "$actual" = "$expected " ] || fail "pkg-config --cflags --libs tamoipc gives '$actual', expected '$expected '"

mkdir "$work/pkgconfig"
sed "s|^prefix=$prefix\$|prefix=$tree|" "$tree/$pcdir/tamoipc.pc" >"$work/pkgconfig/tamoipc.pc"
changed="$(diff "$tree/$pcdir/tamoipc.pc" "$work/pkgconfig/tamoipc.pc" | grep -c '^>' || true)"
[ "$changed" = 1 ] || fail "tamoipc.pc: $changed lines relocated, expected the prefix line alone"
flags="$(PKG_CONFIG_PATH="$work/pkgconfig" pkg-config --cflags --libs tamoipc)"

for host in host_poll host_win32; do
  # shellcheck disable=SC2086 # the flags are words
  if ! cc -Wall -Wextra -Werror -o "$work/$host" "$docs/examples/embedding/$host.c" $flags \
      2>"$work/$host.log"; then
    fail "$host.c does not build with the installed flags: $(cat "$work/$host.log")"
    continue
  fi
  runpath="$(readelf -d "$work/$host" | sed -n 's/.*(RUNPATH).*\[\(.*\)\]$/\1/p')"
  [ "$runpath" = "$tree/$privatelibdir" ] || fail "$host's RUNPATH is '$runpath', expected $tree/$privatelibdir"
  resolved="$(ldd "$work/$host" | awk '$1 == "libwinapi.so" {print $3}')"
  [ "$resolved" = "$tree/$privatelibdir/libwinapi.so" ] \
    || fail "$host resolves libwinapi.so to '$resolved', expected $tree/$privatelibdir/libwinapi.so"
  if ! LUA_CPATH="$tree/$cmoddir/?.so;;" TAMO_PING_LUA="$docs/examples/embedding/ping.lua" \
      bash "$here/../e2e/run-e2e.sh" "$work/$host" "$tree/bin/kiv-peer" \
        "$docs/examples/embedding/handler.lua" "$here/embedded-ping.lua"; then
    fail "$host built from the installed tree did not complete its request"
  fi
done
[ $status -eq 0 ] && echo "example hosts built with pkg-config from $tree: both answered"
exit $status
