-- IPC.Call without an answer within 5000 ms gives nil and "timeout"; a late
-- answer is dropped; a coroutine resumed by hand is not resumed by its timeout.
-- Under virtual time call_timeout.expected holds the whole run, times included.
-- virtual-time-preferred: every outcome waits out the 5000 ms limit
-- virtual-limit: 60000
-- expect-stderr: IPC.Call("silent"): timeout dropped, the coroutine was resumed by other means
local check = require "check"
require "TamoIPC"
check.plan(3, 20000)
local started = host.clock()

-- Sent first, so that its time-out comes before the others'.
local byHand = coroutine.create(function()
  check.eq(IPC.Call("silent"), "by hand", "resumed by hand")
  coroutine.yield()
  check.fail("resumed after the time-out")
end)
assert(coroutine.resume(byHand))
assert(coroutine.resume(byHand, "by hand"))

for _, name in ipairs({ "silent", "late" }) do
  coroutine.wrap(function()
    local outcome = { IPC.Call(name, 1) }
    check.log(name .. " call: " .. check.show(outcome))
    check.eq(outcome, { nil, "timeout" }, name .. " call")
    if host.clock() - started < 4900 then check.fail("timed out too early") end
    check.done()
  end)()
end

-- The late answer comes 5600 ms after its call: the host runs past it.
host.after(6000, function()
  check.log("after the late answer")
  check.done()
end)
