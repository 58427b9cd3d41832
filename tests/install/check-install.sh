#!/usr/bin/env bash
# Installs the build into a temporary DESTDIR under the prefix /usr/local and
# checks the installed tree: exactly the expected files, the module where the
# stock interpreter of the build's Lua version (luaVERSION) looks for C modules
# under that prefix, loaded by it from there and answered (check-stock-lua.sh),
# no stand-in library on the system's library path, the symbols the module and
# the libraries export, a request answered end to end by the installed
# programs, the testing example run by the installed host in virtual time, and
# (with the stock interpreter) the example hosts built from the tree with its
# pkg-config file, each answered too, and the README's demo block as written,
# with the installed programs first on PATH.
#   check-install.sh BUILD SOURCE CMODDIR PRIVATELIBDIR LIBDIR VERSION STOCK_LUA(yes|no)
set -euo pipefail
build="$1" source="$2" cmoddir="$3" privatelibdir="$4" libdir="$5" version="$6" stock_lua="$7"
prefix=/usr/local
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
status=0
fail() { echo "FAIL: $*" >&2; status=1; }

DESTDIR="$work/root" cmake --install "$build" --prefix "$prefix" >"$work/install.log"
root="$work/root$prefix"

(cd "$root" && find . -type f -o -type l | sed 's|^\./||' | LC_ALL=C sort) >"$work/actual"
sed -e "s|@CMODDIR@|$cmoddir|" -e "s|@PRIVATELIBDIR@|$privatelibdir|" -e "s|@LIBDIR@|$libdir|" \
  "$source/tests/install/installed-files.txt" | LC_ALL=C sort >"$work/expected"
if ! diff -u "$work/expected" "$work/actual" >&2; then fail "installed files differ (- expected, + installed)"; fi

case "$privatelibdir" in
  lib/tamoipc | lib/*-linux-gnu/tamoipc) ;;
  *) fail "stand-in libraries in $privatelibdir, not a private folder" ;;
esac

if [ "$stock_lua" = yes ] && ! bash "$source/tests/install/check-stock-lua.sh" \
    "$work/root" "$prefix" "$cmoddir" "$version"; then
  fail "the stock lua$version does not use the installed module"
fi

# The request path end to end with the installed programs and handler.
if ! bash "$source/tests/e2e/run-e2e.sh" "$root/bin/tamoipc-host" "$root/bin/kiv-peer" \
    "$root/share/doc/tamoipc/examples/requests/handler.lua" "$source/tests/install/installed.lua"; then
  fail "the installed programs did not complete a request"
fi

# The testing example as installed, with the installed host's own peer in virtual time.
if ! bash "$source/tests/vtime/run-vtime.sh" "$root/bin/tamoipc-host" \
    "$root/share/doc/tamoipc/examples/testing/flow.lua" "$source/tests/vtime/example_flow.expected"; then
  fail "the installed testing example did not run as the README shows"
fi

if ! bash "$source/tests/install/check-exports.sh" "$root/$cmoddir" "$root/$privatelibdir"; then
  fail "the installed binaries export more or other symbols than expected"
fi
# A host built with plain cc cannot load a sanitized module.
if [ "$stock_lua" = yes ] && ! bash "$source/tests/install/check-embedding.sh" \
    "$work/root" "$prefix" "$libdir/pkgconfig" "$cmoddir" "$privatelibdir" "$version"; then
  fail "the example hosts do not build or run from the installed tree"
fi
if ! bash "$source/tests/install/check-readme-demo.sh" "$work/root" "$prefix" "$source"; then
  fail "the README's demo block does not run with the installed programs"
fi
exit $status
