-- Under tamoipc-host, IPC.Run in the main chunk runs the loop that the host
-- would run after it: host.after functions run in it and may run IPC.Run
-- nested (they are not the module's deliveries), and host.quit ends it with
-- "quit"; the host's own loop then takes that quit, posted again, and ends
-- with its code.
-- expect-exit: 3
-- expect-no-stderr
local check = require "check"
require "TamoIPC"

local log = {}
local first = IPC.CreateObject()
first.OnResponse = function(self) log[#log + 1] = "first " .. self:GetData() end
check.eq(first:Request("slow", "a"), true, "first sent")   -- answered after 300 ms
host.after(0, function()
  local second = IPC.CreateObject()
  second.OnResponse = function(self) log[#log + 1] = "second " .. self:GetData() end
  check.eq(second:Request("echo", "b"), true, "second sent")
  local reason = IPC.Run()   -- nested in the main chunk's
  log[#log + 1] = "nested " .. reason
end)
local reason = IPC.Run()
log[#log + 1] = "main " .. reason
check.eq(log, { "second b", "first a", "nested idle", "main idle" }, "log")

local pending = IPC.CreateObject()
pending.OnTimeout = check.never("OnTimeout")
check.eq(pending:Request("silent"), true, "silent sent")
host.after(0, function() host.quit(3) end)
check.eq(table.pack(IPC.Run()), { "quit", 3, n = 2 }, "host.quit")
