-- Run by the installed tamoipc-host against the installed kiv-peer serving the
-- example handler: one request with a callback, then one with IPC.Call. Writes
-- what came back to standard error; exits 0 when both answers are right.
-- expect-stderr: callback: pong true, echo 1
-- expect-stderr: IPC.Call: pong true, echo.n 2, error nil
-- time-limit: 30
require "TamoIPC"
request = IPC.CreateObject()  -- a global: a main-chunk local is garbage once the chunk ends
local function finish(ok, text)
  io.stderr:write(text, "\n")
  host.quit(ok and 0 or 1)
end
request.OnTimeout = function() finish(false, "timed out") end
request.OnResponse = function(self)
  local first = self:GetData()
  io.stderr:write("callback: pong ", tostring(first and first.pong), ", echo ",
    tostring(first and first.echo), "\n")
  coroutine.wrap(function()
    local second, err = IPC.Call("ping", { n = 2 })
    finish(second ~= nil and second.pong == true and second.echo.n == 2,
      "IPC.Call: pong " .. tostring(second and second.pong) .. ", echo.n " ..
      tostring(second and second.echo.n) .. ", error " .. tostring(err))
  end)()
end
assert(request:Request("ping", 1), "not sent")
