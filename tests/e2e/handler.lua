-- kiv-peer handler of the end-to-end tests: the request name says what to do.

local function hex(bytes)
  return (bytes:gsub(".", function(c) return string.format("%02x", c:byte()) end))
end

-- the payload as the peer saw it, and the destination name, as JSON
local function inspect(req)
  return string.format('{ "payload": "%s", "app": "%s", "hasJson": %s }',
    hex(req.payload), req.app, tostring(req.json ~= nil))
end

local actions = {
  inspect = inspect,
  ping = inspect,
  echo = function(req) return req.json or "" end,
  -- req.value as the scripts' checks print values
  show = function(req) return { value = require("check").show(req.value) } end,
  -- the request is the text of a Lua expression: its value is the answer's
  value_of = function(req) return { value = load("return " .. req.value)() } end,
  -- a number as the name, as Request(12345) sends it
  ["12345"] = function(req) return req.json or "" end,
  empty = function() return "" end,
  notjson = function() return "this is not JSON" end,
  silent = function() return nil end,
  slow = function(req) return { data = req.json or "", delay = 300 } end,
  -- answers after the sender's 5000 ms limit, so the answer must be dropped
  late = function(req) return { data = req.json or "", delay = 5600 } end,
  -- answers under an id that no request has
  stranger = function(req) return { data = "1", id = req.id + 100000 } end,
  idzero = function() return { data = "1", id = 0 } end,
  bye = function() return { disconnect = true } end,
  -- the size of the payload the peer read, as a JSON number
  size = function(req) return tostring(#req.payload) end,
  -- the request is a string of hex digits: the answer is the bytes they spell
  bytes = function(req)
    return (req.json:match('^"(%x*)"$'):gsub("%x%x", function(h) return string.char(tonumber(h, 16)) end))
  end,
  -- the request is [TAG, SIZE]: a JSON string of SIZE bytes that starts with TAG
  big = function(req)
    local tag, size = req.json:match('^%[%s*"(.-)"%s*,%s*(%d+)%s*%]$')
    return '"' .. tag .. string.rep("x", tonumber(size) - #tag) .. '"'
  end,
}

function handle(req)
  local action = actions[req.name]
  if action == nil then error("no action for request " .. req.name) end
  return action(req)
end
