-- Large answers while the host thread is busy: 96 MiB of answers, more than the
-- channel keeps unfetched, so it stops reading and the peer's writes wait; once
-- the host is free every answer arrives, whole and in order.
-- in-host-too: the handler in the host (--peer) in real time as well
-- virtual-time-limit: 30
local check = require "check"
require "TamoIPC"
local count, size = 24, 4 * 1024 * 1024
check.plan(1, 30000)

local expected = 1
-- A global: the objects must stay reachable until their answers come (the
-- callbacks are held by the objects alone, so an upvalue would not do).
objects = {}
for i = 1, count do
  local request = IPC.CreateObject()
  local tag = i .. ";"
  request.OnResponse = function(self)
    local data = self:GetData()
    check.eq(i, expected, "order of the answers")
    check.eq(#data, size, "size of answer " .. i)
    check.eq(data:sub(1, #tag), tag, "start of answer " .. i)
    expected = expected + 1
    objects[i] = nil
    if i == count then check.done() end
  end
  request.OnTimeout = check.never("OnTimeout of request " .. i)
  objects[i] = request
  check.eq(request:Request("big", { tag, size }), true, "request " .. i)
end

-- The host thread is busy with something else for a second. Under virtual
-- time no other thread runs meanwhile, and the clock stands still, so it
-- does not wait: the event thread reads up to the channel's limit before the
-- host thread has its next turn anyway.
if not host.virtual then
  local busyUntil = host.clock() + 1000
  while host.clock() < busyUntil do end
end
