-- os.exit from a host.after callback with 50 requests pending and a 300 KB
-- answer held by its object: the process ends at once with the script's code,
-- no callback runs, nothing is written.
-- expect-exit: 5
-- expect-no-stderr
-- time-limit: 10
local check = require "check"
require "TamoIPC"

for i = 1, 50 do
  local r = check.hold(IPC.CreateObject())
  r.OnResponse = check.never("OnResponse of a silent request")
  r.OnTimeout = check.never("OnTimeout of a silent request")
  check.eq(r:Request("silent"), true, "silent request " .. i)
end

local big = check.hold(IPC.CreateObject())
big.OnResponse = function(self)
  local answer = self:GetData()
  check.eq(#answer, 300000, "length of the held answer")
  check.eq(answer:sub(1, 8), "held-abc", "start of the held answer")
  host.after(0, function() os.exit(5) end)
end
big.OnTimeout = check.never("OnTimeout of the big request")
check.eq(big:Request("big", { "held-abc", 300000 }), true, "big request")
