-- A finalizer's error, in the script's state and in the handler's. Lua 5.3
-- raises it from the call that ran the collector: the script's collectgarbage,
-- a callback's (a callback error), the handler's (a failed handler, no
-- answer). 5.4 gives it to the state's warn function, which the host shows on
-- standard error for both states, as lua.c -W does, and the call goes on.
-- runs: 3
require "TamoIPC"
local function log(text) print(string.format("%.0f %s", host.clock(), text)) end
local function failingFinalizer(text) setmetatable({}, { __gc = function() error(text, 0) end }) end

failingFinalizer("in the main chunk")
local ok, message = pcall(collectgarbage)
log("collectgarbage: " .. tostring(ok) .. " " .. tostring(message))

objects = {}
objects.callback = IPC.CreateObject()
objects.callback.OnResponse = function()
  failingFinalizer("in OnResponse")
  collectgarbage()
  log("OnResponse: went on after the collection")
end
objects.callback:Request("delay", { 10, "x" })
objects.handler = IPC.CreateObject()
objects.handler.OnResponse = function(self) log("handler: answered " .. tostring(self:GetData())) end
objects.handler.OnTimeout = function() log("handler: timed out") end
objects.handler:Request("finalizer", "in the handler")
if warn then  -- 5.4: warn("@off") hides the warnings until warn("@on")
  warn("@off")
  failingFinalizer("not shown")
  collectgarbage()
  warn("@on")
end
host.after(6000, function() host.quit(0) end)
