-- Fails: the handler returns a table it cannot send; the script gives up
-- after 100 ms.
require "TamoIPC"
probe = IPC.CreateObject()
probe.OnResponse = function() print("never here") end
probe:Request("odd")
host.after(100, function() probe:Abort() end)
