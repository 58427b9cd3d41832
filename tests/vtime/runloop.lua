-- A script that loops on IPC.Run gets "quit" at once after the limit, for
-- ever: the limit's watchdog ends it, with one report and the limit's code.
-- host-options: --virtual-limit 100
require "TamoIPC"
requests = {}  -- keeps the objects reachable until their outcome
requests[1] = IPC.CreateObject()
requests[1]:Request("silent")
local runs = 0
while true do
  local outcome, code = IPC.Run()
  runs = runs + 1
  if runs <= 2 then
    print(string.format("%.0f ms: IPC.Run gives %s %d", host.clock(), outcome, code))
  end
end
