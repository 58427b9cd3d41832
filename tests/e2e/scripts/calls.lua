-- IPC.Call against the peer: a flow of calls in a row, calls in flight at once,
-- a call from a coroutine started in OnResponse, the argument error outside a
-- coroutine, an outcome dropped because its coroutine was resumed by hand, and
-- an error in a resumed coroutine, reported and not raised into the host.
-- expect-stderr: IPC.Call("slow"): response dropped, the coroutine is dead
-- expect-stderr: calls.lua:61: deliberate error after IPC.Call
-- expect-stderr: in the IPC.Call coroutine of request "echo" (id 6)
local check = require "check"
require "TamoIPC"
check.plan(4)

check.eq(select(2, pcall(IPC.Call, "echo", 1)),
  "bad argument #1 to '?' (IPC.Call must run inside a coroutine)", "IPC.Call on the main thread")

-- Three calls in a row, each answer feeding the next; no references kept.
coroutine.wrap(function()
  local answer = IPC.Call("echo", { step = 1 })
  check.eq(answer, { step = 1 }, "first answer")
  answer = IPC.Call("echo", { step = answer.step + 1, list = { 1, 2 } })
  check.eq(answer, { step = 2, list = { 1, 2 } }, "second answer")
  check.eq({ IPC.Call("empty") }, { nil }, "empty answer")
  check.eq({ IPC.Call("notjson") }, { nil }, "answer that is not JSON")
  local _, onMain = coroutine.running()
  check.eq(onMain, false, "resumed as the coroutine itself")
  collectgarbage()
  check.done()
end)()
collectgarbage()

-- Two in flight: the slow one is sent first, answered last.
local order = {}
for _, name in ipairs({ "slow", "echo" }) do
  coroutine.wrap(function()
    check.eq(IPC.Call(name, name), name, "answer to " .. name)
    order[#order + 1] = name
    if #order == 2 then
      check.eq(order, { "echo", "slow" }, "order of the answers")
      check.done()
    end
  end)()
end

-- A coroutine started in an OnResponse callback calls again.
local r = check.hold(IPC.CreateObject())
r.OnResponse = function(self)
  local first = self:GetData()
  coroutine.wrap(function()
    check.eq({ first, IPC.Call("echo", "inner") }, { "outer", "inner" }, "call from OnResponse")
    check.done()
  end)()
end
check.eq(r:Request("echo", "outer"), true, "outer request")

-- Resumed by hand before the slow answer: IPC.Call gives what resume passed;
-- the coroutine ends, and the answer is dropped with a report.
local byHand = coroutine.create(function() return IPC.Call("slow", 0) end)
assert(coroutine.resume(byHand))
check.eq({ coroutine.resume(byHand, "early") }, { true, "early" }, "resumed by hand")

-- An error after the call: reported, the loop goes on.
coroutine.wrap(function() IPC.Call("echo", 2); error("deliberate error after IPC.Call") end)()
coroutine.wrap(function()
  check.eq(IPC.Call("slow", 3), 3, "answer after the failing coroutine's")
  check.done()
end)()
