-- A script that never calls host.quit ends once nothing is left to happen:
-- with exit code 4, after the last answer, the last host.after, the module's
-- timer of the answered request (at 5000 ms) and the handler's last delay (of
-- a request aborted at once), its CPU next to nothing.
-- cpu-limit: 0.5
require "TamoIPC"
local function report(text) print(string.format("%.0f ms: %s", host.clock(), text)) end

requests = {}  -- keeps the objects reachable until their outcome
local answered = IPC.CreateObject()
answered.OnResponse = function(self) report("answered " .. self:GetData()) end
answered:Request("delay", { 1500, "late" })
local aborted = IPC.CreateObject()
aborted:Request("delay", { 7000, "never read" })
aborted:Abort()
requests = { answered, aborted }
host.after(2000, function() report("the last host.after") end)
