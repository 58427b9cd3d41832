-- A peer that closes the channel ends the host's message loop with code 0.
local check = require "check"
require "TamoIPC"
local r = check.hold(IPC.CreateObject())
r.OnResponse = check.never("OnResponse")
check.eq(r:Request("bye"), true, "send")
host.after(15000, function() check.fail("the loop did not end on disconnect") end)
