-- A disconnect ends IPC.Run with "quit" and code 0, requests still pending;
-- the quit is posted again, so a later IPC.Run (or a host's loop) ends too.
-- expect-no-stderr
local check = require "check"
require "TamoIPC"

local pending = IPC.CreateObject()
pending.OnResponse = check.never("OnResponse")
pending.OnTimeout = check.never("OnTimeout")
check.eq(pending:Request("silent"), true, "sent")
local bye = IPC.CreateObject()
check.eq(bye:Request("bye"), true, "bye sent")
check.eq(table.pack(IPC.Run()), { "quit", 0, n = 2 }, "IPC.Run")
check.eq(table.pack(IPC.Run(20000)), { "quit", 0, n = 2 }, "IPC.Run again")
check.finish()
