-- 200 requests kept in flight by OnResponse callbacks that each take `ms` and
-- send again, so that answers always wait while the loop works; meanwhile 20
-- requests that get no answer and 20 host.after functions, set every 100 ms.
-- Every OnTimeout must come within 5000 ms plus one callback plus 50 ms of its
-- Request, and every host.after function within one callback plus 50 ms of
-- its time: a due time-out or timer waits behind the callback that is running
-- and little more, however slow the others are.
return function(ms)
  local check = require "check"
  require "TamoIPC"
  local rounds = 20
  check.plan(2 * rounds, 30000)
  local allowed = ms + 50

  local function busy()
    local untilMs = host.clock() + ms
    while host.clock() < untilMs do end
  end

  local timeoutsLeft = rounds
  for i = 1, 200 do
    local request = IPC.CreateObject()
    request.OnResponse = function(self)
      busy()
      if timeoutsLeft > 0 then check.eq(self:Request("echo", i), true, "re-request") end
    end
    request.OnTimeout = check.never("OnTimeout of an answered request")
    check.hold(request)
    check.eq(request:Request("echo", i), true, "first request")
  end

  local function round(n)
    local sentAt = host.clock()
    local request = IPC.CreateObject()
    request.OnResponse = check.never("silent OnResponse")
    request.OnTimeout = function()
      local after = host.clock() - sentAt
      if after < 5000 or after > 5000 + allowed then
        check.fail(string.format("OnTimeout %.0f ms after its request (callbacks of %d ms)",
          after, ms))
      end
      timeoutsLeft = timeoutsLeft - 1
      check.done()
    end
    check.hold(request)
    check.eq(request:Request("silent"), true, "silent request")

    local setAt = host.clock()
    host.after(30, function()
      local late = host.clock() - setAt - 30
      if late > allowed then
        check.fail(string.format("host.after(30) ran %.0f ms late (callbacks of %d ms)", late, ms))
      end
      check.done()
    end)
    if n < rounds then host.after(100, function() round(n + 1) end) end
  end
  -- Once the traffic is in flow.
  host.after(200, function() round(1) end)
end
