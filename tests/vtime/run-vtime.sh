#!/usr/bin/env bash
# Runs one virtual-time script with the host's own peer and the trace:
#   tamoipc-host --peer handler.lua --virtual-time --trace [OPTIONS] SCRIPT
# from the script's folder, as often as its header says, and compares each
# run's standard output, standard error and exit code with SCRIPT's
# .expected file (standard output, a line "--- stderr", standard error, a
# line "--- exit N"). Header lines of the script:
#   -- runs: N             how many runs, each the same (default 1)
#   -- host-options: ...   more options for the host
#   -- cases: A B ...      runs for each case, with {} in the host options and
#                          the expected output replaced by the case
#   -- cpu-limit: S        each run uses less than S seconds of CPU
# Every run must end within 5 s of real time; the real and CPU time of the
# slowest run are printed. The handler is handler.lua beside the script;
# EXPECTED names the expected output elsewhere. Where the host's Lua gives
# other texts, NAME.5.4.expected beside NAME.expected holds that version's.
# With --socket=PEER the script runs once in real time, against kiv-peer
# with the same handler over a socket, with --trace alone: its output must
# be the expected one but for the times of the trace lines.
# usage: run-vtime.sh HOST SCRIPT [EXPECTED] [--socket=PEER]
set -uo pipefail
host="$1" script="$2"
shift 2
folder="$(cd "$(dirname "$script")" && pwd)"
name="$(basename "$script")"
expected="$folder/${name%.lua}.expected"
peer=""
for option in "$@"; do
  case "$option" in
    --socket=*) peer="${option#--socket=}" ;;
    *) expected="$option" ;;
  esac
done
runs="$(sed -n 's/^-- runs: *//p' "$script" | head -n 1)"
runs="${runs:-1}"
read -r -a options <<<"$(sed -n 's/^-- host-options: *//p' "$script" | head -n 1)"
source "$(dirname "${BASH_SOURCE[0]}")/../../scripts/peer-process.sh"
peer_work
echo 'io.write(_VERSION:match("[%d.]+$")) os.exit(0)' >"$work/version.lua"
lua_version="$(timeout 5 "$host" "$work/version.lua" 2>/dev/null)"
if [ -f "${expected%.expected}.$lua_version.expected" ]; then
  expected="${expected%.expected}.$lua_version.expected"
fi

if [ -n "$peer" ]; then
  peer_endpoint vtime
  start_peer "$peer" "$folder/handler.lua"
  (cd "$folder" && timeout 30 "$host" --trace "${options[@]}" "$name") >"$work/out" 2>"$work/err"
  code=$?
  { cat "$work/out"; echo "--- stderr"; cat "$work/err"; echo "--- exit $code"; } |
    sed 's/^tamoipc-trace t=[0-9.]* /tamoipc-trace /' >"$work/got"
  sed 's/^tamoipc-trace t=[0-9.]* /tamoipc-trace /' "$expected" >"$work/expected"
  if ! diff -u "$work/expected" "$work/got" >&2; then
    echo "FAIL: over the socket, the run differs from $(basename "$expected") (times aside)" >&2
    exit 1
  fi
  echo "the run over the socket is as expected, times aside"
  exit 0
fi

cases="$(sed -n 's/^-- cases: *//p' "$script" | head -n 1)"
cpu_limit="$(sed -n 's/^-- cpu-limit: *//p' "$script" | head -n 1)"
read -r -a case_list <<<"${cases:-.}"
TIMEFORMAT='%R %U %S'
for case in "${case_list[@]}"; do
  label="" case_options=("${options[@]}")
  cp "$expected" "$work/expected"
  if [ -n "$cases" ]; then
    label="case $case: "
    case_options=("${options[@]//\{\}/$case}")
    sed "s/{}/$case/g" "$expected" >"$work/expected"
  fi
  slowest_real=0 slowest_cpu=0
  for run in $(seq 1 "$runs"); do
    { time (cd "$folder" && timeout 5 "$host" --peer handler.lua --virtual-time --trace \
      "${case_options[@]}" "$name" >"$work/out" 2>"$work/err"); } 2>"$work/time"
    code=$?
    { cat "$work/out"; echo "--- stderr"; cat "$work/err"; echo "--- exit $code"; } >"$work/got"
    if ! diff -u "$work/expected" "$work/got" >"$work/diff"; then
      echo "FAIL: ${label}run $run of $runs differs from $(basename "$expected"):" >&2
      cat "$work/diff" >&2
      exit 1
    fi
    read -r real user sys <"$work/time"
    cpu="$(awk -v u="$user" -v s="$sys" 'BEGIN { printf "%.3f", u + s }')"
    if [ -n "$cpu_limit" ] && awk -v c="$cpu" -v l="$cpu_limit" 'BEGIN { exit !(c >= l) }'; then
      echo "FAIL: ${label}run $run of $runs used $cpu s of CPU (limit $cpu_limit s)" >&2
      exit 1
    fi
    slowest_real="$(awk -v a="$slowest_real" -v b="$real" 'BEGIN { print (b > a ? b : a) }')"
    slowest_cpu="$(awk -v a="$slowest_cpu" -v b="$cpu" 'BEGIN { print (b > a ? b : a) }')"
  done
  echo "${label}$runs run(s) as expected; the slowest: real $slowest_real s, CPU $slowest_cpu s"
done
