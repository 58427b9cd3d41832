# Packages of what cmake/InstallRules.cmake installs (cpack in the build
# folder, or `cpack --config BUILD/CPackConfig.cmake -B OUTPUT_DIR`): on Linux a Debian package, tamoipc_VERSION_ARCH.deb, whose
# dependencies on Debian's runtime packages (Lua, json-c, libxml2, the C and
# C++ runtimes) dpkg-shlibdeps reads from the binaries; for the Windows build a
# .zip of the folder a host needs. scripts/package-deb.sh and
# scripts/windows/package.sh build them.
#
# TAMO_PACKAGE_MODULES_OF lists other build folders of this source, each
# configured for another Lua version and the same prefix: the package holds
# this build's whole install and, from each of them, the module alone (its
# lua-module component), in that version's C-module folder. scripts/package-deb.sh
# adds the Lua 5.4 module so to a Lua 5.3 build.
set(TAMO_PACKAGE_MODULES_OF "" CACHE STRING
  "Build folders for other Lua versions whose module the package holds too")
set(_tamo_package_lua_versions ${TAMO_LUA_VERSION})
if(TAMO_PACKAGE_MODULES_OF)
  set(CPACK_INSTALL_CMAKE_PROJECTS "${CMAKE_BINARY_DIR};${PROJECT_NAME};ALL;/")
  foreach(_dir ${TAMO_PACKAGE_MODULES_OF})
    get_filename_component(_dir ${_dir} ABSOLUTE)
    if(NOT EXISTS ${_dir}/CMakeCache.txt)
      message(FATAL_ERROR "TAMO_PACKAGE_MODULES_OF: ${_dir} is not a configured build folder")
    endif()
    load_cache(${_dir} READ_WITH_PREFIX _tamo_other_ TAMO_LUA_VERSION CMAKE_INSTALL_PREFIX)
    if(_tamo_other_TAMO_LUA_VERSION IN_LIST _tamo_package_lua_versions)
      message(FATAL_ERROR "TAMO_PACKAGE_MODULES_OF: ${_dir} is built for Lua "
        "${_tamo_other_TAMO_LUA_VERSION} too; each version's module comes from one build")
    endif()
    if(NOT _tamo_other_CMAKE_INSTALL_PREFIX STREQUAL CMAKE_INSTALL_PREFIX)
      message(FATAL_ERROR "TAMO_PACKAGE_MODULES_OF: ${_dir} installs into "
        "${_tamo_other_CMAKE_INSTALL_PREFIX}, this build into ${CMAKE_INSTALL_PREFIX}")
    endif()
    list(APPEND _tamo_package_lua_versions ${_tamo_other_TAMO_LUA_VERSION})
    list(APPEND CPACK_INSTALL_CMAKE_PROJECTS "${_dir};${PROJECT_NAME};lua-module;/")
  endforeach()
endif()
# "5.3", "5.3 and 5.4" for the texts; "lua5.3 | lua5.4" for Recommends.
list(SORT _tamo_package_lua_versions)
string(REPLACE ";" " and " _tamo_lua_versions_text "${_tamo_package_lua_versions}")
list(TRANSFORM _tamo_package_lua_versions PREPEND lua OUTPUT_VARIABLE _tamo_lua_interpreters)
string(REPLACE ";" " | " _tamo_lua_interpreters "${_tamo_lua_interpreters}")

set(CPACK_PACKAGE_NAME tamoipc)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "TamoIPC")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Lua ${_tamo_lua_versions_text} module for asynchronous requests to a destination application")
set(CPACK_RESOURCE_FILE_README ${PROJECT_SOURCE_DIR}/README.md)
set(CPACK_STRIP_FILES ON)

if(WIN32)
  set(CPACK_GENERATOR ZIP)
  set(CPACK_SYSTEM_NAME win32)
  set(CPACK_PACKAGE_FILE_NAME tamoipc-${PROJECT_VERSION}-win32)
  set(CPACK_INCLUDE_TOPLEVEL_DIRECTORY ON)
else()
  set(CPACK_GENERATOR DEB)
  set(CPACK_PACKAGING_INSTALL_PREFIX ${CMAKE_INSTALL_PREFIX})
  set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
  set(CPACK_DEBIAN_PACKAGE_MAINTAINER "The TamoIPC developers <developers@tamoipc.invalid>")
  set(CPACK_DEBIAN_PACKAGE_SECTION interpreters)
  set(CPACK_DEBIAN_PACKAGE_DESCRIPTION
    "TamoIPC lets a host application's Lua ${_tamo_lua_versions_text} scripts send named requests\n"
    "with a Lua value as JSON to a destination application and get the answer\n"
    "back through a callback or, inside a coroutine, as the result of IPC.Call.\n"
    "Contains the module (for Lua ${_tamo_lua_versions_text}), the tamoipc-host and\n"
    "kiv-peer programs (for Lua ${TAMO_LUA_VERSION}), stand-in channel libraries for\n"
    "Linux, and the headers, pkg-config file (tamoipc) and minimal hosts for a\n"
    "host application that embeds Lua ${TAMO_LUA_VERSION} and the module.")
  string(REPLACE ";" "" CPACK_DEBIAN_PACKAGE_DESCRIPTION "${CPACK_DEBIAN_PACKAGE_DESCRIPTION}")
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
  set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "${_tamo_lua_interpreters}")
endif()
include(CPack)
