-- Everything that needs the 5000 ms limit, in one script so the waits overlap:
-- OnTimeout once, a re-request from OnTimeout, a late answer dropped, two
-- pending requests, Abort, and a pending object collected by the collector.
-- Under virtual time timeouts.expected holds the whole run, times included.
-- virtual-time-preferred: every outcome but one waits out the 5000 ms limit
-- virtual-limit: 60000
-- expect-stderr: LuaCaller::CallFunction, PushObject fail.
-- expect-stderr: no OnTimeout for request "silent" (id 6)
-- expect-stderr: timeouts.lua:73: deliberate error in OnTimeout
-- expect-stderr: in OnTimeout of request "silent" (id 7)
local check = require "check"
require "TamoIPC"
check.plan(5, 20000)
local started = host.clock()

-- Times out once, then asks again from inside OnTimeout and gets an answer.
local retry = check.hold(IPC.CreateObject())
local timeouts = 0
retry.OnTimeout = function(self)
  check.log("retry: timed out")
  timeouts = timeouts + 1
  check.eq(timeouts, 1, "OnTimeout calls")
  if host.clock() - started < 4900 then check.fail("timed out too early") end
  check.eq(self:Request("echo", "again"), true, "re-request from OnTimeout")
  check.done()
end
retry.OnResponse = function(self)
  check.log("retry: answered " .. check.show(self:GetData()))
  check.eq(self:GetData(), "again", "answer to the re-request")
  check.done()
end
retry:Request("silent")

-- Its answer comes after the limit: OnTimeout, and the late answer is dropped.
local late = check.hold(IPC.CreateObject())
late.OnResponse = check.never("late OnResponse")
late.OnTimeout = function()
  check.log("late: timed out")
  check.done()
end
late:Request("late", 1)

-- Two pending requests: the answered one leaves the other pending.
local answered = check.hold(IPC.CreateObject())
answered.OnResponse = function()
  check.log("answered: answered")
  check.done()
end
answered.OnTimeout = check.never("answered OnTimeout")
answered:Request("slow")

-- Aborted: neither callback.
local aborted = check.hold(IPC.CreateObject())
aborted.OnResponse = check.never("aborted OnResponse")
aborted.OnTimeout = check.never("aborted OnTimeout")
aborted:Request("slow")
aborted:Abort()

-- Dropped and collected while pending: no callback.
do
  local dropped = IPC.CreateObject()
  dropped.OnResponse = check.never("collected OnResponse")
  dropped.OnTimeout = check.never("collected OnTimeout")
  dropped:Request("slow")
end
collectgarbage()
collectgarbage()

-- Missing or failing callbacks are reported on the debugger output only.
local bare = check.hold(IPC.CreateObject())
bare:Request("silent")
local failing = check.hold(IPC.CreateObject())
failing.OnTimeout = function() error("deliberate error in OnTimeout") end
failing:Request("silent")
-- The last one to time out comes after the two above and after the late answer.
local last = check.hold(IPC.CreateObject())
last.OnTimeout = function()
  check.log("last: timed out")
  check.done()
end
host.after(1500, function() last:Request("silent") end)
