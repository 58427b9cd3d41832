-- A limit below the timer minimum (10 ms) ends the run at exactly its time:
-- the host.after functions due just past it never run, and the pending
-- request is cancelled at the limit (the trace's time).
-- cases: 1 3 9
-- host-options: --virtual-limit {}
require "TamoIPC"
requests = {}  -- keeps the objects reachable until their outcome
requests[1] = IPC.CreateObject()
requests[1]:Request("silent")
for _, ms in ipairs({ 2, 4, 10 }) do
  host.after(ms, function() print(string.format("%.0f ms: host.after(%d)", host.clock(), ms)) end)
end
requests.closing = setmetatable({}, {
  __gc = function() print(string.format("%.0f ms: the state closes", host.clock())) end,
})
