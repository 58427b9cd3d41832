# Packages of what cmake/InstallRules.cmake installs (cpack in the build
# folder, or `cpack --config BUILD/CPackConfig.cmake -B OUTPUT_DIR`): on Linux a Debian package, tamoipc_VERSION_ARCH.deb, whose
# dependencies on Debian's runtime packages (Lua 5.3, json-c, libxml2, the C and
# C++ runtimes) dpkg-shlibdeps reads from the binaries; for the Windows build a
# .zip of the folder a host needs. scripts/package.sh and
# scripts/windows/package.sh build them.
set(CPACK_PACKAGE_NAME tamoipc)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "TamoIPC")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Lua 5.3 module for asynchronous requests to a destination application")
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
    "TamoIPC lets a host application's Lua 5.3 scripts send named requests with\n"
    "a Lua value as JSON to a destination application and get the answer back\n"
    "through a callback or, inside a coroutine, as the result of IPC.Call.\n"
    "Contains the module, the tamoipc-host and kiv-peer programs, stand-in\n"
    "channel libraries for Linux, and the headers, pkg-config file (tamoipc) and\n"
    "minimal hosts for a host application that embeds Lua and the module.")
  string(REPLACE ";" "" CPACK_DEBIAN_PACKAGE_DESCRIPTION "${CPACK_DEBIAN_PACKAGE_DESCRIPTION}")
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
  set(CPACK_DEBIAN_PACKAGE_RECOMMENDS lua5.3)
endif()
include(CPack)
