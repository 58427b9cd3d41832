-- Requests that get no answer end with their time-out inside IPC.Run, which
-- then ends as idle. Under virtual time run_timeout.expected holds the whole
-- run, times included.
-- virtual-time-preferred: its outcomes wait out the 5000 ms limit
-- virtual-limit: 60000
-- expect-no-stderr
-- time-limit: 30
local check = require "check"
require "TamoIPC"

local log = {}
local request = IPC.CreateObject()
request.OnResponse = check.never("OnResponse")
request.OnTimeout = function()
  check.log("OnTimeout")
  log[#log + 1] = "OnTimeout"
end
check.eq(request:Request("silent"), true, "sent")
coroutine.wrap(function()
  local outcome = { IPC.Call("silent", 1) }  -- before log's next index is taken
  check.log("IPC.Call: " .. check.show(outcome))
  log[#log + 1] = outcome
end)()

-- Under tamoipc-host (whose clock may be virtual) its clock, else os.time's.
local started = host and host.clock() or os.time()
local outcome = table.pack(IPC.Run())
check.log("IPC.Run: " .. check.show(outcome))
check.eq(outcome, { "idle", n = 1 }, "IPC.Run")
check.eq(log, { "OnTimeout", { nil, "timeout" } }, "time-outs")
if host then
  if host.clock() - started < 5000 then check.fail("the time-outs came early") end
-- 5000 ms: at least 4 of os.time's whole seconds.
elseif os.difftime(os.time(), started) < 4 then
  check.fail("the time-outs came early")
end
check.finish()
