-- Each request's deadline is exactly 5000 virtual ms after it was sent; an
-- answer due before it wins, one due after it loses and is dropped as late.
-- All of them fall due at 5000 together: the answer that waits in the
-- channel then is delivered first (the 20 ms grace), the time-outs follow
-- in sending order.
require "TamoIPC"
local cases = {
  { "never", "silent" },
  { "4990", "delay", 4990 },
  { "4999", "delay", 4999 },
  { "5000", "delay", 5000 },
  { "5001", "delay", 5001 },
  { "5030", "delay", 5030 },
}
objects = {}
for i, case in ipairs(cases) do
  local request = IPC.CreateObject()
  request.OnResponse = function(self)
    print(string.format("%.0f %s: answered %s", host.clock(), case[1], self:GetData()))
  end
  request.OnTimeout = function()
    print(string.format("%.0f %s: timed out", host.clock(), case[1]))
  end
  request:Request(case[2], case[3] and { case[3], case[1] } or nil)
  objects[i] = request
end
host.after(6000, function() host.quit(0) end)
