#!/usr/bin/env bash
# Checks the Debian package: its file list (mode, owner, path) exactly, its
# control fields, the dependencies on Debian's runtime packages included, and
# what lintian says of it; then, unpacked into a temporary folder, the symbols
# its binaries export, the stock lua5.3 and lua5.4 each loading its own module
# from the package and getting an answer from the package's kiv-peer, its
# tamoipc-host running Lua 5.3, the example hosts built with its pkg-config
# file and run against its kiv-peer, and the README's demo block with its
# programs.
#   check-deb.sh PACKAGE.deb
set -euo pipefail
deb="$1"
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
status=0

if ! diff -u "$here/deb-contents.txt" <(dpkg-deb -c "$deb" | awk '{print $1, $2, $6}') >&2; then
  echo "FAIL: package contents differ (- expected, + in $deb)" >&2
  status=1
fi

expected_fields="Package: tamoipc
Version: 0.1
Architecture: amd64
Section: interpreters
Depends: libc6 (>= 2.34), libgcc-s1 (>= 3.0), libjson-c5 (>= 0.15), liblua5.3-0, liblua5.4-0 (>= 5.4.4), libstdc++6 (>= 12), libxml2 (>= 2.7.4)
Recommends: lua5.3 | lua5.4"
actual_fields="$(dpkg-deb -f "$deb" Package Version Architecture Section Depends Recommends)"
if [ "$actual_fields" != "$expected_fields" ]; then
  echo "FAIL: control fields of $deb:" >&2
  diff -u <(echo "$expected_fields") <(echo "$actual_fields") >&2 || true
  status=1
fi
[ "$(basename "$deb")" = "tamoipc_0.1_amd64.deb" ] || { echo "FAIL: file name $(basename "$deb")" >&2; status=1; }

# Debian's own checks: no error and no warning.
bash "$here/../../scripts/install-deps.sh" lintian
if ! lintian --fail-on error,warning --tag-display-limit 0 "$deb" 2> >(grep -v 'root privileges' >&2); then
  echo "FAIL: lintian reports errors or warnings on $deb" >&2
  status=1
fi

dpkg-deb -x "$deb" "$work/root"
multiarch=lib/x86_64-linux-gnu
for version in 5.3 5.4; do
  if ! bash "$here/check-exports.sh" "$work/root/usr/$multiarch/lua/$version" "$work/root/usr/$multiarch/tamoipc"; then
    echo "FAIL: the package's binaries (the module for Lua $version) export more or other symbols than expected" >&2
    status=1
  fi
  if ! bash "$here/check-stock-lua.sh" "$work/root" /usr "$multiarch/lua/$version" "$version"; then
    echo "FAIL: the stock lua$version does not use the package's module" >&2
    status=1
  fi
done
ran="$("$work/root/usr/bin/tamoipc-host" "$here/print-version.lua" 2>&1)" || true
if [ "$ran" != "Lua 5.3" ]; then
  echo "FAIL: the package's tamoipc-host is not built for Lua 5.3: $ran" >&2
  status=1
fi
if ! bash "$here/check-embedding.sh" "$work/root" /usr "$multiarch/pkgconfig" "$multiarch/lua/5.3" \
    "$multiarch/tamoipc" 5.3; then
  echo "FAIL: the example hosts do not build or run from the package" >&2
  status=1
fi
if ! bash "$here/check-readme-demo.sh" "$work/root" /usr "$here/../.."; then
  echo "FAIL: the README's demo block does not run with the package's programs" >&2
  status=1
fi
exit $status
