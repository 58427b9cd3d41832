-- Results the handler cannot send, and a raise: each is one line on standard
-- error that names the request and its id, the request gets no answer and
-- times out, and the handler goes on serving (the last request is answered).
-- runs: 5
require "TamoIPC"
local function log(text) print(string.format("%.0f %s", host.clock(), text)) end
objects = {}
local function send(label, name, value)
  local request = IPC.CreateObject()
  request.OnResponse = function(self) log(label .. ": answered " .. tostring(self:GetData())) end
  request.OnTimeout = function() log(label .. ": timed out") end
  request:Request(name, value)
  objects[#objects + 1] = request
end
send("unknown keys", "result", { dat = "x", Ok = "y" })
send("data and value", "result", { data = "x", value = "y" })
send("a function", "result", { value = "function" })
send("a raise", "no \"such\" action")
send("a value", "result", { value = "served" })
host.after(6000, function() host.quit(0) end)
