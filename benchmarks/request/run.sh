#!/usr/bin/env bash
# Runs the request benchmark from a build's bin folder and prints its table:
# starts kiv-peer with peer-handler.lua on a private endpoint, runs the slow
# host (kiv-peer's peak memory and tamoipc-host --peer's), the raw baselines, the channel alone, the module's unload and the Lua part, then
# tamoipc-host table.lua over their figures. The Lua round trips run in rounds
# (5; 1 with --quick), each followed by the raw and the channel's large echoes
# and by the same work in plain Lua with luv and with cqueues (peer-luv.lua,
# peer-cqueues.lua, both with lua-cjson) when the stock interpreter of the
# host's Lua (lua5.3, lua5.4) has those, so that each round's ratio compares
# runs made side by side.
#   run.sh BIN_DIR [--quick] [--runner=RUNNER]
# With --runner (the Windows build's wine-run.sh), the programs run through it
# and the endpoint is a named pipe; the plain-Lua clients are left out there.
# Without --quick, each round also runs the sequential round trip under
# taskset -c N (host and event thread on one CPU), its figures as pinned.*.
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
bin="$1"
shift
quick=()
runner=()
for option in "$@"; do
  case "$option" in
    --quick) quick=(--quick) ;;
    --runner=*) runner=("${option#--runner=}") ;;
    *) echo "run.sh: unknown option $option" >&2; exit 2 ;;
  esac
done
exe=""
[ ${#runner[@]} -gt 0 ] && exe=".exe"

source "$here/../../scripts/peer-process.sh"
peer_work
peer_endpoint bench "${runner[@]}"
export KIV_DEST_APP="bench"
start_peer "$bin/kiv-peer$exe" "$here/peer-handler.lua" "${runner[@]}"

figures="$work/figures"
: >"$figures"
step() {
  echo "-- $1" >&2
  shift
  "${runner[@]}" "$@" >>"$figures"
}
# First, while kiv-peer's peak memory is its own: 1,000 answers of 1 MiB in
# flight to a host that takes 2 ms per callback, over the socket and with the
# handler in the host (--peer); kiv-peer's peak from Linux's /proc.
step "tamoipc-host request.lua slow-host-socket" "$bin/tamoipc-host$exe" "$here/request.lua" slow-host-socket "${quick[@]}"
if [ ${#runner[@]} -eq 0 ] && [ -r "/proc/$peer_pid/status" ]; then
  awk '/^VmHWM:/ { printf "slow_host_socket_peer_peak_mib %.3f\n", $2 / 1024 }' "/proc/$peer_pid/status" >>"$figures"
fi
step "tamoipc-host --peer request.lua slow-host-in-host" \
  "$bin/tamoipc-host$exe" --peer "$here/peer-handler.lua" "$here/request.lua" slow-host-in-host "${quick[@]}"
step "raw socket baselines and the thread hand-off" "$bin/request-benchmark$exe" raw "${quick[@]}"
step "the channel's C interface alone" "$bin/request-benchmark$exe" channel "${quick[@]}"
step "unloading with requests pending" "$bin/request-benchmark$exe" unload "${quick[@]}" "$bin"
for part in pending-many pending-few dropped-many dropped-few dropped-many-generational dropped-few-generational \
  value-share; do
  step "tamoipc-host request.lua $part" "$bin/tamoipc-host$exe" "$here/request.lua" "$part" "${quick[@]}"
done

# The plain-Lua clients, on the host's Lua where its interpreter has their libraries.
clients=()
if [ ${#runner[@]} -eq 0 ]; then
  source "$here/stock-lua.sh"
  lua="$(stock_lua "$bin")"
  for client in luv cqueues; do
    if "$lua" -e "require 'cjson'; require '$client'" 2>/dev/null; then
      clients+=("$client")
    else
      echo "-- $lua has no $client or lua-cjson: its rows are left out" >&2
    fi
  done
fi
rounds=5
[ ${#quick[@]} -gt 0 ] && rounds=1
# The pinned round trip: on the first CPU this process may use, in the full
# mode on Linux only, where taskset is there and works.
pin_cpu=""
if [ ${#quick[@]} -eq 0 ] && [ ${#runner[@]} -eq 0 ]; then
  if command -v taskset >/dev/null 2>&1; then
    pin_cpu="$(taskset -cp $$ 2>/dev/null | sed -n 's/.*: *\([0-9]*\).*/\1/p')"
  fi
  if [ -z "$pin_cpu" ] || ! taskset -c "$pin_cpu" true 2>/dev/null; then
    pin_cpu=""
    echo "-- taskset is missing or fails: the pinned rows are left out" >&2
  fi
  [ -n "$pin_cpu" ] && echo "pinned_cpu $pin_cpu" >>"$figures"
fi
for round in $(seq "$rounds"); do
  step "round $round of $rounds: tamoipc-host request.lua round-trips" \
    "$bin/tamoipc-host$exe" "$here/request.lua" round-trips "${quick[@]}"
  step "round $round of $rounds: the raw and the channel's large echoes" \
    "$bin/request-benchmark$exe" echoes "${quick[@]}"
  for client in "${clients[@]}"; do
    step "round $round of $rounds: $lua peer-$client.lua" \
      "$lua" "$here/peer-$client.lua" "$KIV_IPC_ENDPOINT" "${quick[@]}"
  done
  if [ -n "$pin_cpu" ]; then
    echo "-- round $round of $rounds: taskset -c $pin_cpu tamoipc-host request.lua sequential" >&2
    taskset -c "$pin_cpu" "$bin/tamoipc-host" "$here/request.lua" sequential | sed 's/^lua\./pinned./' >>"$figures"
  fi
done
[ ${#runner[@]} -gt 0 ] && figures_arg="$(winepath -w "$figures")" || figures_arg="$figures"
"${runner[@]}" "$bin/tamoipc-host$exe" "$here/table.lua" "$figures_arg"
