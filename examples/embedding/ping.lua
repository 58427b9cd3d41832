-- The minimal hosts' script (a kiv-peer handler that answers "ping" and says
-- goodbye to "bye", such as handler.lua beside it, serves it): one request
-- answered, then one that makes the destination disconnect, which ends the
-- host's loop.
require "TamoIPC"
-- A global: a local of this chunk would be garbage once the chunk has ended,
-- and its pending request cancelled whenever the collector frees it.
request = IPC.CreateObject()
request.OnResponse = function(self)
  io.stderr:write("answered: ", tostring(self:GetData() ~= nil), "\n")
  self.OnResponse = nil
  assert(self:Request("bye"))
end
request.OnTimeout = function() io.stderr:write("timed out\n") end
assert(request:Request("ping", { from = "a minimal host" }))
