# What `cmake --install` installs (folders in cmake/InstallLayout.cmake): the
# module, the two programs, our stand-in libraries and the documentation. Tests,
# benchmarks and test-only programs have no install rules.
if(NOT TARGET TamoIPC)
  return()
endif()

set(_tamo_standins kivIPC kiv kivXML)
if(WIN32)
  # One folder: the DLLs and executables (stripped, as install(TARGETS) lets
  # CPack strip them; the import libraries stay out), the interpreter's DLL
  # and the stock interpreter lua.exe, the Windows README at the top, the project's README and the peer's as
  # documentation, and the request and testing examples.
  install(TARGETS TamoIPC ${_tamo_standins} tamoipc-host kiv-peer
    RUNTIME DESTINATION .
    LIBRARY DESTINATION .
    ARCHIVE DESTINATION lib COMPONENT import-libraries EXCLUDE_FROM_ALL)
  install(FILES ${TAMO_LUA_DLL} DESTINATION .)
  install(PROGRAMS ${TAMO_LUA_EXE} DESTINATION .)  # linked stripped (-s)
  install(FILES ${PROJECT_SOURCE_DIR}/packaging/windows/README.md
                ${PROJECT_SOURCE_DIR}/LICENSE DESTINATION .)
  install(FILES ${PROJECT_SOURCE_DIR}/README.md ${PROJECT_SOURCE_DIR}/docs/embedding.md
    DESTINATION doc)
  install(FILES ${PROJECT_SOURCE_DIR}/docs/TamoIPC.d.lua ${PROJECT_SOURCE_DIR}/docs/tamoipc-host.d.lua
    DESTINATION doc/lua-ls)
  install(FILES ${PROJECT_SOURCE_DIR}/programs/peer/README.md DESTINATION doc RENAME kiv-peer.md)
  install(FILES
    ${PROJECT_SOURCE_DIR}/examples/requests/demo.lua
    ${PROJECT_SOURCE_DIR}/examples/requests/handler.lua
    ${PROJECT_SOURCE_DIR}/examples/requests/standalone.lua
    DESTINATION examples/requests)
  install(FILES ${PROJECT_SOURCE_DIR}/examples/testing/flow.lua
                ${PROJECT_SOURCE_DIR}/examples/testing/failing.lua
                ${PROJECT_SOURCE_DIR}/examples/testing/handler.lua
    DESTINATION examples/testing)
  return()
endif()

list(APPEND _tamo_standins winapi)
# Each installed binary finds the stand-ins through its RPATH, relative to
# where it is installed, so that DESTDIR staging and any prefix work.
tamo_rpath_to_private_libs(_rpath ${TAMO_INSTALL_LUA_CMODDIR})
set_target_properties(TamoIPC PROPERTIES INSTALL_RPATH "${_rpath}")
tamo_rpath_to_private_libs(_rpath ${TAMO_INSTALL_BINDIR})
# A rock: the programs in TREE/bin find the private folder in TREE/lib/lua/VERSION.
if(TAMO_INSTALL_ROCK)
  get_filename_component(_tamo_private_name ${TAMO_INSTALL_PRIVATE_LIBDIR} NAME)
  list(APPEND _rpath "$ORIGIN/../lib/lua/${TAMO_LUA_VERSION}/${_tamo_private_name}")
endif()
set_target_properties(tamoipc-host kiv-peer PROPERTIES INSTALL_RPATH "${_rpath}")
set_target_properties(${_tamo_standins} PROPERTIES INSTALL_RPATH "$ORIGIN")

# The module alone is its own component: a package that holds the modules of
# builds for other Lua versions takes that component from each (cmake/Packaging.cmake).
install(TARGETS TamoIPC LIBRARY DESTINATION ${TAMO_INSTALL_LUA_CMODDIR} COMPONENT lua-module)
install(TARGETS ${_tamo_standins} LIBRARY DESTINATION ${TAMO_INSTALL_PRIVATE_LIBDIR})
option(TAMO_INSTALL_PROGRAMS "Install tamoipc-host, kiv-peer and the documentation" ON)
if(NOT TAMO_INSTALL_PROGRAMS)
  return()
endif()
install(TARGETS tamoipc-host kiv-peer RUNTIME DESTINATION ${TAMO_INSTALL_BINDIR})
# LuaRocks deploys a rock's bin and lib alone: the documentation, headers and
# pkg-config file, whose paths name the rock's own folder, stay out.
if(TAMO_INSTALL_ROCK)
  return()
endif()
# Their manual pages, and under /usr the Debian changelog, compressed as Debian
# wants them (gzip -n: no time stamp, so that builds repeat).
find_program(TAMO_GZIP gzip REQUIRED)
set(_tamo_gzipped)
foreach(_source man/tamoipc-host.1 man/kiv-peer.1 debian/changelog)
  get_filename_component(_name ${_source} NAME)
  set(_gz ${CMAKE_BINARY_DIR}/packaging/${_name}.gz)
  file(MAKE_DIRECTORY ${CMAKE_BINARY_DIR}/packaging)
  execute_process(COMMAND ${TAMO_GZIP} -9nc ${PROJECT_SOURCE_DIR}/packaging/${_source}
    OUTPUT_FILE ${_gz} COMMAND_ERROR_IS_FATAL ANY)
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS
    ${PROJECT_SOURCE_DIR}/packaging/${_source})
