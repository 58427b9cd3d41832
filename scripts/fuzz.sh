#!/usr/bin/env bash
# Builds the libFuzzer targets with clang (AddressSanitizer and
# UndefinedBehaviorSanitizer on) and runs each for a bounded time, starting
# from its corpus. Any crash, leak, sanitizer report or broken oracle fails
# the run; the input that caused it is kept in BUILD_DIR/artifacts.
#   scripts/fuzz.sh [BUILD_DIR] [SECONDS_PER_TARGET]
# JOBS (or CMAKE_BUILD_PARALLEL_LEVEL) sets the build's parallelism (default: all cores).
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
source "$here/scripts/lib.sh"
jobs="$(tamo_jobs)"
build="${1:-$here/build-fuzz}"
seconds="${2:-20}"

# libFuzzer's runtime comes with libclang-rt-14-dev, which clang only recommends.
bash "$here/scripts/install-deps.sh" clang libclang-rt-14-dev
CC=clang CXX=clang++ cmake -S "$here" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTAMO_FUZZ=ON \
  -DTAMO_BUILD_BENCHMARKS=OFF >/dev/null
targets=(codec frame packet lua_value)
cmake --build "$build" -j"$jobs" --target "${targets[@]/%/_fuzzer}"

mkdir -p "$build/artifacts"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
status=0
for target in "${targets[@]}"; do
  corpus="$here/tests/${target}_fuzz/corpus"
  mkdir -p "$work/$target"
  echo "-- ${target}_fuzzer for ${seconds} s"
  # New inputs go to the scratch folder: the corpus in the tree stays as it is.
  if ! ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 \
      "$build/bin/${target}_fuzzer" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 \
      -print_final_stats=1 -artifact_prefix="$build/artifacts/${target}-" \
      "$work/$target" "$corpus" >"$work/$target.log" 2>&1; then
    tail -n 60 "$work/$target.log" >&2
    echo "fuzz: ${target}_fuzzer failed; the input is in $build/artifacts" >&2
    status=1
  else
    grep -E '^stat::number_of_executed_units|^stat::peak_rss_mb' "$work/$target.log" || true
  fi
done
exit $status
