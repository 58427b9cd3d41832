-- The request benchmark's round trips as a user would write them without
-- the module: cqueues and lua-cjson over the channel's Unix socket, against
-- the same kiv-peer, with the same values, every answer decoded and checked.
--   lua5.3 peer-cqueues.lua ENDPOINT [--quick]
-- Prints "cqueues.KEY value" lines; exits with 1 when an answer went wrong.
local cqueues = require "cqueues"
local socket = require "cqueues.socket"
local here = arg[0]:match("^(.*/)") or "./"
local client = dofile(here .. "peer-client.lua")("cqueues", arg[2] == "--quick")
local work, small = client.work, client.small

local function now() return cqueues.monotime() * 1e6 end  -- microseconds

local function main()
  local sock = socket.connect({ path = arg[1] })
  sock:setmode("b", "bf")
  sock:settimeout(60)
  local function send(frame)
    local ok, err = sock:write(frame)
    if ok then ok, err = sock:flush() end
    if not ok then error("cannot send: " .. tostring(err)) end
  end
  -- The next answer: its id and JSON text.
  local function answer()
    local head, err = sock:read(4)
    if not head then error("no answer: " .. tostring(err or "end of stream")) end
    local body = sock:read((string.unpack("<I4", head)))
    if not body then error("a cut answer") end
    local kind, id, length = string.unpack("<BiI4", body)
    if kind ~= 2 or 9 + length ~= #body then error("a malformed answer frame") end
    return id, body:sub(10)
  end

  local samples, cpu = {}, os.clock()
  for _ = 1, work.sequential do
    local started = now()
    send(client.request("echo", small))
    client.checkSmall(answer())
    samples[#samples + 1] = now() - started
  end
  client.report("cpu_rtt_us", (os.clock() - cpu) * 1e6 / work.sequential)
  client.report("rtt_p50_us", client.percentile(samples, 0.50))
  client.report("rtt_p99_us", client.percentile(samples, 0.99))

  -- work.inFlight requests outstanding; each answer sends one more.
  local start, sent = now(), 0
  cpu = os.clock()
  for _ = 1, work.inFlight do
    sent = sent + 1
    send(client.request("echo", small))
  end
  for _ = 1, work.answers do
    client.checkSmall(answer())
    if sent < work.answers then
      sent = sent + 1
      send(client.request("echo", small))
    end
  end
  client.report("pipelined_per_s", work.answers / ((now() - start) / 1e6))
  client.report("pipelined_cpu_us", (os.clock() - cpu) * 1e6 / work.answers)

  for _, echo in ipairs({ { 1 << 20, work.echoes, "echo_1mib_mb_s" },
                          { 16 << 20, work.echoes, "echo_16mib_mb_s" } }) do
    local size, repeats, key = echo[1], echo[2], echo[3]
    local text = string.rep("a", size)
    samples = {}
    for i = 0, repeats do  -- the first echo is not counted, as in request.lua
      local started = now()
      send(client.request("echo", text))
      local id, json = answer()
      client.checkText(id, json, text)
      if i > 0 then samples[#samples + 1] = now() - started end
    end
    client.report(key, size / client.percentile(samples, 0.5))
  end
  sock:close()
end

local loop = cqueues.new()
loop:wrap(main)
local ok, err = loop:loop()
if not ok then
  io.stderr:write("peer-cqueues: " .. tostring(err) .. "\n")
  os.exit(1)
end
