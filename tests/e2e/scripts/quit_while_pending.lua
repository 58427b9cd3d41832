-- A host that quits with the channel open and a request pending ends promptly:
-- closing its Lua state tears the transport down (its event thread joined)
-- before the module is unloaded, and no callback runs.
-- time-limit: 5
local check = require "check"
require "TamoIPC"
local r = check.hold(IPC.CreateObject())
r.OnResponse = check.never("OnResponse")
r.OnTimeout = check.never("OnTimeout")
check.eq(r:Request("silent"), true, "send")
host.after(0, function() host.quit(0) end)
