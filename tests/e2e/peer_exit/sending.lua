-- The handler ends the process with os.exit(12) while this host sends
-- steadily and keeps a timer armed: the process ends with 12, whatever the
-- host's thread is doing at that moment.
-- expect-exit: 12
-- expect-no-stderr
-- time-limit: 20
require "TamoIPC"

requests = {}  -- a ring that keeps the last requests reachable
local sent = 0
local text = string.rep("steady ", 600)
local function burst()
  for _ = 1, 100 do
    sent = sent + 1
    local request = IPC.CreateObject()
    request.OnResponse = function(self) self:GetData() end
    request:Request("steady", { sent, text, { nested = true } })
    requests[sent % 200 + 1] = request
  end
  host.after(0, burst)
end
burst()
