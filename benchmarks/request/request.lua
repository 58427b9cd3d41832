-- The Lua part of the request benchmark, run by tamoipc-host against kiv-peer
-- with peer-handler.lua:  tamoipc-host request.lua PART [--quick]
-- PART: "round-trips" (or "sequential", "pipelined" or "echoes" alone, to profile it), "value-share",
-- "slow-host-in-host" (run with --peer) / "slow-host-socket", or
-- "pending-many" / "pending-few" or "dropped-many" / "dropped-few" (and their
-- "-generational" forms, for Lua 5.4) (each in a host of its
-- own, so that each starts on a fresh heap and its memory figure counts only
-- its own requests). Prints "key value" lines, one per figure; ends with exit
-- code 0, or 1 when a request went wrong.
require "TamoIPC"

local part, quick = arg[1], arg[2] == "--quick"
local work = quick
  and { sequential = 500, inFlight = 100, answers = 5000, echoes = 2, fewPending = 1000, manyPending = 10000 }
  or { sequential = 20000, inFlight = 1000, answers = 200000, echoes = 16, fewPending = 10000, manyPending = 100000 }
-- The objects whose answers a phase awaits, by phase: a global, since their
-- callbacks are held by the objects alone, and an object the collector frees
-- has its request cancelled.
awaited = {}
local small = { n = 1 }  -- {"n":1} on the wire, as in the channel's own round trip

local function report(key, value)
  io.write(string.format("%s %.3f\n", key, value))
  io.flush()
end

local function fail(text)
  io.stderr:write("request benchmark: " .. text .. "\n")
  host.quit(1)
end

local function timedOut() fail("a request timed out") end

