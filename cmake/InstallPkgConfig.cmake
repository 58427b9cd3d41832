# Run by `cmake --install` (install(CODE) in cmake/InstallRules.cmake): writes
# tamoipc.pc for the prefix of this install, which may differ from the one the
# build was configured with, and installs it into LIBDIR/pkgconfig.
# In: TAMO_PC_TEMPLATE, TAMO_PC_OUTPUT, TAMO_PC_LIBDIR, TAMO_PC_PRIVATELIBDIR,
#     TAMO_PC_CMODDIR, TAMO_PC_DOCDIR, TAMO_PC_VERSION, TAMO_PC_LUA_VERSION.
function(tamo_pc_dir var dir)
  if(IS_ABSOLUTE "${dir}")
    set(${var} "${dir}" PARENT_SCOPE)
  else()
    set(${var} "\${prefix}/${dir}" PARENT_SCOPE)
  endif()
endfunction()
set(PREFIX "${CMAKE_INSTALL_PREFIX}")
tamo_pc_dir(PRIVATELIBDIR "${TAMO_PC_PRIVATELIBDIR}")
tamo_pc_dir(CMODDIR "${TAMO_PC_CMODDIR}")
set(DOCDIR "${TAMO_PC_DOCDIR}")
set(VERSION "${TAMO_PC_VERSION}")
set(LUA_VERSION "${TAMO_PC_LUA_VERSION}")
configure_file("${TAMO_PC_TEMPLATE}" "${TAMO_PC_OUTPUT}" @ONLY)
file(INSTALL DESTINATION "${CMAKE_INSTALL_PREFIX}/${TAMO_PC_LIBDIR}/pkgconfig" TYPE FILE
  FILES "${TAMO_PC_OUTPUT}")
