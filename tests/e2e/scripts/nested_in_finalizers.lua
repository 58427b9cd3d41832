-- Message loops nested in finalizers that run in the middle of a method:
-- while GetData reads a held answer of 30,000 strings, a finalizer pumps and
-- so delivers the object's next answer, which replaces the one being read;
-- while Request turns a number name into text, a finalizer calls the object's
-- __gc and pumps. GetData gives the whole answer it began with, and the
-- released object is released once its call is over.
-- time-limit: 20
local check = require "check"
local midcall = require "midcall"
require "TamoIPC"
check.plan(1, 15000)

objects = { x = IPC.CreateObject(), o = IPC.CreateObject() }
local x, o = objects.x, objects.o
local values = {}
for i = 1, 30000 do values[i] = "v" .. i end
local answers = 0
x.OnTimeout = check.never("OnTimeout of x")
o.OnTimeout = check.never("OnTimeout of o")
o.OnResponse = check.never("OnResponse of the released o")

local function pumpUntil(done)
  local deadline = host.clock() + 5000
  while not done() and host.clock() < deadline do host.pump(20) end
end

local function requestWhileReleased()
  -- The released object's request is cancelled and its answer dropped; a
  -- later request's answer shows the loop has run past it.
  local fired = midcall.arm(o.Request, function()
    getmetatable(o).__gc(o)
    host.pump(0)
  end)
  check.eq(o:Request(12345, { 1, 2 }), true, "o's request, sent before its release took effect")
  midcall.disarm()
  check.eq(fired(), true, "the finalizer ran inside Request")
  check.eq(check.raises(o.GetData, o), "bad argument #1 to '?' (IPCRequest expected, got userdata)",
    "o after its release")
  local probe = IPC.CreateObject()
  objects.probe = probe
  probe.OnTimeout = check.never("OnTimeout of the probe")
  probe.OnResponse = function() objects.probe = nil check.done() end
  check.eq(probe:Request("echo", "probe"), true, "the probe's request")
end

x.OnResponse = function()
  answers = answers + 1
  if answers > 1 then return end
  host.after(0, function()
    check.eq(x:Request("echo", { "second" }), true, "x's second request")
    local fired = midcall.arm(x.GetData, function() pumpUntil(function() return answers == 2 end) end)
    local data = x:GetData()
    midcall.disarm()
    check.eq(fired(), true, "the finalizer ran inside GetData")
    check.eq(answers, 2, "the second answer came inside GetData")
    check.eq({ #data, data[1], data[30000] }, { 30000, "v1", "v30000" }, "the answer GetData began with")
    check.eq(x:GetData(), { "second" }, "the answer that replaced it")
    requestWhileReleased()
  end)
end
check.eq(x:Request("echo", values), true, "x's first request")
