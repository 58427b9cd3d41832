-- IPC.Call without an answer within 5000 ms gives nil and "timeout"; a late
-- answer is dropped; a coroutine resumed by hand is not resumed by its timeout.
-- expect-stderr: IPC.Call("silent"): timeout dropped, the coroutine was resumed by other means
local check = require "check"
require "TamoIPC"
check.plan(2, 20000)
local started = host.clock()

-- Sent first, so that its time-out comes before the others end the host.
local byHand = coroutine.create(function()
  check.eq(IPC.Call("silent"), "by hand", "resumed by hand")
  coroutine.yield()
  check.fail("resumed after the time-out")
end)
assert(coroutine.resume(byHand))
assert(coroutine.resume(byHand, "by hand"))

for _, name in ipairs({ "silent", "late" }) do
  coroutine.wrap(function()
    check.eq({ IPC.Call(name, 1) }, { nil, "timeout" }, name .. " call")
    if host.clock() - started < 4900 then check.fail("timed out too early") end
    check.done()
  end)()
end
