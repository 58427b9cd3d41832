-- Without a peer the channel does not open: loading works, every Request
-- returns false and no callback follows; the host ends promptly.
-- time-limit: 5
local check = require "check"
check.eq(require "TamoIPC", true, "require")
local r = IPC.CreateObject()
r.OnResponse = check.never("OnResponse")
r.OnTimeout = check.never("OnTimeout")
check.eq(r:Request("ping", 1), false, "Request without a channel")
check.eq(r:Request("ping"), false, "Request without a channel, no value")
host.after(100, function() host.quit(0) end)
