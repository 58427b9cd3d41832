-- os.exit from OnResponse, in the middle of the tick that delivers it, with
-- other requests pending: the process ends at once with the script's code.
-- expect-exit: 6
-- expect-no-stderr
-- time-limit: 10
local check = require "check"
require "TamoIPC"

for i = 1, 3 do
  local r = check.hold(IPC.CreateObject())
  r.OnResponse = check.never("OnResponse of a silent request")
  r.OnTimeout = check.never("OnTimeout of a silent request")
  check.eq(r:Request("silent"), true, "silent request " .. i)
end

local answered = check.hold(IPC.CreateObject())
answered.OnResponse = function(self)
  check.eq(self:GetData(), { n = 1 }, "answer")
  os.exit(6)
end
answered.OnTimeout = check.never("OnTimeout of the echo request")
check.eq(answered:Request("echo", { n = 1 }), true, "echo request")
-- A second answer, which the loop would deliver after the first: it never runs.
local next = check.hold(IPC.CreateObject())
next.OnResponse = check.never("OnResponse after os.exit")
next.OnTimeout = check.never("OnTimeout after os.exit")
check.eq(next:Request("echo", { n = 2 }), true, "second echo request")
