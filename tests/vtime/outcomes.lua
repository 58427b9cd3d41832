-- A request never answered, an answer under a stranger's id, a cancelled
-- request, a request that cannot be sent, and the peer's disconnect, which
-- ends the host's loop with 0 once the answers before it are in.
require "TamoIPC"
local function log(text) print(string.format("%.0f %s", host.clock(), text)) end
objects = {}
local function send(name, value, label)
  label = label or name
  local request = IPC.CreateObject()
  request.OnResponse = function(self) log(label .. ": answered " .. tostring(self:GetData())) end
  request.OnTimeout = function() log(label .. ": timed out") end
  log(label .. ": sent " .. tostring(request:Request(name, value)))
  objects[#objects + 1] = request
  return request
end
send("silent")
send("stranger")
send("delay", { 100, "kept" })
send("delay", { 200, "aborted" }):Abort()
send("big", string.rep("n", 70 * 1024 * 1024), "70 MiB")  -- larger than a frame may be
host.after(6000, function() send("bye", 10) end)
