-- Message loops nested in IPC.Call coroutines: a coroutine that pumps while
-- another coroutine's IPC.Call is pending has that call resumed inside its
-- pump; a coroutine resumed by its own call pumps again, and the next call's
-- outcome comes inside that. Every call gets its own answer, once.
-- time-limit: 20
local check = require "check"
require "TamoIPC"
check.plan(1, 15000)

local log = {}
local function pumpUntil(n)
  local deadline = host.clock() + 5000
  while #log < n and host.clock() < deadline do host.pump(20) end
end

coroutine.wrap(function()
  log[#log + 1] = "first:" .. IPC.Call("echo", "first")
end)()

coroutine.wrap(function()
  pumpUntil(1)  -- the first coroutine is resumed inside this pump
  local answer = IPC.Call("echo", "second")
  log[#log + 1] = "second:" .. answer
  coroutine.wrap(function()
    log[#log + 1] = "third:" .. IPC.Call("echo", "third")
  end)()
  pumpUntil(3)  -- inside the resume of the second call
  check.eq(log, { "first:first", "second:second", "third:third" }, "the calls' outcomes, in order")
  check.done()
end)()
