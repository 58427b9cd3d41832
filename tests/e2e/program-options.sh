#!/usr/bin/env bash
# The programs' own options: for each command line, the exact standard output,
# standard error and exit code of tamoipc-host and kiv-peer.
# usage: program-options.sh HOST PEER VERSION LUA_VERSION [--runner=RUNNER]
set -uo pipefail
absolute() { echo "$(cd "$(dirname "$1")" && pwd)/$(basename "$1")"; }
host="$(absolute "$1")" peer="$(absolute "$2")" version="$3" lua_version="$4"
shift 4
runner=()
for option in "$@"; do
  case "$option" in
    --runner=*) runner=("${option#--runner=}") ;;
    *) echo "program-options.sh: unknown option $option" >&2; exit 2 ;;
  esac
done

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT

host_usage="usage: tamoipc-host [--peer HANDLER.lua [--virtual-time [--virtual-limit MS]]]
                    [--trace] SCRIPT [ARGS...]
       tamoipc-host --test [--peer HANDLER.lua] [--virtual-limit MS] [--trace]
                    SCRIPT...
       tamoipc-host --help | --version"
host_help="$host_usage
Runs the Lua $lua_version SCRIPT with ARGS in arg and the TamoIPC module on package.cpath,
then the message loop until host.quit([code]); its code is the exit code.
  --peer HANDLER.lua  serve the channel in this process, as kiv-peer HANDLER.lua
                      would, over the loopback endpoint (no socket, no kiv-peer)
  --virtual-time      with --peer: time is virtual; it stands still while anything
                      runs and jumps to the next deadline when all waits; when
                      nothing is left to happen, end with exit code 4
  --virtual-limit MS  with --virtual-time: end with exit code 3 at MS virtual ms,
                      or after MS ms + 1 s of real time; with --test: each
                      test's limit (default 60000)
  --trace             one line per request event on standard error
  --test              run each SCRIPT as a test, in a process of its own, in
                      virtual time with --peer where there is one; TAP on
                      standard output; exit code 0 when all passed, else 1"
peer_usage="usage: kiv-peer [--endpoint PATH] HANDLER.lua
       kiv-peer --help | --version"
peer_help="$peer_usage
Serves the channel's requests with the function handle(req) of HANDLER.lua;
prints \"ready\" once it listens and runs until SIGTERM or SIGINT."

failures=0
# check NAME PROGRAM (run in the work folder) EXPECTED_CODE EXPECTED_STDOUT EXPECTED_STDERR ARGS...
check() {
  local name="$1" program="$2" code="$3" out="$4" err="$5"
  shift 5
  (cd "$work" && timeout 60 "${runner[@]}" "$program" "$@") >"$work/out" 2>"$work/err"
  local got=$?
  local got_out got_err
  got_out="$(cat "$work/out")"
  got_err="$(cat "$work/err")"
  if [ "$got" != "$code" ] || [ "$got_out" != "$out" ] || [ "$got_err" != "$err" ]; then
    echo "FAIL: $name: exit $got (expected $code)" >&2
    echo "--- standard output:" >&2; printf '%s\n' "$got_out" >&2
    echo "--- expected:" >&2; printf '%s\n' "$out" >&2
    echo "--- standard error:" >&2; printf '%s\n' "$got_err" >&2
    echo "--- expected:" >&2; printf '%s\n' "$err" >&2
    failures=$((failures + 1))
  fi
}

check "host --help" "$host" 0 "$host_help" "" --help
check "host -h" "$host" 0 "$host_help" "" -h
check "host --version" "$host" 0 "tamoipc-host $version" "" --version
check "host unknown option" "$host" 2 "" "tamoipc-host: unknown option '--bogus'
$host_usage" --bogus script.lua
check "host without a script" "$host" 2 "" "$host_usage"
check "host --peer without a handler" "$host" 2 "" "tamoipc-host: '--peer' needs a handler script
$host_usage" --peer
check "host --virtual-time without --peer" "$host" 2 "" "tamoipc-host: '--virtual-time' needs --peer
$host_usage" --virtual-time script.lua
check "host --virtual-limit without --virtual-time" "$host" 2 "" "tamoipc-host: '--virtual-limit' needs --virtual-time
$host_usage" --peer handler.lua --virtual-limit 10 script.lua
check "host --virtual-limit without a number" "$host" 2 "" "tamoipc-host: bad number of milliseconds 'ten'
$host_usage" --peer handler.lua --virtual-time --virtual-limit ten script.lua
check "host --test without a script" "$host" 2 "" "$host_usage" --test
check "host --test with --virtual-time" "$host" 2 "" "tamoipc-host: '--virtual-time' is implied by --test where there is virtual time
$host_usage" --test --peer handler.lua --virtual-time script.lua
check "host --test with --test-reasons" "$host" 2 "" "tamoipc-host: '--test-reasons' is for the test runner's own use
$host_usage" --test --test-reasons 3 script.lua
check "host --test-reasons not of the runner's" "$host" 1 "" "tamoipc-host: --test-reasons: not a file of the test runner's" --test-reasons 1 script.lua
check "host --peer with a missing handler" "$host" 1 "" "tamoipc-host: cannot open missing.lua: No such file or directory" --peer missing.lua script.lua
# After the script, arguments are the script's own.
printf 'print(select("#", ...), ...) host.quit(0)\n' >"$work/args.lua"
check "host script arguments" "$host" 0 "2	--help	--version" "" args.lua --help --version
check "peer --help" "$peer" 0 "$peer_help" "" --help
check "peer --version" "$peer" 0 "kiv-peer $version" "" --version
check "peer unknown option" "$peer" 2 "" "kiv-peer: unknown option '--bogus'
$peer_usage" --bogus handler.lua

if [ ${#runner[@]} -ne 0 ]; then
  # Windows: the module reads the system's clock, which cannot be virtual.
  check "host --virtual-time on Windows" "$host" 1 "" \
    "tamoipc-host: --virtual-time needs the Linux build: Windows keeps its own clock" \
    --peer handler.lua --virtual-time script.lua
fi

if [ "$failures" -ne 0 ]; then
  echo "$failures case(s) failed" >&2
  exit 1
fi
echo "all cases passed"
