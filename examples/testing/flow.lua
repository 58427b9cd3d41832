-- A time-out, a late answer and a disconnect, in milliseconds:
--   tamoipc-host --peer handler.lua --virtual-time flow.lua
require "TamoIPC"
local started = host.clock()  -- times count from the script's start, in real time too
local function report(text) print(string.format("%5.0f ms  %s", host.clock() - started, text)) end

requests = {}  -- keeps the objects reachable until their outcome
local function send(name)
  local request = IPC.CreateObject()
  request.OnResponse = function(self) report(name .. ": answered " .. self:GetData()) end
  request.OnTimeout = function() report(name .. ": timed out") end
  request:Request(name)
  requests[#requests + 1] = request
end

send("status")    -- answered at once
send("silence")   -- never answered: OnTimeout at 5000 ms
send("late")      -- answered at 6000 ms, after its OnTimeout: the answer is dropped
host.after(7000, function()
  report("asking the destination to leave")
  send("bye")     -- it disconnects, and the host's loop ends with 0
end)
