-- A destination that starts after the module was loaded: requests fail, also
-- once it listens, until the module is loaded again; then they go through.
-- The runner starts the peer when this script has printed "waiting", and
-- writes a line to its standard input once the peer is ready.
require "TamoIPC"
request = IPC.CreateObject()
request.OnResponse = function(self)
  print("answered: " .. tostring(self:GetData()))
end
print("before: " .. tostring(request:Request("echo", "early")) .. " " .. tostring(request:Request("echo", "early")))
print("waiting")
io.stdout:flush()
io.read("l")
print("listening: " .. tostring(request:Request("echo", "late")))
package.loaded.TamoIPC = nil
require "TamoIPC"
print("after: " .. tostring(request:Request("echo", "late")))
print("IPC.Run:", IPC.Run(10000))
coroutine.wrap(function() print("IPC.Call:", IPC.Call("echo", "again")) end)()
print("IPC.Run:", IPC.Run(10000))
host.quit(0)
