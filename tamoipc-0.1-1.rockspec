-- LuaRocks: `luarocks --lua-version 5.3 make` (or 5.4) in a checkout builds
-- the module with CMake for that Lua (CMake reads the version from the Lua
-- headers LuaRocks found) and installs it, with its private stand-in
-- libraries, where LuaRocks puts C modules, and kiv-peer and tamoipc-host,
-- built for the same Lua, as commands in the tree's bin. The Lua headers,
-- json-c and libxml2 come from the system; on Debian:
--   apt-get install luarocks liblua5.3-dev libjson-c-dev libxml2-dev cmake pkg-config build-essential
-- (liblua5.4-dev for 5.4). LuaRocks checks the two libraries' headers before
-- it builds and names the one it cannot find (CMake then links them through
-- pkg-config). Their library files are not declared: without a C compiler
-- LuaRocks does not look in Debian's multiarch folder for them and would
-- blame json-c.
rockspec_format = "3.0"
package = "tamoipc"
version = "0.1-1"
source = {
  url = "git+file://.",
}
description = {
  summary = "Asynchronous requests to a destination application, for Lua 5.3 and 5.4 hosts",
  detailed = [[
    A host application's scripts send named requests with a Lua value as JSON
    to one destination application, and get the answer back through a
    callback, or inside a coroutine as the result of IPC.Call.
  ]],
  license = "MIT",
}
dependencies = {
  "lua >= 5.3, < 5.5",
}
external_dependencies = {
  JSONC = { header = "json-c/json.h" },
  LIBXML2 = { header = "libxml2/libxml/parser.h" },
}
build = {
  type = "cmake",
  variables = {
    CMAKE_BUILD_TYPE = "Release",
    CMAKE_INSTALL_PREFIX = "$(PREFIX)",
    TAMO_BUILD_TESTS = "OFF",
    TAMO_BUILD_BENCHMARKS = "OFF",
    TAMO_INSTALL_ROCK = "ON",
    TAMO_LUA_INCDIR = "$(LUA_INCDIR)",
    TAMO_INSTALL_LUA_CMODDIR = "$(LIBDIR)",
    TAMO_INSTALL_PRIVATE_LIBDIR = "$(LIBDIR)/tamoipc",
  },
}
