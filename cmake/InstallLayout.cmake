# Where `cmake --install` puts things, relative to the install prefix.
#
#   TAMO_INSTALL_LUA_CMODDIR   the module, where the stock interpreter of
#                              TAMO_LUA_VERSION looks for C modules:
#                              lib/lua/VERSION, and under /usr Debian's own
#                              folder as luaVERSION.pc names it
#   TAMO_INSTALL_PRIVATE_LIBDIR  our stand-in libraries, found by RPATH only, so
#                              that they never shadow a real host's libraries
#                              (either folder may also be given absolute, as
#                              the rockspec gives both)
#   CMAKE_INSTALL_BINDIR       tamoipc-host and kiv-peer
#   TAMO_INSTALL_DOCDIR        the README, the examples, the peer's README
#   TAMO_INSTALL_ROCK          ON for LuaRocks (the rockspec sets it): the
#                              module, its libraries and the programs alone;
#                              LuaRocks copies the rock's bin into TREE/bin and
#                              moves its lib into TREE/lib/lua/VERSION, and the
#                              programs look for both there
#
# On Windows everything a host needs goes into one folder, as DLLs sit next to
# the host's executable.
include(GNUInstallDirs)
option(TAMO_INSTALL_ROCK "Install as a rock: the module, its libraries and the programs alone" OFF)

if(WIN32)
  set(TAMO_INSTALL_LUA_CMODDIR .)
  set(TAMO_INSTALL_PRIVATE_LIBDIR .)
  set(TAMO_INSTALL_BINDIR .)
  set(TAMO_INSTALL_DOCDIR .)
  return()
endif()

if(NOT DEFINED TAMO_INSTALL_LUA_CMODDIR)
  set(TAMO_INSTALL_LUA_CMODDIR lib/lua/${TAMO_LUA_VERSION})
  if(CMAKE_INSTALL_PREFIX STREQUAL "/usr")
    pkg_get_variable(_tamo_lua_cmod lua${TAMO_LUA_VERSION} INSTALL_CMOD)
    if(_tamo_lua_cmod MATCHES "^/usr/(.+)$")
      set(TAMO_INSTALL_LUA_CMODDIR ${CMAKE_MATCH_1})
    endif()
  endif()
endif()
if(NOT DEFINED TAMO_INSTALL_PRIVATE_LIBDIR)
  set(TAMO_INSTALL_PRIVATE_LIBDIR ${CMAKE_INSTALL_LIBDIR}/tamoipc)
endif()
set(TAMO_INSTALL_BINDIR ${CMAKE_INSTALL_BINDIR})
set(TAMO_INSTALL_DOCDIR ${CMAKE_INSTALL_DATAROOTDIR}/doc/tamoipc)

# The RPATH, from a folder under the prefix to the private libraries.
function(tamo_rpath_to_private_libs var from_dir)
  set(_from ${from_dir})
  set(_to ${TAMO_INSTALL_PRIVATE_LIBDIR})
  if(NOT IS_ABSOLUTE ${_from})
    set(_from ${CMAKE_INSTALL_PREFIX}/${_from})
  endif()
  if(NOT IS_ABSOLUTE ${_to})
    set(_to ${CMAKE_INSTALL_PREFIX}/${_to})
  endif()
  file(RELATIVE_PATH _rel ${_from} ${_to})
  set(${var} "$ORIGIN/${_rel}" PARENT_SCOPE)
endfunction()
