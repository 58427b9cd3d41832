---@meta TamoIPC
-- Annotations of the TamoIPC script API for the Lua language server
-- (LuaLS): put this file's folder on `workspace.library` so that editors
-- complete and check scripts that use the module.

---A request object: one pending request at a time, and the last answer.
---@class IPCRequest
---Called from the host's message loop when the answer has arrived; read it
---with `GetData`.
---@field OnResponse? fun(self: IPCRequest)
---Called from the host's message loop when no answer came within 5000 ms.
---@field OnTimeout? fun(self: IPCRequest)
local IPCRequest = {}

---Cancels the object's pending request (without a callback) and sends `name`
---with `value` as JSON to the destination application.
---@param name string the request's name
---@param value? nil|boolean|number|string|table the value, sent as JSON
---@return boolean sent true when the request was handed to the channel
function IPCRequest:Request(name, value) end

---Cancels the pending request silently: neither callback follows.
function IPCRequest:Abort() end

---Lua 5.4 calls it when a to-be-closed variable holding the object goes out
---of scope (`local r <close> = IPC.CreateObject()`): cancels the pending
---request as `Abort` does. Does nothing for a released object or any other
---value, and never raises, so `err` passes on unchanged.
---@param err any the error that ends the scope, or nil
function IPCRequest:__close(err) end

---The last answer parsed from JSON; nil for an empty answer or one that is
---not JSON.
---@return any
function IPCRequest:GetData() end

---@return "IPCRequest"
function IPCRequest:GetType() end

---The module's table, created by `require "TamoIPC"`.
---@class IPC
---Where the module's reports go: when a function, each report (a callback's
---error, a missing callback, an `IPC.Call` coroutine's error or dropped
---outcome, a finalizer's error in the module's collection step) is passed to
---it as one string instead of the debugger output, in protected mode, once the
---failed callback has ended. Read raw from this table. If it raises, or is
---neither a function nor nil, the report and that error go to the debugger
---output. Example: `IPC.OnError = function(report) log:write(report, "\n") log:flush() end`
---@field OnError? fun(report: string)
IPC = {}

---A new request object.
---@return IPCRequest
function IPC.CreateObject() end

---Inside a coroutine: sends `name` with `value` as `Request` does and waits,
---without blocking the host, for the outcome. Gives the answer as `GetData`
---would, or nil and "timeout" after 5000 ms, or at once nil and "not sent".
---Raises when called outside a coroutine that can yield.
---@param name string the request's name
---@param value? nil|boolean|number|string|table the value, sent as JSON
---@return any answer
---@return "timeout"|"not sent"|nil err
function IPC.Call(name, value) end

---Runs the thread's message loop, where no host runs one (a script of the
---stock interpreter): callbacks and `IPC.Call` resumes run inside it. Ends
---with "idle" once no request is pending (at once when none is), with
---"timeout" once `ms` milliseconds have passed, or with "quit" and the code
---of a quit request (posted again for an outer loop). Raises inside a
---callback or a resumed `IPC.Call`, where the loop runs already.
---@param ms? integer the longest time to run, in milliseconds (none: no limit)
---@return "idle"|"timeout"|"quit" reason
---@return integer? code the quit request's code
function IPC.Run(ms) end
