-- A virtual week, a day at a time on a chain of host.after, with a request
-- answered 4 s into each day: each jump of the clock goes straight to
-- the next deadline, so the week takes milliseconds of real time.
-- cpu-limit: 0.5
require "TamoIPC"
local kDayMs = 24 * 3600 * 1000

requests = {}  -- keeps the objects reachable until their outcome
local day = 0
local function nextDay()
  day = day + 1
  if day > 7 then
    print(string.format("%.0f ms: a week has passed", host.clock()))
    host.quit(0)
    return
  end
  local request = IPC.CreateObject()
  request.OnResponse = function(self)
    print(string.format("%.0f ms: day %d, answered %s", host.clock(), day, self:GetData()))
  end
  request:Request("delay", { 4000, "day " .. day })
  requests[day] = request
  host.after(kDayMs, nextDay)
end
nextDay()
