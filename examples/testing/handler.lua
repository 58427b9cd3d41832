-- The destination application of flow.lua, for kiv-peer or tamoipc-host --peer.
function handle(req)
  if req.name == "status" then return { value = "ready" } end       -- at once
  if req.name == "late" then return { value = "finally", delay = 6000 } end
  if req.name == "bye" then return { disconnect = true } end
  return nil                                                        -- never
end
