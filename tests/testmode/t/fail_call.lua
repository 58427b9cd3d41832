-- Fails: an IPC.Call coroutine raises after its answer.
require "TamoIPC"
flow = coroutine.wrap(function()
  local answer = IPC.Call("echo", 41)
  error("expected 42, got " .. tostring(answer))
end)
flow()
