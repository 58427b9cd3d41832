-- GetData for empty, non-JSON and valid responses; re-requests from OnResponse;
-- a second Request replaces the first; GetData keeps the last response.
local check = require "check"
require "TamoIPC"
check.plan(6)

local empty = check.hold(IPC.CreateObject())
empty.OnResponse = function(self)
  check.eq(self:GetData(), nil, "GetData of an empty response")
  check.done()
end
empty:Request("empty")

local garbage = check.hold(IPC.CreateObject())
garbage.OnResponse = function(self)
  check.eq(self:GetData(), nil, "GetData of a non-JSON response")
  check.done()
end
garbage:Request("notjson")

-- A callback defined on the class is found for every object, and receives the
-- object as its only argument.
local seen = 0
local chain = check.hold(IPC.CreateObject())
chain.OnResponse = function(self, ...)
  check.eq(select("#", ...), 0, "extra callback arguments")
  check.eq(rawequal(self, chain), true, "callback argument is the object")
  seen = seen + 1
  if seen == 1 then
    check.eq(self:GetData(), { step = 1 }, "first answer")
    -- A new request from inside OnResponse stays pending after this returns;
    -- until its answer comes, GetData still gives the first answer.
    check.eq(self:Request("slow", { step = 2 }), true, "re-request from OnResponse")
    check.eq(self:GetData(), { step = 1 }, "GetData before the second answer")
  else
    check.eq(self:GetData(), { step = 2 }, "second answer")
  end
  check.done()
end
chain:Request("echo", { step = 1 })

-- Two requests in a row: only the second can call back.
local twice = check.hold(IPC.CreateObject())
twice.OnResponse = function(self)
  check.eq(self:GetData(), "second", "only the second request answers")
  check.done()
end
twice:Request("slow", "first")
twice:Request("echo", "second")

-- Fields set on one object are that object's alone.
local other = check.hold(IPC.CreateObject())
check.eq(other.OnResponse, nil, "another object's OnResponse")
other.Request = 5
check.eq(other.Request, 5, "field hiding a method")
check.eq(type(twice.Request), "function", "the method on other objects")

-- A response under an unknown id is dropped; the request still answers.
local stranger = check.hold(IPC.CreateObject())
stranger.OnResponse = check.never("stranger's OnResponse")
stranger:Request("stranger")
local idzero = check.hold(IPC.CreateObject())
idzero.OnResponse = check.never("id zero's OnResponse")
idzero:Request("idzero")
local after = check.hold(IPC.CreateObject())
after.OnResponse = function()
  check.done()
end
after:Request("slow")  -- answers after the two stray packets above
