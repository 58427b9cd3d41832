#!/usr/bin/env bash
# Checks the project's own Lua files (examples, end-to-end scripts, handlers,
# benchmarks) with luacheck, as .luacheckrc sets it up.
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
bash "$here/scripts/install-deps.sh" lua-check
cd "$here"
git ls-files -z '*.lua' | grep -zv '_fuzz/corpus/' | xargs -0 luacheck --no-color --quiet
