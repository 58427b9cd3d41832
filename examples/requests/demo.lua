-- Sends three requests to the destination application and prints what each
-- callback receives: one answered, one that times out (after 5 seconds), and
-- one aborted before its answer could arrive; then two requests in a row in
-- sequential form, with IPC.Call inside a coroutine.
--
-- Run it with tamoipc-host while kiv-peer serves handler.lua (see the README).

require "TamoIPC"

-- Prints a Lua value on one line in Lua's own syntax: { 1, 2, 3 } for an
-- array, { key = value } for the other fields.
local function show(value)
  if type(value) == "string" then return string.format("%q", value) end
  if type(value) ~= "table" then return tostring(value) end
  local parts, length = {}, #value
  for i = 1, length do parts[#parts + 1] = show(value[i]) end
  local keys = {}
  for k in pairs(value) do
    if not (math.type(k) == "integer" and k >= 1 and k <= length) then keys[#keys + 1] = k end
  end
  table.sort(keys, function(a, b) return tostring(a) < tostring(b) end)
  for _, k in ipairs(keys) do
    local key = type(k) == "string" and k:match("^[%a_][%w_]*$") or "[" .. show(k) .. "]"
    parts[#parts + 1] = key .. " = " .. show(value[k])
  end
  return #parts == 0 and "{}" or "{ " .. table.concat(parts, ", ") .. " }"
end

local started = host.clock()
local open = 0        -- requests whose callback is still to come
local settingUp = true

local function done()
  open = open - 1
  if open == 0 and not settingUp then host.quit(0) end
end

-- Counts a request as open only when it was sent.
local function track(sent)
  if sent then open = open + 1 end
  return sent
end

-- The objects are kept here until their callback has come: an object that the
-- collector frees while its request is pending cancels it silently. (Locals of
-- this chunk would not do: the chunk has ended by the time answers come.)
held = {}

-- Each request object carries its own callbacks; the object is their argument.
local function newRequest(label)
  local request = IPC.CreateObject()
  held[label] = request
  request.OnResponse = function(self)
    print(string.format("%s: answered after %d ms: %s", label,
      math.floor(host.clock() - started), show(self:GetData())))
    done()
  end
  request.OnTimeout = function()
    print(string.format("%s: no answer, timed out after %d ms", label, math.floor(host.clock() - started)))
    done()
  end
  return request
end

-- 1. Answered: the peer echoes the table it was sent.
local ping = newRequest("ping")
print("ping: sent", track(ping:Request("ping", { greeting = "hello", numbers = { 1, 2, 3 } })))

-- 2. Unanswered: the peer ignores "quiet", so OnTimeout follows after 5000 ms.
local quiet = newRequest("quiet")
print("quiet: sent", track(quiet:Request("quiet", 42)))

-- 3. Aborted: the peer would answer after 200 ms, but Abort cancels the request
--    silently, so neither callback is called for it.
local later = newRequest("later")
print("later: sent", later:Request("later"))
later:Abort()
print("later: aborted, no callback will follow")

-- 4. The same in sequential form: inside a coroutine, IPC.Call sends, waits
--    without blocking the host, and returns the answer (or nil and "timeout").
open = open + 1
coroutine.wrap(function()
  local first, err = IPC.Call("ping", { step = 1 })
  print("call 1: " .. (first and "answered: " .. show(first) or err))
  if first then
    local second, err2 = IPC.Call("ping", { step = first.echo.step + 1 })
    print("call 2: " .. (second and "answered: " .. show(second) or err2))
  end
  done()
end)()

settingUp = false
if open == 0 then
  -- Nothing went out: without a destination nothing will ever come back.
  io.stderr:write("demo: no request could be sent; is kiv-peer running on this endpoint?\n")
  host.quit(1)
end
