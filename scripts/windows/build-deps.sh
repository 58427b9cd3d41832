#!/usr/bin/env bash
# Cross-builds the third-party libraries of the 32-bit Windows build from Debian's
# source packages into one prefix:
#   bin/lua53.dll, bin/lua.exe, lib/liblua53.dll.a, include/lua5.3/   Lua 5.3
#   lib/libjson-c.a, include/json-c/                                 json-c (static)
#   lib/libxml2.a, include/libxml2/                                  libxml2 (static, minimal)
#   lib/libgtest*.a, lib/libgmock*.a, lib/cmake/GTest/               GoogleTest (static)
#
#   scripts/windows/build-deps.sh [PREFIX_DIR]      (default: build-win/deps)
#
# Each library is built once: a stamp file records the source version, the
# compiler version and this script's own checksum, and a run whose stamps all
# match does nothing. Needs the toolchain (scripts/windows/install-toolchain.sh);
# no root rights needed.
set -euo pipefail

here="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
prefix="${1:-$here/build-win/deps}"
mkdir -p "$prefix"
prefix="$(cd "$prefix" && pwd)"
jobs="${JOBS:-$(nproc)}"
toolchain="$here/cmake/toolchains/mingw-i686.cmake"
triple=i686-w64-mingw32
cc="$triple-gcc-posix"

stamps="$prefix/.stamps"
work="$prefix/.work"
mkdir -p "$stamps"

if ! command -v "$cc" >/dev/null; then
  echo "build-deps: $cc not found; run scripts/windows/install-toolchain.sh as root" >&2
  exit 1
fi

recipe="$(cat "${BASH_SOURCE[0]}" "$toolchain" | sha256sum | cut -c1-16)"
compiler="$("$cc" -dumpversion)"

# Newest version of a source package that apt knows about.
source_version() {
  local best="" v
  while read -r v; do
    if [ -z "$best" ] || dpkg --compare-versions "$v" gt "$best"; then best="$v"; fi
  done < <(apt-cache showsrc --only-source "$1" 2>/dev/null | sed -n 's/^Version: //p')
  if [ -z "$best" ]; then
    echo "build-deps: no source package $1 known to apt; run scripts/windows/install-toolchain.sh as root" >&2
    exit 1
  fi
  echo "$best"
}

stamp_key() { echo "$1 $2 gcc-$compiler recipe-$recipe"; }
is_built() { [ -f "$stamps/$1" ] && [ "$(cat "$stamps/$1")" = "$(stamp_key "$1" "$2")" ]; }
mark_built() { stamp_key "$1" "$2" >"$stamps/$1"; }

# Downloads the source package PKG=VERSION and unpacks its upstream tarball;
# prints the unpacked folder.
fetch_source() {
  local pkg="$1" version="$2" dir="$work/$1"
  rm -rf "$dir" && mkdir -p "$dir/download" "$dir/src"
  local sandbox=()
  # apt drops to its _apt user for downloads, which cannot write here.
  [ "$(id -u)" -eq 0 ] && sandbox=(-o APT::Sandbox::User=root)
  (cd "$dir/download" && apt-get -qq "${sandbox[@]}" source --download-only "$pkg=$version" >/dev/null)
  local tarball
  tarball="$(ls "$dir/download/"*.orig.tar.* | head -n1)"
  tar -xf "$tarball" -C "$dir/src"
  local debian
  debian="$(ls "$dir/download/"*.debian.tar.* | head -n1)"
  mkdir -p "$dir/debian" && tar -xf "$debian" -C "$dir/debian"
  find "$dir/src" -mindepth 1 -maxdepth 1 -type d | head -n1
}

