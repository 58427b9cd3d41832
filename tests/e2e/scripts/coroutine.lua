-- Request objects made inside coroutines call back on the main thread, both
-- when the coroutine has finished and been collected, and when it is suspended
-- (the callback may then resume it).
local check = require "check"
require "TamoIPC"
check.plan(3)

local function onMainThread(what)
  local _, main = coroutine.running()
  check.eq(main, true, what .. " runs on the main thread")
end

local finished = coroutine.create(function()
  local r = IPC.CreateObject()
  r.OnResponse = function(self)
    onMainThread("callback of a finished coroutine's object")
    check.eq(self:GetData(), "finished", "answer to the finished coroutine")
    check.done()
  end
  check.eq(r:Request("echo", "finished"), true, "send from a coroutine")
  check.hold(r)
end)
assert(coroutine.resume(finished))
local gone = setmetatable({ finished }, { __mode = "v" })
finished = nil  -- luacheck: ignore 311 (dropped, so that it can be collected)
collectgarbage()
collectgarbage()
check.eq(gone[1], nil, "finished coroutine collected")

local suspended
suspended = coroutine.create(function()
  local r = check.hold(IPC.CreateObject())
  r.OnResponse = function()
    onMainThread("callback of a suspended coroutine's object")
    check.eq(coroutine.status(suspended), "suspended", "coroutine status in the callback")
    check.eq(coroutine.resume(suspended), true, "resume from the callback")
    check.done()
  end
  check.eq(r:Request("slow", 2), true, "send from a coroutine that then yields")
  coroutine.yield()
  check.eq(r:GetData(), 2, "answer read after the resume")
  check.done()
end)
assert(coroutine.resume(suspended))
