-- Every kind of trace line, at distinct times, so that the same run over a
-- socket to kiv-peer (vtime.trace.socket) gives the same lines but for their
-- times: sent, cancelled, not-sent, dropped (unknown id), answered, dropped
-- (late), timed-out, disconnect, and the cancel of the request pending when
-- the host closes its state.
require "TamoIPC"
objects = {}
local function send(name, value)
  local request = IPC.CreateObject()
  request.OnResponse = function(self) print(name .. ": answered " .. tostring(self:GetData())) end
  request.OnTimeout = function() print(name .. ": timed out") end
  print(name .. ": sent " .. tostring(request:Request(name, value)))
  objects[#objects + 1] = request
  return request
end
send("silent")
send("delay", { 100, "kept" })
send("stranger")
send("delay", { 200, "aborted" }):Abort()
send("big", string.rep("n", 70 * 1024 * 1024))
host.after(5100, function() send("bye", 0) end)
