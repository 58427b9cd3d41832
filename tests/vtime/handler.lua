-- Handler of the virtual-time tests: the request name says what to do.
--   delay  [MS, TEXT]  answers TEXT (as a JSON string) after MS
--   silent            never answers
--   stranger          answers at once under an id no request has
--   bye [MS]          disconnects after MS
--   spin              never returns
local actions = {
  delay = function(req)
    local ms, text = req.json:match('^%[%s*(%d+)%s*,%s*"(.-)"%s*%]$')
    return { data = '"' .. text .. '"', delay = tonumber(ms) }
  end,
  silent = function() return nil end,
  stranger = function(req) return { data = '"?"', id = req.id + 1000 } end,
  bye = function(req) return { disconnect = true, delay = tonumber(req.json) or 0 } end,
  spin = function() while true do end end,
}

function handle(req)
  return actions[req.name](req)
end
