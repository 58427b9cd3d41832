-- Requests from a plain Lua script, without a host application: the script
-- runs the message loop itself with IPC.Run. Run it with the stock
-- interpreter while kiv-peer serves handler.lua (see the README):
--   lua5.3 standalone.lua        (Windows: lua.exe examples\requests\standalone.lua)

require "TamoIPC"

-- A callback, as a host's scripts write them.
local ping = IPC.CreateObject()
ping.OnResponse = function(self) print("ping: answered, served " .. self:GetData().served) end
ping.OnTimeout = function() print("ping: no answer") end
if not ping:Request("ping", { from = "standalone" }) then
  print("not sent: is kiv-peer running?")
  os.exit(1)
end

-- A flow in sequential form: two requests in a row.
coroutine.wrap(function()
  local later, err = IPC.Call("later")
  print("later:", later and later.late or err)
  local quiet
  quiet, err = IPC.Call("quiet")   -- the handler leaves it unanswered
  print("quiet:", quiet, err)
end)()

-- Runs until nothing is pending: the two answers, then the time-out.
print("IPC.Run:", IPC.Run())
