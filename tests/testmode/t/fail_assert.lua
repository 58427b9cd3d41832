-- Fails: a check in OnResponse does not hold.
require "TamoIPC"
probe = IPC.CreateObject()
probe.OnResponse = function(self)
  assert(self:GetData() == "steady", "the answer was " .. tostring(self:GetData()))
end
probe:Request("echo", "ready")
