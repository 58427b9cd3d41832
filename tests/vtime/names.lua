-- Hostile request names in every kind of report and in the trace, all on the
-- one standard error (run under TAMOIPC_STRICT, as vtime.names.strict): each
-- name is quoted and escaped, so that no line is forged, and a name over 200
-- bytes is cut with a mark. The handler knows none of them: each request
-- gets the handler's error, then times out.
require "TamoIPC"
local high = {}
for c = 127, 255 do high[#high + 1] = string.char(c) end
local names = {
  "x\ntamoipc-trace t=0.000 id=999999 name=\"forged\" payload=1 answer=1 event=answered",
  "ok\r\nstack traceback:",
  "\27[31mred\27[0m\27]2;title\7",
  "say \"hi\" \\ (id 1)",
  table.concat(high),
  string.rep("k", 10 * 1024),
}
objects = {}
doomed = {}  -- dropped at the end, so that they are collected in a known order
for i, name in ipairs(names) do
  local failing = IPC.CreateObject()
  failing.OnTimeout = function() error("OnTimeout failed for name " .. i, 0) end
  assert(failing:Request(name))
  local missing = IPC.CreateObject()  -- no OnTimeout
  assert(missing:Request(name))
  coroutine.wrap(function()
    IPC.Call(name)
    error("the coroutine failed for name " .. i, 0)
  end)()
  local resumed = coroutine.create(function() IPC.Call(name) end)
  assert(coroutine.resume(resumed))
  assert(coroutine.resume(resumed))  -- by hand: the call's outcome is dropped
  local collected = IPC.CreateObject()
  assert(collected:Request(name))
  objects[#objects + 1] = failing
  objects[#objects + 1] = missing
  doomed[#doomed + 1] = collected
end
doomed = nil
collectgarbage()
host.after(6000, function() host.quit(0) end)