local function percentile(samples, fraction)
  table.sort(samples)
  local rank = math.floor(fraction * #samples) + 1
  return samples[math.min(rank, #samples)]
end

-- The process's resident bytes, from Linux's /proc; nil on Windows (under
-- wine the file reads, but its figures stay put while 100k requests are
-- made, which the table would show as 0 bytes a request).
local function residentBytes()
  if package.config:sub(1, 1) == "\\" then return nil end
  local file = io.open("/proc/self/statm")
  if not file then return nil end
  local _, resident = file:read("n", "n")
  file:close()
  return resident and resident * 4096
end

-- n requests that the peer never answers: the time to issue them, the memory
-- they hold, and the host's CPU time per OnTimeout when their limit passes.
local function pending(n, key, done)
  collectgarbage()
  collectgarbage()
  local before = residentBytes()
  local held = {}
  awaited[key] = held
  local count, cpuAtFirst = 0, nil
  local function onTimeout()
    count = count + 1
    if count == 1 then cpuAtFirst = os.clock() end
    if count == n then
      report(key .. "_timeout_us", (os.clock() - cpuAtFirst) * 1e6 / (n - 1))
      awaited[key] = nil
      collectgarbage()
      done()
    end
  end
  local function answered() fail("a request that the peer holds was answered") end
  local start = host.clock()
  for i = 1, n do
    local request = IPC.CreateObject()
    request.OnResponse = answered
    request.OnTimeout = onTimeout
    if not request:Request("hold", i) then return fail("a request was not sent") end
    held[i] = request
  end
  report(key .. "_issue_us", (host.clock() - start) * 1000 / n)
  report(key .. "_n", n)
  collectgarbage()
  collectgarbage()
  local after = residentBytes()
  if before and after then report(key .. "_bytes", (after - before) / n) end
end

-- The process's peak resident bytes, from Linux's /proc; nil elsewhere.
local function peakResidentBytes()
  if package.config:sub(1, 1) == "\\" then return nil end
  local file = io.open("/proc/self/status")
  if not file then return nil end
  local peak
  for line in file:lines() do
    local kib = line:match("^VmHWM:%s*(%d+) kB")
    if kib then peak = tonumber(kib) * 1024 end
  end
  file:close()
  return peak
end

-- n request objects in a row, each answered with 1 MiB and then dropped by the
-- script without reading it: the host's peak memory, which stays within a few
-- answers when the collector learns of the answers the objects hold.
local answerBytes = 1 << 20
local function dropped(n, key, done)
  local live = {}
  awaited[key] = live
  local count = 0
  local function nextObject()
    local request = IPC.CreateObject()
    request.OnTimeout = timedOut
    request.OnResponse = function()
      live.request = nil  -- dropped, with its answer
      count = count + 1
      if count == n then
        local peak = peakResidentBytes()
        report(key .. "_n", n)
        if peak then report(key .. "_peak_mib", peak / (1 << 20)) end
        return done()
      end
      nextObject()
    end
    live.request = request
    if not request:Request("fill", answerBytes) then fail("a request was not sent") end
  end
  nextObject()
end

-- Runs `phase` in generational mode where the Lua has it, else ends at once.
local function generational(done, phase)
  if _VERSION == "Lua 5.3" then return done() end
  collectgarbage("generational")
  phase()
end

-- 1,000 requests in flight, each answered with 1 MiB of its own, and a host whose every
-- OnResponse takes 2 ms (of CPU time, so in virtual time too): the peer's
-- answers wait for the host, and both sides should hold only a bounded part
-- of them. Reports the host's peak memory, the answers' total and the
-- requests that timed out.
local function slowHost(key, done)
  local n = quick and 200 or 1000
  local held = {}
  awaited[key] = held
  local answered, timedOutCount = 0, 0
  local function settled()
    if answered + timedOutCount < n then return end
    awaited[key] = nil
    local peak = peakResidentBytes()
    if peak then report(key .. "_peak_mib", peak / (1 << 20)) end
    report(key .. "_answers_mib", answered * answerBytes / (1 << 20))
    report(key .. "_timeouts", timedOutCount)
    done()
  end
  for i = 1, n do
    local request = IPC.CreateObject()
    -- Each object goes, with its answer, once it has had it.
    request.OnResponse = function()
      local untilCpu = os.clock() + 0.002
      while os.clock() < untilCpu do end
      held[i] = nil
      answered = answered + 1
      settled()
    end
    request.OnTimeout = function()
      held[i] = nil
      timedOutCount = timedOutCount + 1
      settled()
    end
    if not request:Request("fresh", answerBytes) then return fail("a request was not sent") end
    held[i] = request
  end
end

local function sequential(done)
  local request = IPC.CreateObject()
  awaited.sequential = request
  local samples, started, cpu = {}, 0, os.clock()
  request.OnTimeout = timedOut
  request.OnResponse = function(self)
    local data = self:GetData()
    samples[#samples + 1] = (host.clock() - started) * 1000
    if type(data) ~= "table" or data.n ~= 1 then return fail("the echo came back changed") end
    if #samples == work.sequential then
      -- os.clock(): the CPU time of all the host's threads, on Linux
      report("lua.cpu_rtt_us", (os.clock() - cpu) * 1e6 / work.sequential)
      report("lua.rtt_p50_us", percentile(samples, 0.50))
      report("lua.rtt_p99_us", percentile(samples, 0.99))
      return done()
    end
    started = host.clock()
    self:Request("echo", small)
  end
  started = host.clock()
  request:Request("echo", small)
end

-- work.inFlight requests outstanding; each answer re-requests from OnResponse.
local function pipelined(done)
  local objects = {}
  awaited.pipelined = objects
  local sent, answered, start, cpu = 0, 0, 0, 0
  local function onResponse(self)
    answered = answered + 1
    local data = self:GetData()
    if type(data) ~= "table" or data.n ~= 1 then return fail("the echo came back changed") end
    if sent < work.answers then
      sent = sent + 1
      self:Request("echo", small)
    elseif answered == work.answers then
      report("lua.pipelined_per_s", answered / ((host.clock() - start) / 1000))
      report("lua.pipelined_cpu_us", (os.clock() - cpu) * 1e6 / answered)
      awaited.pipelined = nil
      return done()
    end
  end
  start, cpu = host.clock(), os.clock()
  for i = 1, work.inFlight do
    local request = IPC.CreateObject()
    request.OnResponse = onResponse
    request.OnTimeout = timedOut
    objects[i] = request
    sent = sent + 1
    request:Request("echo", small)
  end
end

-- `repeats` echoes of a string of `size` bytes after one more that is not
-- counted: the first makes each side's buffers and faults their pages in.
local function echo(size, repeats, key, done)
  local text = string.rep("a", size)
  local request = IPC.CreateObject()
  awaited[key] = request
  local samples, started, warm = {}, 0, false
  request.OnTimeout = timedOut
  request.OnResponse = function(self)
    local data = self:GetData()
    if warm then samples[#samples + 1] = host.clock() - started end
    warm = true
    if data ~= text then return fail("the echo came back changed") end
    if #samples == repeats then
      report(key, size / (percentile(samples, 0.5) * 1000))
      return done()
    end
    started = host.clock()
    self:Request("echo", text)
  end
  started = host.clock()
  request:Request("echo", text)
end

-- What a value adds to a Request, and what GetData costs, each beside
-- lua-cjson (and dkjson) in the same loop, in microseconds per call; the
-- request "hold" is never answered, and each Request replaces the object's
-- previous one.
local function valueShare(done)
  local ok, cjson = pcall(require, "cjson")
  local okDk, dkjson = pcall(require, "dkjson")
  if not ok or not okDk then return done() end  -- no lua-cjson here (under wine)
  local sixFields = { cmd = "status", id = 4711, load = 0.5, verbose = true, name = "probe", tags = { "a", "b" } }
  local records = {}
  for i = 1, 100 do
    records[i] = { id = i, name = "item-" .. i, price = i * 1.25, active = i % 2 == 0 }
  end
  local held = IPC.CreateObject()
  awaited.share = held
  held.OnResponse = function() fail("a request that the peer holds was answered") end
  local sends = 0
  local function send(value)
    if not held:Request("hold", value) then fail("a request was not sent") end
    sends = sends + 1
  end
  -- Microseconds per call of f(input) in one round of about 10 ms (20 ms in
  -- full).
  local function round(f, input)
    local n, start, roundMs = 0, host.clock(), quick and 10 or 20
    repeat
      for _ = 1, 10 do f(input) end
      n = n + 10
    until host.clock() - start >= roundMs
    return (host.clock() - start) * 1000 / n
  end
  -- The best of a few rounds of each function, the rounds of all of them
  -- taken in turn, so that a slow spell of the machine falls on all alike.
  local function costs(functions, input)
    local best = {}
    for _ = 1, quick and 2 or 9 do
      for i, f in ipairs(functions) do best[i] = math.min(best[i] or math.huge, round(f, input)) end
    end
    return table.unpack(best)
  end
  local function cost(f, input) return (costs({ f }, input)) end
  local function bare() send(nil) end
  for _, payload in ipairs({ { "small", sixFields }, { "records", records } }) do
    local key, value = payload[1], payload[2]
    local withValue, without, encode = costs({ send, bare, cjson.encode }, value)
    report("share." .. key .. "_request_us", withValue - without)
    report("share." .. key .. "_cjson_encode_us", encode)
    report("share." .. key .. "_dkjson_encode_us", cost(dkjson.encode, value))
  end
  held:Abort()  -- its last request would time out while GetData is timed
  -- GetData on the answers of both, beside decoding the same texts; one after
  -- the other, so that no answer waits while another is timed.
  local payloads = { { "small", sixFields }, { "records", records } }
  local answer = IPC.CreateObject()
  awaited.getData = answer
  local next = 0
  answer.OnTimeout = timedOut
  answer.OnResponse = function(self)
    local key = payloads[next][1]
    local text = cjson.encode(self:GetData())
    local getData, decode = costs({ function() return self:GetData() end, function() return cjson.decode(text) end })
    report("share." .. key .. "_getdata_us", getData)
    report("share." .. key .. "_cjson_decode_us", decode)
    report("share." .. key .. "_dkjson_decode_us", cost(dkjson.decode, text))
    if next == #payloads then return done() end
    next = next + 1
    self:Request("echo", payloads[next][2])
  end
  next = 1
  answer:Request("echo", payloads[1][2])
end

local parts = {
  ["pending-many"] = { function(done) pending(work.manyPending, "pending_many", done) end },
  ["pending-few"] = { function(done) pending(work.fewPending, "pending_few", done) end },
  ["value-share"] = { valueShare },
  ["dropped-few"] = { function(done) dropped(100, "dropped_100", done) end },
  ["dropped-many"] = { function(done) dropped(quick and 400 or 1500, "dropped_many", done) end },
  -- the same under Lua 5.4's generational collection (nothing on 5.3, which has none)
  ["dropped-few-generational"] = { function(done) generational(done, function()
    dropped(100, "dropped_100_gen", done)
  end) end },
  ["dropped-many-generational"] = { function(done) generational(done, function()
    dropped(quick and 400 or 1500, "dropped_many_gen", done)
  end) end },
  -- with the handler in the host (--peer), and against kiv-peer over the socket
  ["slow-host-in-host"] = { function(done) slowHost("slow_host_in_host", done) end },
  ["slow-host-socket"] = { function(done) slowHost("slow_host_socket", done) end },
  -- one measure alone, for a profiler
  ["sequential"] = { sequential },
  ["pipelined"] = { pipelined },
  ["echoes"] = {
    function(done) echo(1 << 20, work.echoes, "lua.echo_1mib_mb_s", done) end,
    function(done) echo(16 << 20, work.echoes, "lua.echo_16mib_mb_s", done) end,
  },
  ["round-trips"] = {
    sequential,
    pipelined,
    function(done) echo(1 << 20, work.echoes, "lua.echo_1mib_mb_s", done) end,
    function(done) echo(16 << 20, work.echoes, "lua.echo_16mib_mb_s", done) end,
  },
}
local phases = parts[part]
if not phases then error("unknown part " .. tostring(part)) end
local next = 0
local function runNext()
  next = next + 1
  if phases[next] then
    -- From the message loop, so that no phase runs inside another's callback.
    host.after(0, function() phases[next](runNext) end)
  else
    host.quit(0)
  end
end
runNext()
