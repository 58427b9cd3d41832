-- Loading the module, the IPC table, object creation and argument errors.
-- luacheck: globals IPC
local check = require "check"

IPC = { keep = "me" }  -- an IPC table that exists before loading keeps its fields
check.eq(require "TamoIPC", true, "require result")
check.eq(IPC.keep, "me", "earlier field of IPC")
check.eq(type(IPC.CreateObject), "function", "IPC.CreateObject")

local a = IPC.CreateObject("ignored", 1, {})
local b = IPC.CreateObject()
check.eq(type(a), "userdata", "object type")
check.eq(rawequal(a, b), false, "two objects are distinct")
check.eq(a:GetType(), "IPCRequest", "GetType")
check.eq(a:GetData(), nil, "GetData before any response")
check.eq(a:Abort(), nil, "Abort of an idle object")

-- Argument errors, whole messages with the interpreter's own prefixes.
local cases = {
  { function() return a.Request("ping") end, "bad argument #1 to 'Request' (IPCRequest expected, got string)" },
  { function() return a.GetData(5) end, "bad argument #1 to 'GetData' (IPCRequest expected, got number)" },
  { function() return a.Abort(io.stdout) end, "bad argument #1 to 'Abort' (IPCRequest expected, got userdata)" },
  { function() return a:Request({}) end, "bad argument #1 to 'Request' (string expected, got table)" },
  { function() return a:Request("ping", print) end,
    "bad argument #2 to 'Request' (value or table expected, got function)" },
  { function() return a:Request("ping", { f = coroutine.create(print) }) end,
    "bad argument #4 to 'Request' (value or table expected, got thread)" },
  { function() return a:Request("ping", { [true] = 1 }) end,
    "bad argument #2 to 'Request' (number or string key expected, got boolean)" },
  { function() return a:Request("ping", b) end,
    "bad argument #2 to 'Request' (value or table expected, got userdata)" },
  { function() return a.GetType(5) end, "bad argument #1 to 'GetType' (userdata expected, got number)" },
  { function() return a.GetType(io.stdout) end, "bad argument #1 to 'GetType' (expect 'kivobject')" },
  -- A self-containing table is refused, not followed for ever.
  { function() local loop = {} loop.self = loop return a:Request("ping", loop) end,
    "bad argument #2 to 'Request' (table contains itself)" },
}
-- Each call sits on the line its function starts on; the message begins with
-- that position in this script, which the host was given by its file name.
for i, case in ipairs(cases) do
  local where = "loading.lua:" .. debug.getinfo(case[1], "S").linedefined .. ": "
  check.eq(check.raises(case[1]), where .. case[2], "message of case " .. i)
end

-- A number is accepted as the request name.
check.eq(a:Request(42), true, "number as name")
a:Abort()

-- Loading the entry point again keeps the class and sets CreateObject anew.
local methods = getmetatable(a)
IPC.CreateObject = nil
package.loaded.TamoIPC = nil
check.eq(require "TamoIPC", true, "second load")
check.eq(type(IPC.CreateObject), "function", "CreateObject after a second load")
check.eq(getmetatable(IPC.CreateObject()), methods, "class metatable after a second load")
host.quit(0)
