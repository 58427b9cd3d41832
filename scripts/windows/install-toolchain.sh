#!/usr/bin/env bash
# Installs what the 32-bit Windows cross build and its tests need on Debian 12:
# wine (with its 32-bit half), the mingw-w64 i686 compilers, and deb-src entries
# so that the dependencies can be fetched as Debian source packages.
# Idempotent: when everything is present it changes nothing and says nothing.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/../lib.sh"

packages=(wine wine32:i386 g++-mingw-w64-i686 gcc-mingw-w64-i686 binutils-mingw-w64-i686 xz-utils patch)
src_list=/etc/apt/sources.list.d/debian-src.sources
sys_list=/etc/apt/sources.list.d/debian.sources

installed() {
  dpkg-query -W -f='${Status}' "$1" 2>/dev/null | grep -q 'install ok installed'
}

# deb-src entries present anywhere apt reads its sources from?
have_deb_src() {
  grep -rqsE '^(Types:.*\bdeb-src\b|deb-src[[:space:]])' /etc/apt/sources.list /etc/apt/sources.list.d/
}

need_root() {
  if [ "$(id -u)" -ne 0 ]; then
    echo "install-toolchain: $1; run this script as root" >&2
    exit 1
  fi
}

need_update=0

if ! dpkg --print-foreign-architectures | grep -qx i386; then
  need_root "the i386 architecture is not enabled"
  dpkg --add-architecture i386
  need_update=1
fi

if ! have_deb_src; then
  need_root "no deb-src entries"
  if [ ! -r "$sys_list" ]; then
    echo "install-toolchain: $sys_list not found; add deb-src entries for Debian's archive by hand" >&2
    exit 1
  fi
  # Copy every stanza of the system's own source list whose type is plain deb,
  # as deb-src: same archives, same suites, same keys.
  awk 'BEGIN { RS = ""; ORS = "\n\n" }
       { n = split($0, line, "\n"); out = ""; src = 0
         for (i = 1; i <= n; i++) {
           if (line[i] ~ /^Types:[ \t]*deb[ \t]*$/) { line[i] = "Types: deb-src"; src = 1 }
           out = out (i > 1 ? "\n" : "") line[i]
         }
         if (src) print out }' "$sys_list" >"$src_list.tmp"
  if ! grep -q '^Types: deb-src' "$src_list.tmp"; then
    rm -f "$src_list.tmp"
    echo "install-toolchain: no 'Types: deb' stanza in $sys_list" >&2
    exit 1
  fi
  mv "$src_list.tmp" "$src_list"
  need_update=1
fi

missing=()
for p in "${packages[@]}"; do
  installed "$p" || missing+=("$p")
done

if [ ${#missing[@]} -gt 0 ] || [ "$need_update" -eq 1 ]; then
  need_root "missing packages: ${missing[*]:-none}"
  tamo_apt update
fi
if [ ${#missing[@]} -gt 0 ]; then
  echo "install-toolchain: installing ${missing[*]}"
  tamo_apt install -y --no-install-recommends "${missing[@]}"
fi

# The posix-thread variant is the one every part of the build uses.
for tool in i686-w64-mingw32-gcc-posix i686-w64-mingw32-g++-posix i686-w64-mingw32-windres wine; do
  if ! command -v "$tool" >/dev/null; then
    echo "install-toolchain: $tool not found after installation" >&2
    exit 1
  fi
done
