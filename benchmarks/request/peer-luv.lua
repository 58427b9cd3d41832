-- The request benchmark's round trips as a user would write them without
-- the module: luv (libuv) and lua-cjson over the channel's Unix socket, against
-- the same kiv-peer, with the same values, every answer decoded and checked.
--   lua5.3 peer-luv.lua ENDPOINT [--quick] [sequential]
-- ("sequential": that phase alone, to profile it)
-- Prints "luv.KEY value" lines; exits with 1 when an answer went wrong.
local uv = require "luv"
local here = arg[0]:match("^(.*/)") or "./"
local client = dofile(here .. "peer-client.lua")("luv", arg[2] == "--quick")
local sequentialOnly = arg[#arg] == "sequential"
local work, small = client.work, client.small

local pipe = uv.new_pipe(false)
local function fail(text)
  io.stderr:write("peer-luv: " .. tostring(text) .. "\n")
  os.exit(1)
end
local function now() return uv.hrtime() / 1e3 end  -- microseconds
local function send(frame)
  local ok, err = pipe:write(frame)
  if not ok then fail(err) end
end

local onAnswer  -- the running phase's handler of one answer
local feed = client.splitter(function(id, json) onAnswer(id, json) end)

local function sequential(done)
  local samples, started, cpu = {}, 0, os.clock()
  onAnswer = function(id, json)
    client.checkSmall(id, json)
    samples[#samples + 1] = now() - started
    if #samples == work.sequential then
      client.report("cpu_rtt_us", (os.clock() - cpu) * 1e6 / work.sequential)
      client.report("rtt_p50_us", client.percentile(samples, 0.50))
      client.report("rtt_p99_us", client.percentile(samples, 0.99))
      return done()
    end
    started = now()
    send(client.request("echo", small))
  end
  started = now()
  send(client.request("echo", small))
end

-- work.inFlight requests outstanding; each answer sends one more.
local function pipelined(done)
  local sent, answered, start, cpu = 0, 0, now(), os.clock()
  onAnswer = function(id, json)
    answered = answered + 1
    client.checkSmall(id, json)
    if sent < work.answers then
      sent = sent + 1
      send(client.request("echo", small))
    elseif answered == work.answers then
      client.report("pipelined_per_s", answered / ((now() - start) / 1e6))
      client.report("pipelined_cpu_us", (os.clock() - cpu) * 1e6 / answered)
      return done()
    end
  end
  for _ = 1, work.inFlight do
    sent = sent + 1
    send(client.request("echo", small))
  end
end

-- After one echo that is not counted, as in request.lua.
local function echo(size, repeats, key, done)
  local text = string.rep("a", size)
  local samples, started, warm = {}, 0, false
  onAnswer = function(id, json)
    client.checkText(id, json, text)
    if warm then samples[#samples + 1] = now() - started end
    warm = true
    if #samples == repeats then
      client.report(key, size / client.percentile(samples, 0.5))
      return done()
    end
    started = now()
    send(client.request("echo", text))
  end
  started = now()
  send(client.request("echo", text))
end

local phases = {
  sequential,
  pipelined,
  function(done) echo(1 << 20, work.echoes, "echo_1mib_mb_s", done) end,
  function(done) echo(16 << 20, work.echoes, "echo_16mib_mb_s", done) end,
}
local next = 0
local function runNext()
  next = next + 1
  if phases[next] and not (sequentialOnly and next > 1) then return phases[next](runNext) end
  pipe:read_stop()
  pipe:close()
end

pipe:connect(arg[1], function(err)
  if err then fail(err) end
  pipe:read_start(function(readErr, data)
    if readErr then fail(readErr) end
    if not data then fail("the peer closed the connection") end
    local ok, problem = pcall(feed, data)
    if not ok then fail(problem) end
  end)
  runNext()
end)
uv.run()
