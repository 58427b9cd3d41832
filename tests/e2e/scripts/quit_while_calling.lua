-- A host that quits with calls pending ends promptly; no coroutine is resumed
-- (the sanitizer build checks that closing the state leaks nothing).
-- time-limit: 5
local check = require "check"
require "TamoIPC"
for i = 1, 3 do
  coroutine.wrap(function()
    IPC.Call("silent", i)
    check.fail("resumed after the quit")
  end)()
end
host.after(0, function() host.quit(0) end)
