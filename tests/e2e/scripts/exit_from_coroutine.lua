-- os.exit from inside a coroutine, resumed with its IPC.Call's answer, while
-- another coroutine waits in an IPC.Call of its own: the process ends at once
-- with the script's code.
-- expect-exit: 9
-- expect-no-stderr
-- time-limit: 10
local check = require "check"
require "TamoIPC"

coroutine.wrap(function()
  IPC.Call("silent")
  check.fail("the silent call returned")
end)()

coroutine.wrap(function()
  check.eq(IPC.Call("echo", { go = true }), { go = true }, "answer of the echo call")
  os.exit(9)
end)()
