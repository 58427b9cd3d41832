---@meta tamoipc-host
-- Annotations of the global `host` that tamoipc-host gives its scripts, for
-- the Lua language server (LuaLS); it sits beside TamoIPC.d.lua, so the one
-- `workspace.library` folder brings both.

---tamoipc-host's own functions: ending its message loop, timers, a clock.
---@class host
host = {}

---Asks the message loop to end, with `code` as the host's exit code; the first
---request counts.
---@param code? integer the exit code, a 32-bit integer (default 0)
function host.quit(code) end

---Calls `fn` once, from the message loop, after `ms` milliseconds; an error in
---it is printed and the loop goes on.
---@param ms integer milliseconds, 0 to 2147483647
---@param fn fun()
function host.after(ms, fn) end

---Monotonic milliseconds: under `--virtual-time` the virtual clock, which
---starts at 0 and moves only while everything waits (so a loop that spins on
---it never ends).
---@return number
function host.clock() end

---True when the host runs with `--virtual-time` (and `--peer`): time-outs,
---`host.after` and the handler's delays then cost no real time.
---@type boolean
host.virtual = false
