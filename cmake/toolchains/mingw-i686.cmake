# Cross build for 32-bit Windows with mingw-w64 (i686, posix-thread variant).
#   cmake -S . -B build-win -DCMAKE_TOOLCHAIN_FILE=cmake/toolchains/mingw-i686.cmake \
#         -DTAMO_WIN_DEPS=<prefix of the cross-built dependencies>
# Tests run through wine (CMAKE_CROSSCOMPILING_EMULATOR).
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR i686)

set(TAMO_MINGW_TRIPLE i686-w64-mingw32)
# The posix-thread compilers everywhere: GoogleTest needs std::mutex and
# std::thread, which the win32-thread variant lacks, and objects of the two
# variants must not be mixed in one binary.
set(CMAKE_C_COMPILER ${TAMO_MINGW_TRIPLE}-gcc-posix)
set(CMAKE_CXX_COMPILER ${TAMO_MINGW_TRIPLE}-g++-posix)
set(CMAKE_RC_COMPILER ${TAMO_MINGW_TRIPLE}-windres)
set(CMAKE_AR ${TAMO_MINGW_TRIPLE}-gcc-ar-posix CACHE FILEPATH "Archiver")
set(CMAKE_RANLIB ${TAMO_MINGW_TRIPLE}-gcc-ranlib-posix CACHE FILEPATH "Ranlib")

# Where the cross-built Lua, json-c, libxml2 and GoogleTest are installed
# (scripts/windows/build-deps.sh). Exported to the environment as well, so that
# try_compile projects, which reread this file, see the same value.
set(TAMO_WIN_DEPS "$ENV{TAMO_WIN_DEPS}" CACHE PATH "Prefix of the cross-built dependencies")
if(TAMO_WIN_DEPS)
  set(ENV{TAMO_WIN_DEPS} "${TAMO_WIN_DEPS}")
endif()

set(CMAKE_FIND_ROOT_PATH /usr/${TAMO_MINGW_TRIPLE} ${TAMO_WIN_DEPS})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# Link the compiler's runtime (libgcc, libstdc++, winpthread) into every binary:
# wine, like a user's machine, has no libgcc_s_dw2-1.dll, libstdc++-6.dll or
# libwinpthread-1.dll. With -static the linker takes only archives for -l, so
# libraries are named by full path (imported targets do that).
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")
set(CMAKE_SHARED_LINKER_FLAGS_INIT "-static")
set(CMAKE_MODULE_LINKER_FLAGS_INIT "-static")

# Test executables and gtest_discover_tests run through wine, by a wrapper that
# insists on a prepared prefix (WINEPREFIX, as scripts/windows/test.sh sets it).
find_program(TAMO_WINE wine REQUIRED)
get_filename_component(_tamo_source_dir "${CMAKE_CURRENT_LIST_DIR}/../.." ABSOLUTE)
set(CMAKE_CROSSCOMPILING_EMULATOR ${_tamo_source_dir}/scripts/windows/wine-emulator.sh)

# Test discovery runs the test executables, here through wine. At build time no
# wine prefix is prepared, so list the tests when ctest runs (scripts/windows/test.sh
# starts wine first).
set(CMAKE_GTEST_DISCOVER_TESTS_DISCOVERY_MODE PRE_TEST)
