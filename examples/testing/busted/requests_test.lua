-- busted tests of the requests that ../handler.lua answers. From this folder,
-- with a kiv-peer serving the handler, in real time:
--   busted --lua=lua5.3 requests_test.lua
-- or with the handler in tamoipc-host, in virtual time:
--   tamoipc-host --peer ../handler.lua --virtual-time requests_test.lua
require "busted.runner"()  -- a busted program by itself, too
require "TamoIPC"

-- Sends one request and runs the message loop until nothing is pending: the
-- callback that came, and the answer it read. A callback's error is reported,
-- not raised into the case, so the callbacks record and the case asserts.
-- IPC.Run runs inside this function: its local keeps the object reachable.
local function outcome(name, value)
  local request = IPC.CreateObject()
  local seen = { "no callback" }
  request.OnResponse = function(self) seen = { "OnResponse", self:GetData() } end
  request.OnTimeout = function() seen = { "OnTimeout" } end
  assert.is_true(request:Request(name, value))
  assert.are.same({ "idle" }, { IPC.Run(10000) })
  return seen
end

describe("the destination", function()
  it("answers status with ready", function()
    assert.are.same({ "OnResponse", "ready" }, outcome("status"))
  end)

  it("answers an IPC.Call in a coroutine", function()
    local answers = {}
    coroutine.wrap(function()
      answers[1] = { IPC.Call("status") }
      answers[2] = { IPC.Call("status", { again = true }) }
    end)()
    assert.are.same({ "idle" }, { IPC.Run(10000) })
    assert.are.same({ { "ready" }, { "ready" } }, answers)
  end)

  -- 5 s in real time; busted --exclude-tags=timeout leaves it out.
  it("leaves silence unanswered: OnTimeout #timeout", function()
    assert.are.same({ "OnTimeout" }, outcome("silence"))
  end)
end)
