-- Ends the process from the handler's thread after some requests, while the
-- host's thread keeps sending (see sending.lua).
local handled = 0
function handle(req)
  handled = handled + 1
  if handled == 300 then os.exit(12) end
  return { data = tostring(req.id) }
end
