#!/usr/bin/env bash
# Builds the Windows build (scripts/windows/build.sh) and packs what a host
# needs into BUILD_DIR/packages/tamoipc-VERSION-win32.zip (default BUILD_DIR:
# build-win): TamoIPC.dll, the stand-in DLLs, lua53.dll, tamoipc-host.exe,
# kiv-peer.exe and the README, in one folder.
#   scripts/windows/package.sh [BUILD_DIR]
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
build="${1:-$here/build-win}"

bash "$here/scripts/windows/build.sh" "$build"
rm -rf "$build/packages"
cpack -G ZIP --config "$build/CPackConfig.cmake" -B "$build/packages" >/dev/null
rm -rf "$build/packages/_CPack_Packages"
ls "$build"/packages/*.zip
