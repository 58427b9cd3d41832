-- Whether a large string made again after the first one was collected takes
-- the freed memory's pages or faults fresh ones in: tamoipc-host keeps freed
-- large blocks in the process unless the environment tunes the allocator.
-- Prints one line; the caller compares it.
local stringBytes = 8 << 20
local pageBytes = 4096

-- The process's minor page faults so far, from Linux's /proc.
local function minorFaults()
  local file = assert(io.open("/proc/self/stat"))
  local stat = file:read("a")
  file:close()
  -- The fields after the command name (which may hold spaces): state, ppid,
  -- pgrp, session, tty, tpgid, flags, minflt.
  local minflt = stat:match("%) %S+ %S+ %S+ %S+ %S+ %S+ %S+ (%d+)")
  return assert(tonumber(minflt))
end

-- string.rep builds in a buffer of the string's size, then copies it into
-- the string: two blocks of 8 MiB, both garbage after the collection.
local function makeAndDrop()
  local text = string.rep("x", stringBytes)
  assert(#text == stringBytes)
  text = nil  -- luacheck: ignore 311 (a dead register would keep it for the collection)
  collectgarbage()
  collectgarbage()
end

makeAndDrop()  -- the first blocks come from fresh pages in any case
local before = minorFaults()
makeAndDrop()
local faults = minorFaults() - before
-- Fresh blocks fault in every page of both (4,096 pages); reused ones none
-- but a few for Lua's own small allocations.
if faults < stringBytes // pageBytes // 4 then
  print("the second string reused the freed pages")
else
  print("the second string faulted in fresh pages")
end
host.quit(0)
