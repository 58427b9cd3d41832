#!/usr/bin/env bash
# Counts what one sequential round trip costs in the kernel, for tamoipc-host
# (request.lua) and the plain-Lua luv client (peer-luv.lua, on the stock
# interpreter of the host's Lua), against one
# kiv-peer: system calls by name (strace -f -c; futex and poll among them) and
# context switches (perf stat, where perf is), each the difference of a run of
# 20,000 and one of 500 round trips, divided by 19,500, so that start-up and
# loading cancel out.
#   syscalls.sh BIN_DIR
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
bin="$(cd "$1" && pwd)"
source "$here/../../scripts/peer-process.sh"
peer_work
peer_endpoint bench
export KIV_DEST_APP="bench"
start_peer "$bin/kiv-peer" "$here/peer-handler.lua"

# "name count" lines of strace -c's summary; "context-switches count" from perf.
count() {
  local out="$1"
  shift
  strace -f -c -o "$out.strace" "$@" >/dev/null
  awk '$1 ~ /^[0-9.]+$/ && NF >= 5 { print $NF, $4 } $1 ~ /^[0-9.]+$/ && NF == 4 { print $NF, $4 }' \
    "$out.strace" >"$out"
  if command -v perf >/dev/null && perf stat -x, -e context-switches -o "$out.perf" "$@" >/dev/null 2>&1; then
    awk -F, '$3 == "context-switches" { print "context-switches", $1 }' "$out.perf" >>"$out"
  fi
}
per_round_trip() {
  local name="$1" full="$2" quick="$3"
  awk -v name="$name" 'NR == FNR { small[$1] = $2; next }
    { n = ($2 - small[$1]) / 19500; if (n >= 0.05) printf "%-10s %-18s %6.2f\n", name, $1, n }' \
    "$quick" "$full"
}
count "$work/host-full" "$bin/tamoipc-host" "$here/request.lua" sequential
count "$work/host-quick" "$bin/tamoipc-host" "$here/request.lua" sequential --quick
source "$here/stock-lua.sh"
lua="$(stock_lua "$bin")"
count "$work/luv-full" "$lua" "$here/peer-luv.lua" "$KIV_IPC_ENDPOINT" sequential
count "$work/luv-quick" "$lua" "$here/peer-luv.lua" "$KIV_IPC_ENDPOINT" --quick sequential
echo "per sequential round trip (client side, all threads):"
per_round_trip TamoIPC "$work/host-full" "$work/host-quick"
per_round_trip luv "$work/luv-full" "$work/luv-quick"
