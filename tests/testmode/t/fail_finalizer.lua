-- Fails: a finalizer raises during a callback's collection (5.3 raises it
-- there; 5.4 shows it as a warning and the callback goes on).
require "TamoIPC"
probe = IPC.CreateObject()
probe.OnResponse = function()
  setmetatable({}, { __gc = function() error("the finalizer fails", 0) end })
  collectgarbage()
end
probe:Request("echo", "ready")
