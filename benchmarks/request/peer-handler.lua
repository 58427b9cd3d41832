-- kiv-peer handler of the request benchmark: "echo" answers with the request's
-- JSON text at once; "fill" with a JSON string of the requested number of
-- bytes (the quotes included), "fresh" the same made anew for every request, as
-- a handler's own answers are; "hold" is never answered.
local fills = {}
function handle(req)
  if req.name == "echo" then return req.json or "null" end
  if req.name == "fill" then
    local n = math.tointeger(tonumber(req.json)) or 2
    fills[n] = fills[n] or '"' .. string.rep("x", n - 2) .. '"'
    return fills[n]
  end
  if req.name == "fresh" then
    local n = math.tointeger(tonumber(req.json)) or 2
    return '"' .. string.rep("x", n - 2) .. '"'
  end
  return nil
end
