#!/usr/bin/env bash
# The build scripts against stand-in tools on PATH (cmake, ctest, cpack,
# apt-get, dpkg-query, id, nproc, wineserver) that log how they were called:
# the parallelism each script passes on (JOBS, CMAKE_BUILD_PARALLEL_LEVEL, the
# core count), what scripts/demo.sh says at each stage, and apt-get run
# without questions, its chatter hidden unless it fails. Nothing is installed
# or built.
#   tests/scripts/check-scripts.sh
set -uo pipefail
source="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
fakes="$work/fakes"
log="$work/calls.log"
mkdir -p "$fakes"

fake() {  # fake NAME BODY: a stand-in tool that logs its arguments, then runs BODY
  printf '#!/usr/bin/env bash\necho "%s $*" >>"$FAKE_LOG"\n%s\n' "$1" "$2" >"$fakes/$1"
  chmod +x "$fakes/$1"
}
quiet_fake() {  # quiet_fake NAME BODY: one that only runs BODY
  printf '#!/usr/bin/env bash\n%s\n' "$2" >"$fakes/$1"
  chmod +x "$fakes/$1"
}
# cmake --build makes each --target a program in BUILD/bin: the stub of that
# name (kiv-peer), else one that says how it was run.
fake cmake '
if [ "$1" = --build ]; then
  bin="$2/bin"; mkdir -p "$bin"; shift 2
  while [ $# -gt 0 ]; do
    if [ "$1" = --target ]; then
      shift
      while [ $# -gt 0 ]; do
        if [ -f "$FAKE_STUBS/$1" ]; then
          cp "$FAKE_STUBS/$1" "$bin/$1"
        else
          printf "#!/usr/bin/env bash\necho \"%s ran: \$*\"\n" "$1" >"$bin/$1"
        fi
        chmod +x "$bin/$1"; shift
      done
    else
      shift
    fi
  done
fi'
mkdir -p "$work/stubs"
cat >"$work/stubs/kiv-peer" <<'EOF'
#!/usr/bin/env bash
# Says ready, then waits to be stopped, and ends as kiv-peer does on SIGTERM.
sleep 60 &
trap 'kill $!; exit 0' TERM
echo ready
wait
EOF
fake ctest '[ "$2" = "${FAKE_CTEST_FAIL:-none}" ] && exit 8; exit 0'
fake cpack 'mkdir -p "$6" && touch "$6/tamoipc_0.1_amd64.deb"'
quiet_fake nproc 'echo 7'
fake id 'echo 0'
fake wineserver ''
fake wine ''
quiet_fake dpkg-query 'for p in ${FAKE_MISSING:-}; do [ "$p" = "${!#}" ] && exit 1; done; echo "install ok installed"'
fake apt-get '
echo "  DEBIAN_FRONTEND=${DEBIAN_FRONTEND:-unset}" >>"$FAKE_LOG"
echo "debconf: delaying package configuration, since apt-utils is not installed" >&2
echo "Setting up fake ..."
for a in "$@"; do [ "$a" = "${FAKE_APT_FAIL:-none}" ] && { echo "E: fake failure" >&2; exit 100; }; done
exit 0'

failures=0
# run NAME EXPECTED_CODE EXPECTED_STDOUT EXPECTED_STDERR EXPECTED_LOG ENV... -- COMMAND...
run() {
  local name="$1" code="$2" out="$3" err="$4" calls="$5"
  shift 5
  local env=()
  while [ "$1" != -- ]; do env+=("$1"); shift; done
  shift
  : >"$log"
  env -u JOBS -u CMAKE_BUILD_PARALLEL_LEVEL PATH="$fakes:$PATH" FAKE_LOG="$log" FAKE_STUBS="$work/stubs" "${env[@]}" \
    timeout 60 "$@" >"$work/out" 2>"$work/err"
  local got=$?
  local got_out got_err got_calls
  # Durations vary: "took 3 s" reads "took N s", "ready in 3 s" "ready in N s".
  local seconds='s/\(took\|ready in\) [0-9]* s$/\1 N s/'
  got_out="$(sed "$seconds" "$work/out")" got_err="$(sed "$seconds" "$work/err")" got_calls="$(cat "$log")"
  if [ "$got" != "$code" ] || [ "$got_out" != "$out" ] || [ "$got_err" != "$err" ] || [ "$got_calls" != "$calls" ]; then
    echo "FAIL: $name: exit $got (expected $code)" >&2
    for part in out err calls; do
      local got_var="got_$part"
      echo "--- $part:" >&2; printf '%s\n' "${!got_var}" >&2
      echo "--- expected:" >&2
      case "$part" in out) printf '%s\n' "$out" ;; err) printf '%s\n' "$err" ;; calls) printf '%s\n' "$calls" ;; esac >&2
    done
    failures=$((failures + 1))
  fi
}

b="$work/build"
configure="cmake -S $source -B $b -DCMAKE_BUILD_TYPE=RelWithDebInfo"
# Which setting wins: JOBS, then CMAKE_BUILD_PARALLEL_LEVEL, then the core count.
for row in "JOBS=3:3" "CMAKE_BUILD_PARALLEL_LEVEL=4:4" "JOBS=3 CMAKE_BUILD_PARALLEL_LEVEL=4:3" "FAKE=1:7"; do
  settings="${row%:*}" jobs="${row##*:}"
  # shellcheck disable=SC2086
  run "test.sh with $settings" 0 "" "" "$configure