endforeach()
install(FILES ${CMAKE_BINARY_DIR}/packaging/tamoipc-host.1.gz
              ${CMAKE_BINARY_DIR}/packaging/kiv-peer.1.gz
  DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
if(CMAKE_INSTALL_PREFIX STREQUAL "/usr")
  install(FILES ${CMAKE_BINARY_DIR}/packaging/changelog.gz DESTINATION ${TAMO_INSTALL_DOCDIR})
endif()

install(FILES ${PROJECT_SOURCE_DIR}/README.md ${PROJECT_SOURCE_DIR}/docs/embedding.md
  DESTINATION ${TAMO_INSTALL_DOCDIR})
# Annotations for the Lua language server: its workspace.library takes the folder.
install(FILES ${PROJECT_SOURCE_DIR}/docs/TamoIPC.d.lua ${PROJECT_SOURCE_DIR}/docs/tamoipc-host.d.lua
  DESTINATION ${TAMO_INSTALL_DOCDIR}/lua-ls)
# The licence: under /usr, where the Debian package installs, as Debian's
# machine-readable copyright file; elsewhere as LICENSE.
if(CMAKE_INSTALL_PREFIX STREQUAL "/usr")
  install(FILES ${PROJECT_SOURCE_DIR}/packaging/debian/copyright DESTINATION ${TAMO_INSTALL_DOCDIR})
else()
  install(FILES ${PROJECT_SOURCE_DIR}/LICENSE DESTINATION ${TAMO_INSTALL_DOCDIR})
endif()
install(FILES ${PROJECT_SOURCE_DIR}/programs/peer/README.md DESTINATION ${TAMO_INSTALL_DOCDIR}/kiv-peer)
install(FILES
  ${PROJECT_SOURCE_DIR}/examples/requests/demo.lua
  ${PROJECT_SOURCE_DIR}/examples/requests/handler.lua
  ${PROJECT_SOURCE_DIR}/examples/requests/standalone.lua
  DESTINATION ${TAMO_INSTALL_DOCDIR}/examples/requests)
# A script tested against its destination's handler (tamoipc-host --peer).
install(FILES ${PROJECT_SOURCE_DIR}/examples/testing/flow.lua
              ${PROJECT_SOURCE_DIR}/examples/testing/failing.lua
              ${PROJECT_SOURCE_DIR}/examples/testing/handler.lua
  DESTINATION ${TAMO_INSTALL_DOCDIR}/examples/testing)
# A busted test file of the same handler's requests (Debian's lua-busted runs it).
install(FILES ${PROJECT_SOURCE_DIR}/examples/testing/busted/requests_test.lua
  DESTINATION ${TAMO_INSTALL_DOCDIR}/examples/testing/busted)

# What a host application that embeds Lua needs to build against the stand-in
# (docs/embedding.md): the headers in include/tamoipc, a pkg-config file whose
# Libs find libwinapi in the private folder (RPATH included), and the minimal
# hosts with their script and peer handler.
install(FILES
  ${PROJECT_SOURCE_DIR}/standins/win32/include/windows.h
  ${PROJECT_SOURCE_DIR}/standins/win32/include/event_loop_integration.h
  ${PROJECT_SOURCE_DIR}/standins/kivIPC/include/kivIPC.h
  DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/tamoipc)
install(CODE "
  set(TAMO_PC_TEMPLATE \"${PROJECT_SOURCE_DIR}/packaging/pkgconfig/tamoipc.pc.in\")
  set(TAMO_PC_OUTPUT \"${CMAKE_BINARY_DIR}/packaging/tamoipc.pc\")
  set(TAMO_PC_LIBDIR \"${CMAKE_INSTALL_LIBDIR}\")
  set(TAMO_PC_PRIVATELIBDIR \"${TAMO_INSTALL_PRIVATE_LIBDIR}\")
  set(TAMO_PC_CMODDIR \"${TAMO_INSTALL_LUA_CMODDIR}\")
  set(TAMO_PC_DOCDIR \"${TAMO_INSTALL_DOCDIR}\")
  set(TAMO_PC_VERSION \"${PROJECT_VERSION}\")
  set(TAMO_PC_LUA_VERSION \"${TAMO_LUA_VERSION}\")
  include(\"${PROJECT_SOURCE_DIR}/cmake/InstallPkgConfig.cmake\")
")
install(FILES
  ${PROJECT_SOURCE_DIR}/examples/embedding/host_poll.c
  ${PROJECT_SOURCE_DIR}/examples/embedding/host_win32.c
  ${PROJECT_SOURCE_DIR}/examples/embedding/ping.lua
  ${PROJECT_SOURCE_DIR}/examples/embedding/handler.lua
  DESTINATION ${TAMO_INSTALL_DOCDIR}/examples/embedding)
