-- IPC.Run delivers answers to callbacks and IPC.Call coroutines, and ends
-- once nothing is pending; with nothing pending it ends at once.
-- expect-no-stderr
local check = require "check"
require "TamoIPC"

check.eq(table.pack(IPC.Run()), { "idle", n = 1 }, "nothing pending")

local log = {}
local request = IPC.CreateObject()
request.OnResponse = function(self) log[#log + 1] = { "response", self:GetData() } end
request.OnTimeout = check.never("OnTimeout")
check.eq(request:Request("echo", { 1, 2 }), true, "sent")
local slow = IPC.CreateObject()
slow.OnResponse = function(self) log[#log + 1] = { "slow", self:GetData() } end
check.eq(slow:Request("slow", "late"), true, "slow sent")
coroutine.wrap(function()
  local first = IPC.Call("echo", { step = 1 })
  log[#log + 1] = { "call", first }
  local second = IPC.Call("echo", { step = first.step + 1 })  -- before log's next index is taken
  log[#log + 1] = { "call", second }
end)()

local outcome = table.pack(IPC.Run())
check.eq(outcome, { "idle", n = 1 }, "IPC.Run")
check.eq(log, {
  { "response", { 1, 2 } },
  { "call", { step = 1 } },
  { "call", { step = 2 } },
  { "slow", "late" },
}, "deliveries")
check.finish()
