-- Asks the handler to call os.exit with the arguments that arg[1] spells as
-- Lua (such as "7, true"); the process must end with the status that Lua's
-- os.exit gives them.
require "TamoIPC"
request = IPC.CreateObject()
request.OnResponse = function() host.quit(100) end
request:Request("exit", load("return { " .. (arg[1] or "") .. " }")())
host.after(5000, function() host.quit(101) end)
