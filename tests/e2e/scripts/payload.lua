-- The payload bytes as the peer sees them, and JSON of nested values.
local check = require "check"
require "TamoIPC"

local inspections = {
  { name = "inspect", value = 1, payload = "696e737065637400" .. "3100" },
  { name = "inspect", value = nil, payload = "696e737065637400" },
  { name = "inspect\0hidden", value = true, payload = "696e737065637400" .. "7472756500" },
  { name = "inspect", value = "x", payload = "696e737065637400" .. "227822" .. "00" },
}
local echoes = {
  { value = { 10, 20, 30 }, back = { 10, 20, 30 } },
  { value = { a = { 1, 2 }, b = "text", c = false }, back = { a = { 1, 2 }, b = "text", c = false } },
  { value = {}, back = nil },                       -- an empty table travels as {}, parsed back as nil
  { value = 2.5, back = 2.5 },
  { value = 5.0, back = 5 },                        -- whole floats travel as integers
  { value = (1 << 32) + 7, back = 4294967303.0 },       -- beyond 32 bits: a float of that value
  { value = { [1] = "a", x = 1 }, back = { ["0"] = "a", x = 1 } },
}
check.plan(#inspections + #echoes + 1)

-- The seven bytes of "ping" with 1: 70 69 6E 67 00 31 00.
local r = IPC.CreateObject()
r.OnResponse = function(self)
  check.eq(self:GetData(), { payload = "70696e67003100", app = "e2e-app", hasJson = true }, "ping with 1")
  check.done()
end
check.eq(r:Request("ping", 1), true, "send ping")

check.hold(r)
for i, case in ipairs(inspections) do
  local o = IPC.CreateObject()
  o.OnResponse = function(self)
    local data = self:GetData()
    check.eq(data.payload, case.payload, "payload of inspection " .. i)
    check.done()
  end
  check.eq(o:Request(case.name, case.value), true, "send inspection " .. i)
  check.hold(o)
end
for i, case in ipairs(echoes) do
  local o = IPC.CreateObject()
  o.OnResponse = function(self)
    check.eq(self:GetData(), case.back, "echo " .. i)
    check.done()
  end
  check.eq(o:Request("echo", case.value), true, "send echo " .. i)
  check.hold(o)
end
