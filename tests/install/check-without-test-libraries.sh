#!/usr/bin/env bash
# Configures and builds the project by hand, for Lua VERSION, as on a machine
# without GoogleTest and Google Benchmark (both hidden from find_package), and
# checks that configuring says the tests and those benchmarks are off and why,
# that the build gives the module, kiv-peer and tamoipc-host and no test
# program, that the host runs Lua VERSION, and that it runs the testing
# example against its handler.
#   check-without-test-libraries.sh SOURCE VERSION
set -euo pipefail
source="$1" version="$2"
source "$source/scripts/lib.sh"
jobs="$(tamo_jobs)"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
status=0
fail() { echo "FAIL: $*" >&2; status=1; }

cmake -S "$source" -B "$work/build" -DTAMO_LUA_VERSION="$version" -DCMAKE_DISABLE_FIND_PACKAGE_GTest=ON \
  -DCMAKE_DISABLE_FIND_PACKAGE_benchmark=ON >"$work/configure.log" 2>&1 \
  || { cat "$work/configure.log" >&2; exit 1; }
grep '^-- TamoIPC: ' "$work/configure.log" >"$work/said" || true
cat >"$work/expected" <<'TEXT'
-- TamoIPC: tests are off: GoogleTest was not found (Debian: apt-get install libgtest-dev; -DTAMO_BUILD_TESTS=OFF says so quietly)
-- TamoIPC: codec_benchmarks and platform_timer_benchmark are off: Google Benchmark was not found (Debian: apt-get install libbenchmark-dev); the benchmarks that time themselves are built
TEXT
diff -u "$work/expected" "$work/said" >&2 || fail "configuring said otherwise (- expected, + said)"
cmake --build "$work/build" -j"$jobs" >"$work/build.log" 2>&1 || { tail -n 30 "$work/build.log" >&2; exit 1; }

bin="$work/build/bin"
for program in TamoIPC.so kiv-peer tamoipc-host; do
  [ -e "$bin/$program" ] || fail "the build gave no $program"
done
tests="$(cd "$bin" && ls | grep -E '_tests$|_benchmarks$|^platform_timer_benchmark$' || true)"
[ -z "$tests" ] || fail "the build gave test programs: $tests"
ran="$("$bin/tamoipc-host" "$source/tests/install/print-version.lua" 2>&1)" || true
[ "$ran" = "Lua $version" ] || fail "tamoipc-host runs '$ran', not Lua $version"
expected="    0 ms  status: answered ready
 5000 ms  silence: timed out
 5000 ms  late: timed out
 7000 ms  asking the destination to leave"
out="$(cd "$source/examples/testing" && "$bin/tamoipc-host" --peer handler.lua --virtual-time flow.lua 2>/dev/null)" \
  || fail "tamoipc-host ran the testing example with exit code $?"
[ "$out" = "$expected" ] || fail "tamoipc-host printed for the testing example: $out"
[ $status -eq 0 ] && echo "built without GoogleTest and Google Benchmark: the module, kiv-peer and tamoipc-host"
exit $status
