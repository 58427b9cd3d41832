#!/usr/bin/env bash
# Checks the dynamic symbols that the module and the stand-in libraries define
# (nm -D --defined-only) against tests/install/exports.txt exactly: the module
# exports luaopen_TamoIPC alone, each library its C interface alone, no C++
# internals and no template instantiations.
#   check-exports.sh CMODDIR PRIVATELIBDIR    (the folders that hold them)
set -euo pipefail
cmoddir="$1" privatelibdir="$2"
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
actual() {
  local file
  for file in "$cmoddir/TamoIPC.so" "$privatelibdir"/libkiv.so "$privatelibdir"/libkivIPC.so \
      "$privatelibdir"/libkivXML.so "$privatelibdir"/libwinapi.so; do
    nm -D --defined-only "$file" | awk -v name="$(basename "$file")" '{print name, $NF}'
  done
}
if ! diff -u "$here/exports.txt" <(actual) >&2; then
  echo "FAIL: exported symbols differ (- expected, + defined)" >&2
  exit 1
fi
echo "exported symbols: as expected"
