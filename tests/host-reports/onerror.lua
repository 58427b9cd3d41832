-- reports.lua with IPC.OnError set: the first report (the failing OnResponse)
-- it refuses by raising, so that report and its error go to standard error;
-- the next (the missing OnResponse) it writes to its log, here standard output.
require "TamoIPC"
local handed = 0
IPC.OnError = function(report)
  handed = handed + 1
  if handed == 1 then error("the log is not open yet", 0) end
  io.stdout:write("log: ", report, "\n")
  io.stdout:flush()
end
dofile("reports.lua")