cmake --build $b -j$jobs
ctest --test-dir $b --output-on-failure -j$jobs" $settings -- bash "$source/scripts/test.sh" "$b"
done
# Without a build folder: Lua 5.3 in build/, then Lua 5.4 in build54/, of the
# checkout (here a copy of its scripts, so that nothing lands in the checkout).
copy="$work/checkout"
mkdir -p "$copy" && cp -r "$source/scripts" "$copy/"
both_calls="cmake -S $copy -B $copy/build -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTAMO_LUA_VERSION=5.3
cmake --build $copy/build -j3
ctest --test-dir $copy/build --output-on-failure -j3
cmake -S $copy -B $copy/build54 -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTAMO_LUA_VERSION=5.4
cmake --build $copy/build54 -j3
ctest --test-dir $copy/build54 --output-on-failure -j3"
both_said="test: Lua 5.3, in $copy/build
test: Lua 5.4, in $copy/build54"
# Each version runs whichever fails; the code is ctest's.
for row in "none:0" "build:8" "build54:8"; do
  failing="${row%:*}" code="${row#*:}" said=""
  [ "$code" = 0 ] || said="test: failed (exit code 8)"
  run "test.sh without a build folder, ctest failing in $failing" "$code" "$both_said" "$said" "$both_calls" \
    JOBS=3 FAKE_CTEST_FAIL="$copy/$failing" -- bash "$copy/scripts/test.sh"
done
for bad in "JOBS=0" "JOBS=two" "CMAKE_BUILD_PARALLEL_LEVEL=-1"; do
  run "test.sh with $bad" 2 "" "test.sh: ${bad%%=*} must be a positive integer, not '${bad#*=}'" "" \
    "$bad" -- bash "$source/scripts/test.sh" "$b"
done

# The module for Lua 5.4 first, in a folder of its own, then the 5.3 build that packages it too.
run "package-deb.sh" 0 "$b/packages/tamoipc_0.1_amd64.deb" "" "cmake -S $source -B $b/lua5.4 -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_INSTALL_PREFIX=/usr -DTAMO_BUILD_TESTS=OFF -DTAMO_BUILD_BENCHMARKS=OFF -DTAMO_LUA_VERSION=5.4
cmake --build $b/lua5.4 -j5
cmake -S $source -B $b -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_INSTALL_PREFIX=/usr -DTAMO_BUILD_TESTS=OFF -DTAMO_BUILD_BENCHMARKS=OFF -DTAMO_LUA_VERSION=5.3 -DTAMO_PACKAGE_MODULES_OF=$b/lua5.4
cmake --build $b -j5
cpack -G DEB --config $b/CPackConfig.cmake -B $b/packages" JOBS=5 -- bash "$source/scripts/package-deb.sh" "$b"

mkdir -p "$work/win" && touch "$work/win/CTestTestfile.cmake"
run "windows/test.sh" 0 "windows tests: ctest took N s" "wine prefix ready in N s" "wineserver -p
wine wineboot -i
ctest --test-dir $work/win --output-on-failure -j2 -R x
wineserver -k
wineserver -w" CMAKE_BUILD_PARALLEL_LEVEL=2 -- bash "$source/scripts/windows/test.sh" "$work/win" -R x

run "demo.sh" 0 "demo: checking the Debian packages the build needs (installing what is missing)
demo: configuring the build in $b
demo: building the module, tamoipc-host and kiv-peer (3 jobs)
demo: starting kiv-peer with examples/requests/handler.lua
== tamoipc-host examples/requests/demo.lua
tamoipc-host ran: $source/examples/requests/demo.lua" "" "$configure
cmake --build $b -j3 --target TamoIPC tamoipc-host kiv-peer" JOBS=3 -- bash "$source/scripts/demo.sh" "$b"

# apt-get: only for what is missing, without questions, quiet unless it fails.
run "install-deps.sh, all present" 0 "" "" "" -- bash "$source/scripts/install-deps.sh"
run "install-deps.sh, two missing" 0 "install-deps: installing lua5.3 file" "" "id -u
apt-get -qq update
  DEBIAN_FRONTEND=noninteractive
apt-get -qq install -y --no-install-recommends lua5.3 file
  DEBIAN_FRONTEND=noninteractive" "FAKE_MISSING=lua5.3 file" -- bash "$source/scripts/install-deps.sh"
run "install-deps.sh, apt-get fails" 100 "install-deps: installing file" \
  "install-deps.sh: apt-get install -y --no-install-recommends file failed (100):
debconf: delaying package configuration, since apt-utils is not installed
Setting up fake ...
E: fake failure" "id -u
apt-get -qq update
  DEBIAN_FRONTEND=noninteractive
apt-get -qq install -y --no-install-recommends file
  DEBIAN_FRONTEND=noninteractive" "FAKE_MISSING=file" FAKE_APT_FAIL=install -- bash "$source/scripts/install-deps.sh"

# Every other build command in the scripts takes its parallelism from the same
# setting: no script counts the cores itself or passes another -j. Except
# windows/build-deps.sh, which windows/build.sh runs with JOBS set: its own
# text is part of the key of the dependencies it has built, and a change
# would have every checkout build them again.
while IFS= read -r line; do
  [[ "$line" == 'scripts/windows/build-deps.sh:21:jobs="${JOBS:-$(nproc)}"' ]] && continue
  echo "FAIL: a parallelism not from tamo_jobs: $line" >&2
  failures=$((failures + 1))
done < <(cd "$source" && grep -nE -- '-j[^"]|-j"[^$]|-j"\$[^j]|\$\(nproc\)|CMAKE_BUILD_PARALLEL_LEVEL="\$\(' \
  scripts/*.sh scripts/windows/*.sh tests/install/*.sh .ci/run)

if [ "$failures" -ne 0 ]; then
  echo "$failures case(s) failed" >&2
  exit 1
fi
echo "all cases passed"
