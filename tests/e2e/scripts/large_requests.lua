-- Requests larger than the peer's link or socket takes at once, each with ten
-- small ones behind it: the peer answers each with the size of the payload it
-- read, so every request must arrive whole and every answer come back, in
-- order, well within the requests' time limit.
-- in-host-too: the handler in the host (--peer) in real time as well
-- virtual-time-limit: 30
local check = require "check"
require "TamoIPC"

-- Bytes of the payload the peer reads: "size\0", the string as JSON, "\0".
local sizes = { 256 * 1024 - 1, 256 * 1024, 256 * 1024 + 1, 1 << 20, 16 << 20, 60 << 20 }
local kSmall = 10
local envelope = #"size\0" + 2 + 1
check.plan(#sizes * (1 + kSmall), 40000)

-- A global: the objects must stay reachable until their answers come.
objects = {}
local expected = {}  -- answer sizes in the order the answers must come
local answered = 0
local function send(size)
  local request = IPC.CreateObject()
  local index = #expected + 1
  expected[index] = size
  request.OnResponse = function(self)
    answered = answered + 1
    check.eq(answered, index, "order of the answers")
    check.eq(self:GetData(), size, "size the peer read for request " .. index)
    objects[index] = nil
    check.done()
  end
  request.OnTimeout = check.never("OnTimeout of request " .. index)
  objects[index] = request
  check.eq(request:Request("size", string.rep("r", size - envelope)), true, "request " .. index)
end

-- One size at a time: the next goes once the previous answers are in, so that
-- every large request meets a peer that waits for it.
local function round(k)
  send(sizes[k])
  for i = 1, kSmall do send(envelope + i) end
  if k < #sizes then
    local last = objects[#expected]
    local done = last.OnResponse
    last.OnResponse = function(self)
      done(self)
      round(k + 1)
    end
  end
end
round(1)
