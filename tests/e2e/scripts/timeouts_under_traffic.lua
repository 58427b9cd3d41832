-- Under steady traffic (1,000 requests in flight, each sent again from its
-- OnResponse, so the host's message queue never runs empty) an unanswered
-- request's OnTimeout and a host.after function still come on time, and
-- host.quit ends the loop while the traffic goes on.
-- time-limit: 40
-- real-time-only: virtual time stands still while traffic never lets up
local check = require "check"
require "TamoIPC"
check.plan(2, 20000)

local answers = 0
local lastAnswerAt = 0
for i = 1, 1000 do
  local request = IPC.CreateObject()
  request.OnResponse = function(self)
    answers = answers + 1
    lastAnswerAt = host.clock()
    check.eq(self:Request("echo", i), true, "re-request")
  end
  request.OnTimeout = check.never("OnTimeout of an answered request")
  check.hold(request)
  check.eq(request:Request("echo", i), true, "first request")
end

-- Checks that answers were arriving right up to now.
local function trafficFlowing(what)
  if answers == 0 or host.clock() - lastAnswerAt > 100 then
    check.fail(string.format("%s: no steady traffic (%d answers, the last %.0f ms ago)", what,
      answers, host.clock() - lastAnswerAt))
  end
end

local silentSentAt = host.clock()
local silent = check.hold(IPC.CreateObject())
silent.OnResponse = check.never("silent OnResponse")
silent.OnTimeout = function()
  local after = host.clock() - silentSentAt
  if after < 4990 or after > 5500 then
    check.fail(string.format("OnTimeout %.0f ms after the request", after))
  end
  trafficFlowing("OnTimeout")
  check.done()  -- the last one (the host.after check below came 4 s earlier): host.quit
  host.after(200, function() check.fail("the loop went on 200 ms after host.quit") end)
end
check.eq(silent:Request("silent"), true, "silent request")

-- Once the traffic is in full flow, a short host.after must not wait for it.
host.after(1000, function()
  trafficFlowing("host.after")
  local setAt = host.clock()
  host.after(100, function()
    local after = host.clock() - setAt
    if after < 99 or after > 600 then
      check.fail(string.format("host.after(100) ran %.0f ms after it was set", after))
    end
    trafficFlowing("host.after(100)")
    check.done()
  end)
end)
