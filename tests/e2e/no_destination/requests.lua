-- No destination listens: every send fails at once, however many there are.
require "TamoIPC"
requests = {}
local sent = {}
for i = 1, 20 do
  requests[i] = IPC.CreateObject()
  requests[i].OnResponse = function() print("unexpected OnResponse") end
  sent[#sent + 1] = tostring(requests[i]:Request("ping", i))
end
print("Request: " .. table.concat(sent, " "))
coroutine.wrap(function() print("IPC.Call:", IPC.Call("ping")) end)()
print("IPC.Run:", IPC.Run())
host.quit(0)
