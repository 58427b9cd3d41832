-- Small checking helpers for end-to-end scripts run by tamoipc-host (or by the
-- stock interpreter, for those that run IPC.Run themselves).
-- A failed check writes "FAIL: ..." to standard error and ends the host with
-- exit code 1; callbacks run from the message loop, so a failure there must end
-- the loop itself rather than raise.
local check = {}

local function fail(message)
  io.stderr:write("FAIL: ", message, "\n", debug.traceback("", 2), "\n")
  -- Without tamoipc-host (a script run by the stock interpreter), at once.
  if host == nil then os.exit(1) end
  host.quit(1)
  error(message, 0)
end
check.fail = fail

local function show(v)
  if type(v) ~= "table" then
    return type(v) == "string" and string.format("%q", v) or tostring(v)
  end
  local keys = {}
  for k in pairs(v) do keys[#keys + 1] = k end
  table.sort(keys, function(a, b) return tostring(a) < tostring(b) end)
  local parts = {}
  for _, k in ipairs(keys) do
    parts[#parts + 1] = "[" .. show(k) .. "]=" .. show(v[k])
  end
  return "{" .. table.concat(parts, ",") .. "}"
end
check.show = show

local function same(a, b)
  if type(a) ~= type(b) then return false end
  if type(a) ~= "table" then
    return a == b and math.type(a) == math.type(b)
  end
  for k, v in pairs(a) do if not same(v, b[k]) then return false end end
  for k in pairs(b) do if a[k] == nil then return false end end
  return true
end

-- Deep equality; numbers must also agree in subtype (integer or float).
function check.eq(actual, expected, what)
  if not same(actual, expected) then
    fail(string.format("%s: got %s, expected %s", what or "value", show(actual), show(expected)))
  end
end

-- The error message of f(...), which must fail.
function check.raises(f, ...)
  local ok, message = pcall(f, ...)
  if ok then fail("call did not raise") end
  return message
end

-- Counts callbacks: plan(n) ends the host with code 0 after the n-th call of
-- done(), and with code 1 when they have not all come within limitMs.
local remaining
function check.plan(n, limitMs)
  remaining = n
  host.after(limitMs or 15000, function()
    if remaining > 0 then fail(remaining .. " expected callback(s) never came") end
  end)
end

function check.done()
  remaining = remaining - 1
  if remaining < 0 then fail("more callbacks than planned") end
  if remaining == 0 then host.quit(0) end
end

-- Keeps an object reachable until the script ends, and gives it back: a
-- request object that the collector frees while its request is pending
-- cancels it silently, and a local of the main chunk is gone once the chunk
-- has ended.
local held = {}
function check.hold(object)
  held[#held + 1] = object
  return object
end

-- The end of a script that runs its own loop with IPC.Run: the stock
-- interpreter ends with the main chunk, tamoipc-host's loop, which runs after
-- it, is asked to end.
function check.finish()
  if host ~= nil then host.quit(0) end
end

-- Writes a line on standard output: the milliseconds since this file was
-- loaded and the text. Under virtual time the times are exact, and a
-- NAME.expected file beside the script holds the whole output.
local loadedAt = host ~= nil and host.clock() or nil
function check.log(text)
  if host == nil then print(text) return end
  print(string.format("%.0f %s", host.clock() - loadedAt, text))
end

-- A callback that must never run.
function check.never(label)
  return function() fail(label .. " must not be called") end
end

return check
