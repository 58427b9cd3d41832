-- Request objects by label, for the virtual-time scripts: each callback logs
-- its outcome at the virtual time, and every object is kept in the global
-- `objects`, so that only what a script does to it ends its request.
local labelled = {}

function labelled.log(text) print(string.format("%.0f %s", host.clock(), text)) end

objects = {}
function labelled.make(label)
  local request = IPC.CreateObject()
  request.OnResponse = function(self) labelled.log(label .. ": answered " .. tostring(self:GetData())) end
  request.OnTimeout = function() labelled.log(label .. ": timed out") end
  objects[label] = request
  return request
end

return labelled
