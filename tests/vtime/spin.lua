-- A handler that never returns holds the clock's turn for ever: the limit's
-- watchdog ends the run after the limit's time in real time (and a second),
-- with the limit's report and exit code.
-- host-options: --virtual-limit 50
require "TamoIPC"
requests = {}  -- keeps the objects reachable until their outcome
requests[1] = IPC.CreateObject()
requests[1].OnResponse = function() print("answered") end
requests[1]:Request("spin")
print(string.format("%.0f ms: sent spin", host.clock()))
