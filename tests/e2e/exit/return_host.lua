-- Run by return_host.c, which returns from main without lua_close once
-- `finished` is set: 50 requests pending, a 300 KB answer held by its object
-- and an IPC.Call waiting in a coroutine. The host's code, 23, is the
-- process's exit code, and nothing is written.
-- expect-exit: 23
-- expect-no-stderr
-- time-limit: 10
-- luacheck: globals finished failed kept
require "TamoIPC"

kept = {}  -- a global: what only a local of the main chunk holds is garbage after it
local function fail(message)
  io.stderr:write("FAIL: ", message, "\n")
  failed, finished = true, true
end

for i = 1, 50 do
  local r = IPC.CreateObject()
  kept[i] = r
  r.OnResponse = function() fail("OnResponse of silent request " .. i) end
  r.OnTimeout = function() fail("OnTimeout of silent request " .. i) end
  if not r:Request("silent") then fail("silent request " .. i .. " not sent") end
end

coroutine.wrap(function()
  IPC.Call("silent")
  fail("the silent call returned")
end)()

local big = IPC.CreateObject()
kept.big = big
big.OnResponse = function(self)
  local answer = self:GetData()
  if #answer ~= 300000 then fail("held answer of " .. #answer .. " bytes") end
  finished = true
end
big.OnTimeout = function() fail("OnTimeout of the big request") end
if not big:Request("big", { "held", 300000 }) then fail("big request not sent") end
