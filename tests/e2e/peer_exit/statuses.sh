#!/usr/bin/env bash
# The status of a tamoipc-host --peer process whose handler calls os.exit, for
# each kind of argument: as Lua's os.exit converts it (true 0, false
# EXIT_FAILURE, none 0, an integer as it is; a second argument true closes
# the handler's state first). Nothing may be printed.
# usage: statuses.sh HOST [RUNNER]
set -uo pipefail
host="$1"
runner=("${@:2}")
folder="$(cd "$(dirname "$0")" && pwd)"
status=0
while IFS='|' read -r args expected; do
  got="$(cd "$folder" && timeout 20 "${runner[@]}" "$host" --peer handler.lua status.lua "$args" 2>&1)"
  code=$?
  if [ "$code" != "$expected" ] || [ -n "$got" ]; then
    echo "FAIL: os.exit($args): exit $code, expected $expected; output: $got" >&2
    status=1
  fi
done <<'CASES'
true|0
false|1
|0
7|7
7, true|7
false, true|1
3.0|3
CASES
[ $status -eq 0 ] && echo "every status as expected"
exit $status
