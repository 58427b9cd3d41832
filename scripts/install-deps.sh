#!/usr/bin/env bash
# Installs everything the native (Linux) build, its tests and its Debian package
# need, from Debian's packages, for Lua 5.3 and 5.4 (lua5.3, lua5.4: the stock
# interpreters that the module is tested with; Debian's lua-cjson, lua-dkjson
# and lua-busted serve both; file: CPack's dependency scan of the package;
# perl: prove, which reads the TAP of tamoipc-host --test; lua-busted: the
# example busted test file's checks).
# Packages named as arguments are installed too (scripts/fuzz.sh adds clang).
# Idempotent: when every package is present it does nothing and says nothing;
# otherwise it says which it installs, and shows apt's output only if it fails.
#   scripts/install-deps.sh [EXTRA_PACKAGE...]
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/lib.sh"

packages=(
  build-essential cmake pkg-config
  liblua5.3-dev liblua5.4-dev
  libjson-c-dev
  libxml2-dev
  libgtest-dev libgmock-dev
  libbenchmark-dev
  lua-cjson lua-dkjson
  lua5.3 lua5.4 file perl
  lua-busted
  "$@"
)

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done
[ ${#missing[@]} -eq 0 ] && exit 0

if [ "$(id -u)" -ne 0 ]; then
  echo "install-deps: missing packages: ${missing[*]}; run this script as root" >&2
  exit 1
fi
echo "install-deps: installing ${missing[*]}"
tamo_apt update
tamo_apt install -y --no-install-recommends "${missing[@]}"
