-- Passes: it quits with 0 once its answer has come.
require "TamoIPC"
probe = IPC.CreateObject()
probe.OnResponse = function(self)
  assert(self:GetData() == "ready")
  host.quit(0)
end
probe:Request("echo", "ready")
