-- A message loop nested in a callback: an OnResponse that pumps has another
-- object's answer and its own object's next answer delivered inside it; each
-- callback runs once for each answer, and each reads its own answer.
-- time-limit: 20
local check = require "check"
require "TamoIPC"
check.plan(1, 15000)

objects = { a = IPC.CreateObject(), b = IPC.CreateObject() }
local a, b = objects.a, objects.b
local log = {}
a.OnTimeout = check.never("OnTimeout of a")
b.OnTimeout = check.never("OnTimeout of b")
b.OnResponse = function(self) log[#log + 1] = "b:" .. self:GetData() end
a.OnResponse = function(self)
  local data = self:GetData()
  log[#log + 1] = "a:" .. data
  if data ~= "one" then return end
  check.eq(b:Request("echo", "two"), true, "b's request")
  check.eq(self:Request("echo", "three"), true, "a's second request")
  local deadline = host.clock() + 5000
  while #log < 3 and host.clock() < deadline do host.pump(50) end
  check.eq(log, { "a:one", "b:two", "a:three" }, "callbacks, in order, the later two inside the first")
  check.eq(data, "one", "what the first callback read")
  check.eq(self:GetData(), "three", "a's answer after the nested loop")
  check.done()
end
check.eq(a:Request("echo", "one"), true, "a's request")
