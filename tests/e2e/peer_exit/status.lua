-- Asks the handler to call os.exit with the arguments that arg[1] spells as
-- Lua (such as "7, true"), once a first answer has come (the host is then in
-- its message loop); the process must end with the status that Lua's os.exit
-- gives them.
require "TamoIPC"
local arguments = load("return { " .. (arg[1] or "") .. " }")()
requests = { first = IPC.CreateObject(), exit = IPC.CreateObject() }
requests.first.OnResponse = function() requests.exit:Request("exit", arguments) end
requests.exit.OnResponse = function() host.quit(100) end
requests.first:Request("first")
host.after(5000, function() host.quit(101) end)
