-- Without a peer the channel does not open: loading works, every Request
-- returns false (IPC.Call: nil, "not sent"), no callback follows, and the host
-- ends promptly.
-- time-limit: 5
local check = require "check"
check.eq(require "TamoIPC", true, "require")
local r = IPC.CreateObject()
r.OnResponse = check.never("OnResponse")
r.OnTimeout = check.never("OnTimeout")
check.eq(r:Request("ping", 1), false, "Request without a channel")
check.eq(r:Request("ping"), false, "Request without a channel, no value")
host.after(100, function() host.quit(0) end)

-- IPC.Call returns at once, without yielding.
local co = coroutine.create(function() return IPC.Call("ping", { 1 }) end)
check.eq({ coroutine.resume(co) }, { true, nil, "not sent" }, "IPC.Call without a channel")
check.eq(coroutine.status(co), "dead", "coroutine after IPC.Call without a channel")
