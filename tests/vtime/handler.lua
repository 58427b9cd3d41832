-- Handler of the virtual-time tests: the request name says what to do.
--   delay  { MS, TEXT }  answers TEXT after MS
--   silent              never answers
--   stranger            answers at once under an id no request has
--   bye [MS]            disconnects after MS
--   spin                never returns
--   result { FIELD = KIND, ... }  returns a table of those fields, each a
--                       string, or a function where KIND is "function"
local actions = {
  delay = function(req) return { value = req.value[2], delay = req.value[1] } end,
  silent = function() return nil end,
  stranger = function(req) return { value = "?", id = req.id + 1000 } end,
  bye = function(req) return { disconnect = true, delay = req.value or 0 } end,
  result = function(req)
    local result = {}
    for field, kind in pairs(req.value) do result[field] = kind == "function" and print or kind end
    return result
  end,
  spin = function() while true do end end,
}

function handle(req)
  return actions[req.name](req)
end

-- finalizer TEXT: collects with a finalizer pending that raises TEXT, then
-- answers "collected".
function actions.finalizer(req)
  setmetatable({}, { __gc = function() error(req.value, 0) end })
  collectgarbage()
  return { value = "collected" }
end
