# What `cmake --install` installs (folders in cmake/InstallLayout.cmake): the
# module, the two programs, our stand-in libraries and the documentation. Tests,
# benchmarks and test-only programs have no install rules.
if(NOT TARGET TamoIPC)
  return()
endif()

set(_tamo_standins kivIPC kiv kivXML)
if(WIN32)
  # Only the DLLs and executables, with the interpreter's DLL: no import libraries.
  install(FILES
    $<TARGET_FILE:TamoIPC>
    $<TARGET_FILE:kivIPC> $<TARGET_FILE:kiv> $<TARGET_FILE:kivXML>
    ${TAMO_LUA_DLL}
    DESTINATION .)
  install(PROGRAMS $<TARGET_FILE:tamoipc-host> $<TARGET_FILE:kiv-peer> DESTINATION .)
  install(FILES ${PROJECT_SOURCE_DIR}/README.md DESTINATION .)
  return()
endif()

list(APPEND _tamo_standins winapi)
# Each installed binary finds the stand-ins through its RPATH, relative to
# where it is installed, so that DESTDIR staging and any prefix work.
tamo_rpath_to_private_libs(_rpath ${TAMO_INSTALL_LUA_CMODDIR})
set_target_properties(TamoIPC PROPERTIES INSTALL_RPATH "${_rpath}")
tamo_rpath_to_private_libs(_rpath ${TAMO_INSTALL_BINDIR})
set_target_properties(tamoipc-host kiv-peer PROPERTIES INSTALL_RPATH "${_rpath}")
set_target_properties(${_tamo_standins} PROPERTIES INSTALL_RPATH "$ORIGIN")

install(TARGETS TamoIPC LIBRARY DESTINATION ${TAMO_INSTALL_LUA_CMODDIR})
install(TARGETS tamoipc-host kiv-peer RUNTIME DESTINATION ${TAMO_INSTALL_BINDIR})
install(TARGETS ${_tamo_standins} LIBRARY DESTINATION ${TAMO_INSTALL_PRIVATE_LIBDIR})

install(FILES ${PROJECT_SOURCE_DIR}/README.md DESTINATION ${TAMO_INSTALL_DOCDIR})
install(FILES ${PROJECT_SOURCE_DIR}/programs/peer/README.md DESTINATION ${TAMO_INSTALL_DOCDIR}/kiv-peer)
install(FILES
  ${PROJECT_SOURCE_DIR}/examples/requests/demo.lua
  ${PROJECT_SOURCE_DIR}/examples/requests/handler.lua
  DESTINATION ${TAMO_INSTALL_DOCDIR}/examples/requests)
