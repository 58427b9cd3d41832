-- Inside a callback or a resumed IPC.Call the loop runs already: IPC.Run is
-- refused there. Its argument errors are Lua's usual ones.
-- expect-no-stderr
local check = require "check"
require "TamoIPC"

local refused =
  "IPC.Run: the message loop is running already (inside a callback or a resumed IPC.Call)"
local notes = {}
local request = IPC.CreateObject()
request.OnResponse = function() notes[#notes + 1] = { pcall(IPC.Run) } end
check.eq(request:Request("echo", 1), true, "sent")
coroutine.wrap(function()
  IPC.Call("echo", 2)
  notes[#notes + 1] = { pcall(IPC.Run, 10) }
end)()
check.eq(table.pack(IPC.Run()), { "idle", n = 1 }, "IPC.Run")
check.eq(notes, { { false, refused }, { false, refused } }, "refusals")

check.eq(check.raises(function() local r = IPC.Run(-5) return r end),
  "run_refused.lua:20: bad argument #1 to 'Run' (value out of range)", "negative")
check.eq(check.raises(function() local r = IPC.Run(0.5) return r end),
  "run_refused.lua:22: bad argument #1 to 'Run' (number has no integer representation)", "fraction")
check.finish()
