-- os.exit(code, true) closes the Lua state first: the transport is torn down
-- in full (requests cancelled without callbacks, event thread joined) and the
-- process ends with the code.
-- expect-exit: 3
-- expect-no-stderr
-- time-limit: 10
local check = require "check"
require "TamoIPC"

for i = 1, 10 do
  local r = check.hold(IPC.CreateObject())
  r.OnResponse = check.never("OnResponse of a silent request")
  r.OnTimeout = check.never("OnTimeout of a silent request")
  check.eq(r:Request("silent"), true, "silent request " .. i)
end
coroutine.wrap(function()
  IPC.Call("silent")
  check.fail("the silent call returned")
end)()
host.after(0, function() os.exit(3, true) end)
