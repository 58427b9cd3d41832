-- Run by a stock interpreter (lua5.3, lua5.4) with the module from an installed
-- tree (check-stock-lua.sh) or a LuaRocks tree (check-rock.sh), against
-- kiv-peer serving examples/requests/handler.lua: no host runs a
-- message loop, so the script runs it itself with IPC.Run, which delivers the
-- answer to OnResponse and returns once no request is pending.
-- expect-stderr: answered: pong true, served 1, echo 7
-- expect-stderr: IPC.Run: idle nil
-- time-limit: 30
require "TamoIPC"
local request = IPC.CreateObject()
request.OnResponse = function(self)
  local answer = self:GetData()
  io.stderr:write(string.format("answered: pong %s, served %s, echo %s\n", tostring(answer and answer.pong),
    tostring(answer and answer.served), tostring(answer and answer.echo)))
end
request.OnTimeout = function() io.stderr:write("timed out\n") end
assert(request:Request("ping", 7), "not sent")
local ended, code = IPC.Run()
io.stderr:write("IPC.Run: ", tostring(ended), " ", tostring(code), "\n")
