-- Fails: the handler raises on its request; the script gives up after 100 ms.
require "TamoIPC"
probe = IPC.CreateObject()
probe.OnResponse = function() print("never here") end
probe:Request("fail", { attempt = 1 })
host.after(100, function() probe:Abort() end)
