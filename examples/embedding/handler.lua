-- kiv-peer's handler for the minimal hosts' script (ping.lua): "ping" is
-- answered with what was sent, "bye" makes the destination disconnect, which
-- ends the host's loop; anything else goes unanswered.
--   kiv-peer handler.lua
function handle(req)
  if req.name == "ping" then
    return string.format('{ "pong": true, "echo": %s }', req.json or "null")
  elseif req.name == "bye" then
    return { disconnect = true }
  end
  return nil
end
