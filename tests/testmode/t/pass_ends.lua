-- Passes: its answer comes, and then nothing is left to happen.
require "TamoIPC"
probe = IPC.CreateObject()
probe.OnResponse = function(self)
  assert(self:GetData() == "ready")
  print("answered")
end
probe:Request("echo", "ready")
