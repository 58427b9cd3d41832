# Helpers the project's scripts source (bash).

# The parallelism of builds and test runs: JOBS=N, else CMake's own
# CMAKE_BUILD_PARALLEL_LEVEL=N, else the number of cores. Prints it, or fails
# with a message when the setting is not a positive integer.
#   jobs="$(tamo_jobs)"
tamo_jobs() {
  local value="${JOBS:-${CMAKE_BUILD_PARALLEL_LEVEL:-}}"
  if [ -z "$value" ]; then
    nproc
    return
  fi
  if ! [[ "$value" =~ ^[1-9][0-9]*$ ]]; then
    local name=JOBS
    [ -z "${JOBS:-}" ] && name=CMAKE_BUILD_PARALLEL_LEVEL
    echo "${0##*/}: $name must be a positive integer, not '$value'" >&2
    return 2
  fi
  echo "$value"
}

# apt-get without questions and without its chatter (debconf's "delaying
# package configuration" among it): its output is shown only when it fails.
#   tamo_apt install -y --no-install-recommends PACKAGE...
tamo_apt() {
  local log status=0
  log="$(mktemp)"
  DEBIAN_FRONTEND=noninteractive apt-get -qq "$@" >"$log" 2>&1 || status=$?
  if [ "$status" -ne 0 ]; then
    echo "${0##*/}: apt-get $* failed ($status):" >&2
    cat "$log" >&2
  fi
  rm -f "$log"
  return "$status"
}