# Applies the named patches (or the whole series when none are named) of the
# Debian packaging unpacked next to the sources.
apply_debian_patches() {
  local src="$1" patches="$2/debian/debian/patches"
  shift 2
  local list=("$@")
  if [ ${#list[@]} -eq 0 ]; then
    mapfile -t list < <(grep -v -e '^#' -e '^[[:space:]]*$' "$patches/series")
  fi
  local p
  for p in "${list[@]}"; do
    patch -d "$src" -p1 -N --batch --quiet <"$patches/$p" >/dev/null
  done
}

cmake_cross() {
  local src="$1" bld="$2"
  shift 2
  cmake -S "$src" -B "$bld" -G "Unix Makefiles" \
    -DCMAKE_TOOLCHAIN_FILE="$toolchain" -DTAMO_WIN_DEPS="$prefix" \
    -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX="$prefix" \
    -DCMAKE_INSTALL_LIBDIR=lib -DCMAKE_INSTALL_INCLUDEDIR=include \
    -Wno-dev "$@" >"$bld.configure.log" 2>&1 || { cat "$bld.configure.log" >&2; return 1; }
  cmake --build "$bld" -j"$jobs" >"$bld.build.log" 2>&1 || { tail -n 50 "$bld.build.log" >&2; return 1; }
  cmake --install "$bld" >/dev/null
}

build_lua() {
  local version="$1" src
  src="$(fetch_source lua5.3 "$version")"
  # Debian's header change that declares the API extern "C" for C++ callers,
  # as the native headers do.
  apply_debian_patches "$src" "$work/lua5.3" 0003-extern_C.patch
  # Lua's own mingw target fixes AR and RANLIB and writes no import library, so
  # its sub-make is called directly: "AR" links the DLL and its import library.
  make -C "$src/src" -j"$jobs" CC="$cc" \
    LUA_A=lua53.dll LUA_T=lua.exe \
    "AR=$cc -shared -static-libgcc -Wl,--out-implib,liblua53.dll.a -o" \
    "RANLIB=$triple-strip --strip-unneeded" \
    SYSCFLAGS=-DLUA_BUILD_AS_DLL SYSLIBS= "SYSLDFLAGS=-s -static-libgcc" \
    lua.exe >"$work/lua5.3/build.log" 2>&1 || { tail -n 50 "$work/lua5.3/build.log" >&2; return 1; }
  mkdir -p "$prefix/bin" "$prefix/lib" "$prefix/include/lua5.3"
  cp "$src/src/lua53.dll" "$src/src/lua.exe" "$prefix/bin/"
  cp "$src/src/liblua53.dll.a" "$prefix/lib/"
  cp "$src/src/lua.h" "$src/src/luaconf.h" "$src/src/lualib.h" "$src/src/lauxlib.h" \
     "$src/src/lua.hpp" "$prefix/include/lua5.3/"
}

build_jsonc() {
  local version="$1" src
  src="$(fetch_source json-c "$version")"
  cmake_cross "$src" "$work/json-c/build" \
    -DBUILD_SHARED_LIBS=OFF -DBUILD_STATIC_LIBS=ON -DBUILD_TESTING=OFF \
    -DDISABLE_WERROR=ON -DBUILD_APPS=OFF
}

build_libxml2() {
  local version="$1" src
  src="$(fetch_source libxml2 "$version")"
  # Debian's patches carry the security fixes of its stable release.
  apply_debian_patches "$src" "$work/libxml2"
  # Parsing and writing documents from memory is all that is needed: no
  # network, compression, character set converters, modules or bindings.
  # LIBXML_STATIC for its own sources too: otherwise every function carries
  # dllexport and each binary that links the archive exports all of libxml2.
  cmake_cross "$src" "$work/libxml2/build" \
    -DBUILD_SHARED_LIBS=OFF -DCMAKE_C_FLAGS=-DLIBXML_STATIC \
    -DLIBXML2_WITH_PYTHON=OFF -DLIBXML2_WITH_ZLIB=OFF -DLIBXML2_WITH_LZMA=OFF \
    -DLIBXML2_WITH_ICONV=OFF -DLIBXML2_WITH_ICU=OFF \
    -DLIBXML2_WITH_HTTP=OFF -DLIBXML2_WITH_FTP=OFF -DLIBXML2_WITH_MODULES=OFF \
    -DLIBXML2_WITH_PROGRAMS=OFF -DLIBXML2_WITH_TESTS=OFF
  rm -rf "$prefix/share/doc/libxml2" "$prefix/share/man"
}

build_googletest() {
  local src=/usr/src/googletest
  if [ ! -f "$src/CMakeLists.txt" ]; then
    echo "build-deps: $src not found; install libgtest-dev" >&2
    return 1
  fi
  rm -rf "$work/googletest" && mkdir -p "$work/googletest"
  cmake_cross "$src" "$work/googletest/build" \
    -DBUILD_SHARED_LIBS=OFF -DBUILD_GMOCK=ON -DINSTALL_GTEST=ON
}

total_start=$SECONDS
built=0
step() {
  local name="$1" version="$2" fn="$3"
  if is_built "$name" "$version"; then return 0; fi
  local start=$SECONDS
  echo "build-deps: building $name $version"
  "$fn" "$version"
  mark_built "$name" "$version"
  rm -rf "$work/$name"
  echo "build-deps: $name $version built in $((SECONDS - start)) s"
  built=1
}

step lua5.3 "$(source_version lua5.3)" build_lua
step json-c "$(source_version json-c)" build_jsonc
step libxml2 "$(source_version libxml2)" build_libxml2
step googletest "$(dpkg-query -W -f='${Version}' libgtest-dev 2>/dev/null || echo missing)" build_googletest
rm -rf "$work"

if [ "$built" -eq 1 ]; then
  echo "build-deps: dependencies ready in $prefix ($((SECONDS - total_start)) s)"
else
  echo "build-deps: dependencies up to date in $prefix ($((SECONDS - total_start)) s)"
fi
