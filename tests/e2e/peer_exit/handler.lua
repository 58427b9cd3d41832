-- Ends the process from the handler's thread: at the 300th request while the
-- host's thread keeps sending (sending.lua), or at once with the arguments an
-- "exit" request carries (status.lua).
local handled = 0
function handle(req)
  if req.name == "exit" then os.exit(table.unpack(req.value or {})) end
  handled = handled + 1
  if handled == 300 then os.exit(12) end
  return { data = tostring(req.id) }
end
