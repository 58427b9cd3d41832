-- Request objects in Lua 5.4's to-be-closed variables: each time the variable
-- goes out of scope (the end of a block or of a loop's turn, an error through
-- the block, a coroutine's return, coroutine.close, the state's close) the
-- pending request is cancelled without a callback, reason=out-of-scope, and
-- the object stays usable. A request that has had its outcome, and an object
-- that the script released, have nothing left to cancel. Every object is also
-- kept in `objects`, so that only the scope ends its request.
require "TamoIPC"
local labelled = require "labelled"
local log, make = labelled.log, labelled.make

-- A block that runs the loop: the scope ends when IPC.Run gives up.
do
  local request <close> = make("run")
  request:Request("delay", { 300, "too late" })
  log("run: IPC.Run gives " .. IPC.Run(100))
end
log("run: the block has ended")

do
  local request <close> = make("block")
  request:Request("delay", { 100, "never" })
end

for turn = 1, 3 do
  local request <close> = make("turn " .. turn)
  request:Request("delay", { 100, "never" })
  if turn == 2 then break end
end

-- The error passes through __close unchanged: the same table.
local raised = { "the block's own error" }
local ok, err = pcall(function()
  local request <close> = make("error")
  request:Request("delay", { 100, "never" })
  error(raised)
end)
log("error: pcall gives " .. tostring(ok) .. ", the same table: " .. tostring(rawequal(err, raised)))

do
  local request <close> = make("idle")
  log("idle: " .. request:GetType())
end

do
  local request <close> = make("released")
  request:Request("delay", { 100, "never" })
  getmetatable(request).__gc(request)
  log("released: by its __gc")
end
log("released: the block has ended")

-- Coroutines: each waits in a yield until a later resume, or a close.
local function waiter(label, ending)
  return function()
    local request <close> = make(label)
    request:Request("delay", { 200, label })
    coroutine.yield()
    if ending == "error" then error(label .. " failed", 0) end
    return label .. " returned"
  end
end
local returns = coroutine.create(waiter("returns"))
local fails = coroutine.create(waiter("fails", "error"))
local closed = coroutine.create(waiter("closed"))
local wrapped = coroutine.wrap(waiter("wrapped", "error"))
for _, co in ipairs({ returns, fails, closed }) do assert(coroutine.resume(co)) end
wrapped()
-- A flow that waits for its answer inside the block: closed with nothing
-- pending, after its callback.
local answered
answered = coroutine.wrap(function()
  local request <close> = make("answered")
  request.OnResponse = function(self) answered(self:GetData()) end
  request:Request("delay", { 50, "in time" })
  log("answered: got " .. coroutine.yield())
end)
answered()

-- Coroutines that IPC.Call resumes: the module closes the variables of one
-- that fails after the resume, as coroutine.wrap does, and reports its error.
for _, ending in ipairs({ "return", "error" }) do
  coroutine.wrap(function()
    local request <close> = make("call " .. ending)
    request:Request("delay", { 200, "never" })
    log("call " .. ending .. ": IPC.Call gives " .. IPC.Call("delay", { 20, "in time" }))
    if ending == "error" then error("call error: raised after the resume", 0) end
  end)()
end

local function results(...)
  local texts = {}
  for i = 1, select("#", ...) do texts[i] = tostring((select(i, ...))) end
  return table.concat(texts, ", ")
end
host.after(10, function() log("returns: resume gives " .. results(coroutine.resume(returns))) end)
-- An error ends a coroutine without closing its variables: the request stays
-- pending until coroutine.close, which gives the error back.
host.after(20, function()
  log("fails: resume gives " .. results(coroutine.resume(fails)) .. "; " .. coroutine.status(fails))
end)
host.after(30, function() log("fails: close gives " .. results(coroutine.close(fails))) end)
host.after(40, function() log("closed: close gives " .. results(coroutine.close(closed))) end)
-- coroutine.wrap closes the coroutine's variables on an error.
host.after(60, function() log("wrapped: pcall gives " .. results(pcall(wrapped))) end)
-- A closed object takes new requests, as after Abort.
host.after(70, function() objects.block:Request("delay", { 10, "again" }) end)
-- os.exit(code, true) closes the state: Lua closes the open variables first.
host.after(400, function()
  make("pending at the close"):Request("silent")
  local request <close> = make("open at the close")
  request:Request("silent")
  os.exit(0, true)
end)
