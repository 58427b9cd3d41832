-- host.after chains and IPC.Call flows whose steps fall due together run
-- in the same order on every run: by due time, then by the order set.
-- runs: 20
require "TamoIPC"
local function log(text) print(string.format("%6.0f %s", host.clock(), text)) end

for chain = 1, 3 do
  local step = 0
  local function again()
    step = step + 1
    log("chain " .. chain .. " step " .. step)
    if step < 4 then host.after(100 * chain, again) end
  end
  host.after(0, again)
end

for flow = 1, 3 do
  coroutine.wrap(function()
    for k = 1, 3 do
      local data, err = IPC.Call("delay", { 150 * flow, "flow " .. flow .. "." .. k })
      log("flow " .. flow .. " call " .. k .. ": " .. tostring(data) .. " " .. tostring(err))
    end
    local data, err = IPC.Call("silent")
    log("flow " .. flow .. " silent: " .. tostring(data) .. " " .. tostring(err))
  end)()
end
host.after(7000, function() log("quit") host.quit(0) end)
