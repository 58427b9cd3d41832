-- The 20 ms grace on the virtual clock. The manager's one timer fires for
-- the earliest deadline, and no sooner than 10 ms after it is set
-- (USER_TIMER_MINIMUM): B's deadline, 5 ms after A's, is looked at 10 ms
-- after A's time-out. B's answer, which arrives before that, 3 ms past B's
-- deadline, is within the grace and delivered. D's answer, 20 ms past its
-- deadline, comes after the tick that finds the channel empty: D times out
-- and its answer is dropped. (B and D are sent from the answers of
-- requests of 5 ms: host.after waits at least 10 ms.)
require "TamoIPC"
local function log(text) print(string.format("%.0f %s", host.clock(), text)) end
objects = {}
local function send(label, name, value)
  local request = IPC.CreateObject()
  request.OnResponse = function(self) log(label .. ": answered " .. self:GetData()) end
  request.OnTimeout = function() log(label .. ": timed out") end
  request:Request(name, value)
  objects[label] = request
end
send("A", "silent")
local function after5(label, andThen)
  local request = IPC.CreateObject()
  request.OnResponse = andThen
  request:Request("delay", { 5, label })
  objects[label] = request
end
after5("before B", function() send("B", "delay", { 5003, "B" }) end)
host.after(10000, function()
  send("C", "silent")
  after5("before D", function() send("D", "delay", { 5020, "D" }) end)
end)
host.after(16000, function() host.quit(0) end)
