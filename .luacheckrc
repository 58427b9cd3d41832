-- luacheck's settings for the project's own Lua files: Lua 5.3, and the
-- globals the programs give their scripts.
std = "lua53"
-- The module's table, and tamoipc-host's.
read_globals = { "IPC", "host" }
-- A script may keep its objects in globals it sets at its top level.
allow_defined_top = true
-- The corpus of the fuzzers is data, not code.
exclude_files = { "tests/*_fuzz/corpus/**" }

-- kiv-peer's handlers define the global function handle(req).
for _, handler in ipairs({ "examples/requests/handler.lua", "examples/embedding/handler.lua",
                           "examples/testing/handler.lua", "tests/e2e/handler.lua",
                           "tests/vtime/handler.lua", "tests/e2e/peer_exit/handler.lua",
                           "tests/testmode/handler.lua", "tests/host-reports/handler.lua",
                           "benchmarks/request/peer-handler.lua" }) do
  files[handler] = { globals = { "handle" }, ignore = { "131" } }  -- kiv-peer calls it
end

-- busted test files use busted's globals (describe, it, assert).
files["examples/testing/busted/*_test.lua"] = { std = "+busted" }

-- The language server's annotations declare functions without bodies.
files["docs/TamoIPC.d.lua"] = { ignore = { "212", "241" }, globals = { "IPC" } }
files["docs/tamoipc-host.d.lua"] = { ignore = { "212" }, globals = { "host" } }

-- Scripts for Lua 5.4 alone (to-be-closed variables, coroutine.close).
files["tests/vtime/to_be_closed.lua"] = { std = "lua54" }
-- A script for both versions that uses 5.4's warn where it exists.
files["tests/vtime/finalizer_errors.lua"] = { read_globals = { "warn" } }
