#!/usr/bin/env bash
# check-standins.sh against small trees of its own: each case is a tree, the
# whole output the checker must print and its exit status. A tree has the
# five layers with a target each, and stand-ins that reach into them in
# every way the checker knows, or in ways that are no dependency.
#   tests/layers/check-checker.sh
set -uo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
failures=0

layers() {  # layers ROOT: the module's layers and the build settings beside them
  mkdir -p "$1"/{module,ipc,luabind,value/sub,codec,cmake}
  printf 'add_library(TamoIPC MODULE ModuleEntry.cpp)\n' >"$1/module/CMakeLists.txt"
  printf 'add_library(tamo_ipc STATIC\n  Thread.cpp)\n' >"$1/ipc/CMakeLists.txt"
  printf 'add_library( tamo_luabind STATIC LuaRef.cpp)\n' >"$1/luabind/CMakeLists.txt"
  printf 'add_library(tamo_value STATIC Value.cpp)\n' >"$1/value/CMakeLists.txt"
  printf 'add_executable(value_tool Tool.cpp)\n' >"$1/value/sub/Tool.cmake"
  printf 'add_library(tamo_codec STATIC JsonCodec.cpp)\n' >"$1/codec/CMakeLists.txt"
  printf 'add_library(tamo_warnings INTERFACE)\n' >"$1/cmake/Warnings.cmake"
}

# What no check may take for a dependency.
clean_standins() {
  mkdir -p "$1/standins/kiv/src" "$1/standins/kiv/include"
  cat >"$1/standins/kiv/src/kiv.cpp" <<'EOF'
// Reads its clock as ipc/PlatformClock.h does, without including it.
#include "standins/kiv/src/kiv.h"
#include "../include/kiv.h"
#include <windows.h>
#include "valueless.h"
#include "codecs/other.h"
  const char* text = "#include \"ipc/Thread.h\"";
EOF
  cat >"$1/standins/kiv/CMakeLists.txt" <<'EOF'
# ${PROJECT_SOURCE_DIR}/ipc/Thread.cpp and tamo_ipc, in a comment
add_library(kiv SHARED src/kiv.cpp ${CMAKE_CURRENT_SOURCE_DIR}/src/more.cpp)
target_include_directories(kiv PUBLIC include ${PROJECT_SOURCE_DIR} ../kivIPC/include)
target_link_libraries(kiv PRIVATE tamo_warnings tamo_ipc_stub tamo::value ns::TamoIPC)  # tamo_codec
EOF
}

# One of each dependency.
faulty_standins() {
  mkdir -p "$1/standins/kivIPC/src"
  cat >"$1/standins/kivIPC/src/Channel.cpp" <<'EOF'
#include "ipc/PlatformClock.h"
#  include <value/Value.h>
#include "../../../codec/JsonCodec.h"
#include "./../../../luabind/LuaRef.h"
#include "module/IPCRequest.h"
EOF
  cat >"$1/standins/kivIPC/CMakeLists.txt" <<'EOF'
add_library(kivipc STATIC src/Channel.cpp
  ${PROJECT_SOURCE_DIR}/ipc/PlatformClock.cpp)
target_include_directories(kivipc PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/../../luabind)
target_link_libraries(kivipc PRIVATE tamo_warnings tamo_value value_tool)
add_library(b SHARED $<TARGET_OBJECTS:tamo_ipc> "${CMAKE_SOURCE_DIR}/module/ModuleEntry.cpp")
include(../../value/sub/Tool.cmake)
target_link_libraries(b PRIVATE TamoIPC tamo_codec tamo_codec)
EOF
}

check() {  # check NAME STATUS EXPECTED_OUTPUT: runs the checker on $work/NAME
  local name="$1" status="$2" expected="$3" output rc=0
  output="$(bash "$here/check-standins.sh" "$work/$name" 2>&1)" || rc=$?
  if [ "$output" != "$expected" ] || [ "$rc" != "$status" ]; then
    echo "FAIL $name: exit status $rc (expected $status), output:"
    echo "$output"
    echo "expected:"
    echo "$expected"
    failures=$((failures + 1))
  else
    echo "ok $name"
  fi
}

layers "$work/clean"
clean_standins "$work/clean"
check clean 0 "standins/: 2 files, no dependency on the module's layers (module/, ipc/, luabind/, value/, codec/)"

layers "$work/faulty"
clean_standins "$work/faulty"
faulty_standins "$work/faulty"
check faulty 1 "standins/kivIPC/CMakeLists.txt:2: refers to ipc/PlatformClock.cpp of the module's ipc/ layer
standins/kivIPC/CMakeLists.txt:3: refers to luabind/ of the module's luabind/ layer
standins/kivIPC/CMakeLists.txt:4: uses tamo_value, a target of the module's value/ layer
standins/kivIPC/CMakeLists.txt:4: uses value_tool, a target of the module's value/ layer
standins/kivIPC/CMakeLists.txt:5: uses tamo_ipc, a target of the module's ipc/ layer
standins/kivIPC/CMakeLists.txt:5: refers to module/ModuleEntry.cpp of the module's module/ layer
standins/kivIPC/CMakeLists.txt:6: refers to value/sub/Tool.cmake of the module's value/ layer
standins/kivIPC/CMakeLists.txt:7: uses TamoIPC, a target of the module's module/ layer
standins/kivIPC/CMakeLists.txt:7: uses tamo_codec, a target of the module's codec/ layer
standins/kivIPC/CMakeLists.txt:7: uses tamo_codec, a target of the module's codec/ layer
standins/kivIPC/src/Channel.cpp:1: includes ipc/PlatformClock.h of the module's ipc/ layer
standins/kivIPC/src/Channel.cpp:2: includes value/Value.h of the module's value/ layer
standins/kivIPC/src/Channel.cpp:3: includes codec/JsonCodec.h of the module's codec/ layer
standins/kivIPC/src/Channel.cpp:4: includes luabind/LuaRef.h of the module's luabind/ layer
standins/kivIPC/src/Channel.cpp:5: includes module/IPCRequest.h of the module's module/ layer
15 dependencies of standins/ on the module's layers (module/, ipc/, luabind/, value/, codec/)"

# A tree the checker cannot read is an error, not a pass.
layers "$work/nostandins"
check nostandins 2 "check-standins: no files under standins/ in $work/nostandins"
mkdir -p "$work/nolayer"
clean_standins "$work/nolayer"
check nolayer 2 "check-standins: no module/ in $work/nolayer"

[ "$failures" -eq 0 ] || { echo "$failures case(s) failed"; exit 1; }
