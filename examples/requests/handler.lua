-- The destination application's side of the demo, run by kiv-peer.
-- kiv-peer calls handle(req) once per request; what it returns is the answer:
--   a string        sent at once as the response bytes
--   nil             no answer at all (the sender's request times out)
--   a table         { data = STRING, delay = MS, id = INT, disconnect = BOOL }

local served = 0

function handle(req)
  served = served + 1
  io.stderr:write(string.format("peer: request %d %q for %q, json %s\n",
    req.id, req.name, req.app, req.json or "(none)"))

  if req.name == "ping" then
    -- Echo what was sent, inside a JSON object of our own.
    return string.format('{ "pong": true, "served": %d, "echo": %s }', served, req.json or "null")
  elseif req.name == "later" then
    return { data = '{ "late": true }', delay = 200 }
  end
  return nil  -- anything else goes unanswered
end
