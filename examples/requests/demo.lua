-- Sends three requests to the destination application and prints what each
-- callback receives: one answered, one that times out (after 5 seconds), and
-- one aborted before its answer could arrive; then two requests in a row in
-- sequential form, with IPC.Call inside a coroutine.
--
-- Run it with tamoipc-host while kiv-peer serves handler.lua (see the README).

require "TamoIPC"

-- Prints a Lua value, tables included, on one line.
local function show(value)
  if type(value) ~= "table" then
    return type(value) == "string" and string.format("%q", value) or tostring(value)
  end
  local keys = {}
  for k in pairs(value) do keys[#keys + 1] = k end
  table.sort(keys, function(a, b) return tostring(a) < tostring(b) end)
  local parts = {}
  for _, k in ipairs(keys) do parts[#parts + 1] = tostring(k) .. " = " .. show(value[k]) end
  return "{ " .. table.concat(parts, ", ") .. " }"
end

local started = host.clock()
local open = 0  -- requests whose callback is still to come

local function done()
  open = open - 1
  if open == 0 then host.quit(0) end
end

-- Each request object carries its own callbacks; the object is their argument.
local function newRequest(label)
  local request = IPC.CreateObject()
  request.OnResponse = function(self)
    print(string.format("%s: answered after %d ms: %s", label,
      math.floor(host.clock() - started), show(self:GetData())))
    done()
  end
  request.OnTimeout = function(self)
    print(string.format("%s: no answer, timed out after %d ms", label, math.floor(host.clock() - started)))
    done()
  end
  return request
end

-- 1. Answered: the peer echoes the table it was sent.
local ping = newRequest("ping")
print("ping: sent", ping:Request("ping", { greeting = "hello", numbers = { 1, 2, 3 } }))
open = open + 1

-- 2. Unanswered: the peer ignores "quiet", so OnTimeout follows after 5000 ms.
local quiet = newRequest("quiet")
print("quiet: sent", quiet:Request("quiet", 42))
open = open + 1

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
