-- A test that fails, to show what tamoipc-host --test reports:
--   tamoipc-host --test --peer handler.lua flow.lua failing.lua
require "TamoIPC"
checks = {}  -- keeps the object reachable until its answer
checks.status = IPC.CreateObject()
checks.status.OnResponse = function(self)
  local answer = self:GetData()
  assert(answer == "busy", "status: expected busy, got " .. tostring(answer))
end
checks.status:Request("status")
