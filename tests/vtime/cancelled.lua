-- Why a request is cancelled, as the trace tells it: aborted, replaced by the
-- object's next Request, out of scope (its object's __close, which Lua 5.4
-- calls for a to-be-closed variable), collected (the collector finalized its
-- object, the script called its __gc, or its answer came while the object
-- awaited its finalizer), or closed with the state (an IPC.Call's request as
-- well). cancelled_strict.expected is the same run under TAMOIPC_STRICT, which
-- reports each collected one.
-- runs: 5
require "TamoIPC"
local labelled = require "labelled"
local log, make = labelled.log, labelled.make

make("aborted"):Request("delay", { 100, "never" })
objects.aborted:Abort()
make("replaced"):Request("delay", { 100, "first" })
objects.replaced:Request("delay", { 200, "second" })
make("finalized"):Request("delay", { 300, "lost" })
make("released"):Request("silent")
make("first"):Request("delay", { 400, "first" })
make("second"):Request("delay", { 400, "second" })
make("closed"):Request("silent")
coroutine.wrap(function() IPC.Call("silent") end)()  -- closed too, as its state closes
local scoped = make("out of scope")
scoped:Request("delay", { 100, "never" })
getmetatable(scoped).__close(scoped)

host.after(100, function()
  objects.finalized = nil
  collectgarbage()
  log("finalized collected")
end)
host.after(150, function()
  local released = objects.released
  objects.released = nil
  getmetatable(released).__gc(released)
  log("released by its __gc")
end)
-- Both answers come at 400. The first's callback drops the second object and
-- collects until the object awaits its finalizer, so that the second's answer
-- comes then. Lua 5.3's collection stops at a failing finalizer that runs
-- before the second's; 5.4's never stops there: it is stepped, one step of the
-- collector a call (the smallest step size), until a weak table has lost the
-- object, and left stopped.
objects.first.OnResponse = function(self)
  log("first: answered " .. tostring(self:GetData()))
  local watch = setmetatable({ objects.second }, { __mode = "v" })
  objects.second = nil
  if _VERSION == "Lua 5.3" then
    setmetatable({}, { __gc = function() error("stop the finalizers here", 0) end })
    log("collection: " .. select(2, pcall(collectgarbage)))
  else
    collectgarbage("stop")
    collectgarbage("incremental", 0, 0, 1)
    local steps = 0
    while watch[1] ~= nil and steps < 100000 do
      collectgarbage("step")
      steps = steps + 1
    end
    collectgarbage("incremental", 0, 0, 13)
    log("collection: stopped once the second was found unreachable")
  end
  assert(watch[1] == nil)
end
-- os.exit closes the state from inside a call, unlike the host after its loop.
host.after(1000, function() os.exit(0, true) end)
