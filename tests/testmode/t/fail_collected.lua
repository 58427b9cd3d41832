-- Fails: its object is held by nothing once this block ends, and the
-- collector takes it while its request is pending.
require "TamoIPC"
do
  local forgotten = IPC.CreateObject()
  forgotten.OnResponse = function() print("never here") end
  forgotten:Request("silent", true)
end
host.after(10, function() collectgarbage() end)
