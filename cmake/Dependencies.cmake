# Third-party libraries, each as an imported target: tamo::lua, tamo::jsonc,
# tamo::libxml2; GTest and benchmark through their CMake packages.
find_package(PkgConfig REQUIRED)
if(NOT WIN32)
  pkg_check_modules(LUA REQUIRED IMPORTED_TARGET lua${TAMO_LUA_VERSION})
  add_library(tamo::lua ALIAS PkgConfig::LUA)
  pkg_check_modules(JSONC REQUIRED IMPORTED_TARGET json-c)
  add_library(tamo::jsonc ALIAS PkgConfig::JSONC)
  pkg_check_modules(LIBXML2 REQUIRED IMPORTED_TARGET libxml-2.0)
  add_library(tamo::libxml2 ALIAS PkgConfig::LIBXML2)
else()
  # The 32-bit Windows build takes them from the prefix that
  # scripts/windows/build-deps.sh fills (TAMO_WIN_DEPS, set by the toolchain file):
  # Lua as lua53.dll with its import library, json-c and libxml2 as static archives.
  function(tamo_find_win_dep var kind name)
    if(kind STREQUAL "header")
      find_path(${var} ${name} PATH_SUFFIXES ${ARGN} NO_DEFAULT_PATH PATHS ${TAMO_WIN_DEPS}/include)
    elseif(kind STREQUAL "library")
      find_file(${var} ${name} NO_DEFAULT_PATH PATHS ${TAMO_WIN_DEPS}/${ARGN})
    endif()
    if(NOT ${var})
      message(FATAL_ERROR "${name} not found in TAMO_WIN_DEPS='${TAMO_WIN_DEPS}'; "
        "run scripts/windows/build-deps.sh and pass its prefix as -DTAMO_WIN_DEPS=...")
    endif()
  endfunction()
  if(NOT TAMO_LUA_VERSION STREQUAL "5.3")
    message(FATAL_ERROR "the Windows build is for Lua 5.3 (TAMO_LUA_VERSION is ${TAMO_LUA_VERSION})")
  endif()
  tamo_find_win_dep(TAMO_LUA_INCLUDE_DIR header lua.h lua5.3)
  tamo_find_win_dep(TAMO_LUA_IMPLIB library liblua53.dll.a lib)
  tamo_find_win_dep(TAMO_LUA_DLL library lua53.dll bin)
  tamo_find_win_dep(TAMO_LUA_EXE library lua.exe bin)
  tamo_find_win_dep(TAMO_JSONC_INCLUDE_DIR header json.h json-c)
  tamo_find_win_dep(TAMO_JSONC_LIBRARY library libjson-c.a lib)
  tamo_find_win_dep(TAMO_LIBXML2_INCLUDE_DIR header libxml/parser.h libxml2)
  tamo_find_win_dep(TAMO_LIBXML2_LIBRARY library libxml2.a lib)

  add_library(tamo::lua SHARED IMPORTED)
  set_target_properties(tamo::lua PROPERTIES
    IMPORTED_IMPLIB ${TAMO_LUA_IMPLIB}
    IMPORTED_LOCATION ${TAMO_LUA_DLL}
    INTERFACE_INCLUDE_DIRECTORIES ${TAMO_LUA_INCLUDE_DIR})
  # json.h is reached as <json.h> (as with pkg-config natively) or <json-c/json.h>.
  get_filename_component(_tamo_win_include ${TAMO_JSONC_INCLUDE_DIR} DIRECTORY)
  add_library(tamo::jsonc STATIC IMPORTED)
  set_target_properties(tamo::jsonc PROPERTIES
    IMPORTED_LOCATION ${TAMO_JSONC_LIBRARY}
    INTERFACE_INCLUDE_DIRECTORIES "${TAMO_JSONC_INCLUDE_DIR};${_tamo_win_include}")
  add_library(tamo::libxml2 STATIC IMPORTED)
  set_target_properties(tamo::libxml2 PROPERTIES
    IMPORTED_LOCATION ${TAMO_LIBXML2_LIBRARY}
    INTERFACE_INCLUDE_DIRECTORIES ${TAMO_LIBXML2_INCLUDE_DIR}
    INTERFACE_COMPILE_DEFINITIONS LIBXML_STATIC)

  # DLLs are named as the host expects them (kivIPC.dll, TamoIPC.dll), without
  # mingw's "lib" prefix; import libraries keep it (libkivIPC.dll.a).
  set(CMAKE_SHARED_LIBRARY_PREFIX "")
  set(CMAKE_SHARED_MODULE_PREFIX "")

  # On Windows the platform layer is the real API: winapi names its import
  # libraries, where on Linux it is our stand-in library (standins/win32).
  # It adds SetDebugOutputSink for the real OutputDebugStringA
  # (programs/host/win32); binaries that never call it do not contain it.
  add_library(winapi INTERFACE)
  target_link_libraries(winapi INTERFACE user32 kernel32
    $<TARGET_NAME_IF_EXISTS:tamo_debug_output_sink>)

  # End-to-end tests start Windows programs through this wrapper: it runs them
  # under wine and gives their output, debugger reports included, in the form
  # the Linux build's programs write it.
  set(TAMO_WINE_RUN ${PROJECT_SOURCE_DIR}/tests/wine-support/wine-run.sh)

  # The interpreter's DLL sits next to every executable, as in a host's folder,
  # and the stock interpreter lua.exe beside it, which finds the module there.
  file(COPY ${TAMO_LUA_DLL} ${TAMO_LUA_EXE} DESTINATION ${CMAKE_BINARY_DIR}/bin)
endif()
# Without GoogleTest the module and the programs are built all the same, and
# the tests are off (said once at configure time).
if(TAMO_BUILD_TESTS)
  find_package(GTest QUIET)
  if(NOT GTest_FOUND)
    message(STATUS "TamoIPC: tests are off: GoogleTest was not found "
      "(Debian: apt-get install libgtest-dev; -DTAMO_BUILD_TESTS=OFF says so quietly)")
    set(TAMO_BUILD_TESTS OFF)
  endif()
  find_package(Threads REQUIRED)
endif()
if(TAMO_BUILD_BENCHMARKS)
  # Google Benchmark is optional: without it (the Windows cross build) only the
  # benchmarks that time themselves are built.
  find_package(benchmark QUIET)
  if(NOT benchmark_FOUND)
    message(STATUS "TamoIPC: codec_benchmarks and platform_timer_benchmark are off: "
      "Google Benchmark was not found (Debian: apt-get install libbenchmark-dev); "
      "the benchmarks that time themselves are built")
  endif()
  find_package(Threads REQUIRED)
endif()
