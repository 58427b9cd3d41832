-- IPC.Run(ms) ends when its time is up and leaves the requests pending; a
-- later IPC.Run delivers them.
-- expect-no-stderr
local check = require "check"
require "TamoIPC"

local answer
local request = IPC.CreateObject()
request.OnResponse = function(self) answer = self:GetData() end
check.eq(request:Request("slow", "s"), true, "sent")   -- answered after 300 ms
check.eq(table.pack(IPC.Run(0)), { "timeout", n = 1 }, "IPC.Run(0)")
check.eq(table.pack(IPC.Run(20)), { "timeout", n = 1 }, "IPC.Run(20)")
check.eq(answer, nil, "not answered yet")
check.eq(table.pack(IPC.Run(20000)), { "idle", n = 1 }, "IPC.Run(20000)")
check.eq(answer, "s", "answer")
check.finish()
