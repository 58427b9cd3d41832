-- Prints the request benchmark's table from the "key value" lines of its parts:
--   tamoipc-host table.lua FIGURES
-- A figure measured in rounds (the Lua round trips and the plain-Lua clients)
-- has one value per round, in the order of the rounds; it stands for the
-- median of them.
local figures = {}
for line in io.lines(arg[1]) do
  local key, value = line:match("^(%S+) (%S+)$")
  if key then
    figures[key] = figures[key] or {}
    table.insert(figures[key], tonumber(value))
  end
end
local function median(values)
  local sorted = { table.unpack(values) }
  table.sort(sorted)
  local n = #sorted
  if n == 0 then return nil end
  return n % 2 == 1 and sorted[(n + 1) // 2] or (sorted[n // 2] + sorted[n // 2 + 1]) / 2
end
local function get(key) return figures[key] and median(figures[key]) end
-- Each round's ratio of our figure to a client's: {median, lowest, highest}.
local function roundRatios(ours, theirs)
  local a, b = figures[ours], figures[theirs]
  if not a or not b or #a ~= #b then return nil end
  local ratios = {}
  for i = 1, #a do
    if b[i] == 0 then return nil end
    ratios[i] = a[i] / b[i]
  end
  return { median(ratios), math.min(table.unpack(ratios)), math.max(table.unpack(ratios)), n = #ratios }
end
local function sum(a, b) return (a and b) and a + b or nil end
local function difference(a, b) return (a and b) and a - b or nil end

local function count(n) return n and string.format("%dk", math.floor(n / 1000 + 0.5)) or "?" end
local many, few = count(get("pending_many_n")), count(get("pending_few_n"))
local dropped = get("dropped_many_n") and string.format("%d", get("dropped_many_n")) or "?"
local slowRequests = sum(get("slow_host_in_host_answers_mib"), get("slow_host_in_host_timeouts"))
local slowAnswers = slowRequests and string.format("%d", math.floor(slowRequests + 0.5)) or "?"
-- Under wine the module's share over the channel has a goal of its own.
local windows = package.config:sub(1, 1) == "\\"

-- measure, TamoIPC, baseline, goal: "max R" (ratio at most R), "min R" (at
-- least R), "below V" / "upto V" (the figure itself under / at most V), or nil
local rows = {
  { "round trip, sequential, p50 (us)", get("lua.rtt_p50_us"),
    sum(get("raw.rtt_p50_us"), get("handoff_p50_us")), "max 1.25" },
  { "round trip, sequential, p99 (us)", get("lua.rtt_p99_us"),
    sum(get("raw.rtt_p99_us"), get("handoff_p99_us")), "max 1.75" },
  { "  channel interface alone, p50 (us)", get("channel.rtt_p50_us"),
    sum(get("raw.rtt_p50_us"), get("handoff_p50_us")) },
  -- The same peer and payload as ours, with the thread hop that the module's
  -- design adds: what is left over it is the module's own work.
  { "  the channel plus a thread hand-off, p50 (us)", get("lua.rtt_p50_us"),
    sum(get("channel.rtt_p50_us"), get("handoff_p50_us")) },
  { "  module's share over the channel, p50 (us)",
    difference(get("lua.rtt_p50_us"), get("channel.rtt_p50_us")), get("channel.rtt_p50_us"),
    windows and "max 0.25" or nil },
  { "  message loop hand-off, p50 (us), vs a thread's", get("loop_handoff_p50_us"), get("handoff_p50_us") },
  { "  the same, CPU per hand-off, both threads (us)", get("loop_handoff_cpu_us") },
  { "answers/s, 1,000 in flight", get("lua.pipelined_per_s"), get("raw.pipelined_per_s"), "min 1" },
  { "  channel interface alone, answers/s", get("channel.pipelined_per_s"), get("raw.pipelined_per_s") },
  -- The large echoes: the raw and the channel's run in every round beside the
  -- Lua ones; the ratio is the median of the rounds' ratios.
  { "1 MiB string echo (MB/s)", get("lua.echo_1mib_mb_s"), get("raw.echo_1mib_mb_s"), "min 0.35",
    perRound = true, rounds = roundRatios("lua.echo_1mib_mb_s", "raw.echo_1mib_mb_s") },
  { "  channel interface alone (MB/s)", get("channel.echo_1mib_mb_s"), get("raw.echo_1mib_mb_s"), "min 0.7",
    perRound = true, rounds = roundRatios("channel.echo_1mib_mb_s", "raw.echo_1mib_mb_s") },
  { "16 MiB string echo (MB/s)", get("lua.echo_16mib_mb_s"), get("raw.echo_16mib_mb_s"), "min 0.5",
    perRound = true, rounds = roundRatios("lua.echo_16mib_mb_s", "raw.echo_16mib_mb_s") },
  { "  channel interface alone (MB/s)", get("channel.echo_16mib_mb_s"), get("raw.echo_16mib_mb_s"), "min 0.7",
    perRound = true, rounds = roundRatios("channel.echo_16mib_mb_s", "raw.echo_16mib_mb_s") },
  { "bytes per pending request, " .. many .. " pending", get("pending_many_bytes"), nil, "below 1024" },
  { "issue, us per request, " .. many .. " vs " .. few, get("pending_many_issue_us"),
    get("pending_few_issue_us"), "max 1.5" },
  { "OnTimeout, host CPU us per request, " .. many .. " vs " .. few, get("pending_many_timeout_us"),
    get("pending_few_timeout_us"), "max 1.5" },
  { "a small value's share of Request (us) vs cjson.encode", get("share.small_request_us"),
    get("share.small_cjson_encode_us"), "max 1" },
  { "  the same, 100 records (us)", get("share.records_request_us"),
    get("share.records_cjson_encode_us"), "max 1" },
  { "  the same, 100 records, vs dkjson.encode", get("share.records_request_us"),
    get("share.records_dkjson_encode_us"), "max 0.1" },
  { "GetData of the small value (us) vs cjson.decode", get("share.small_getdata_us"),
    get("share.small_cjson_decode_us"), "max 1" },
  { "  the same, 100 records (us)", get("share.records_getdata_us"),
    get("share.records_cjson_decode_us"), "max 1" },
  { "  the same, 100 records, vs dkjson.decode", get("share.records_getdata_us"),
    get("share.records_dkjson_decode_us"), "max 0.1" },
  { "peak MiB, " .. dropped .. " dropped 1 MiB answers vs 100",
    get("dropped_many_peak_mib"), get("dropped_100_peak_mib"), "max 1.2" },
  { "  the same, vs 64 MiB + 16 answers", get("dropped_many_peak_mib"), 80, "max 1" },
  { "  the same, generational collection (5.4), vs 100",
    get("dropped_many_gen_peak_mib"), get("dropped_100_gen_peak_mib"), "max 1.2" },
  { "  the same, generational, vs 64 MiB + 16 answers", get("dropped_many_gen_peak_mib"), 80, "max 1" },
  -- The slow host: the peak beside the answers' total, which an unbounded
  -- peer or host would hold.
  { "peak MiB, " .. slowAnswers .. " x 1 MiB answers, host 2 ms each, --peer",
    get("slow_host_in_host_peak_mib"), get("slow_host_in_host_answers_mib"), "max 0.1" },
  { "  the same over the socket, kiv-peer's peak MiB",
    get("slow_host_socket_peer_peak_mib"), get("slow_host_socket_answers_mib"), "max 0.1" },
  { "  the same, the host's peak MiB", get("slow_host_socket_peak_mib"),
    get("slow_host_socket_answers_mib"), "max 0.1" },
  { "  requests timed out, --peer", get("slow_host_in_host_timeouts"), nil, "upto 0" },
  { "  requests timed out, over the socket", get("slow_host_socket_timeouts"), nil, "upto 0" },
  { "unload with 1,000 pending (ms)", get("unload_1000_pending_ms"), nil, "below 50" },
  { "window timers of the module, " .. count(get("timers_pending_n")) .. " pending",
    get("timers_with_pending"), nil, "upto 1" },
}

-- Beside the plain-Lua clients (luv or cqueues, with lua-cjson), round by
-- round: the ratio is the median of the rounds' ratios, its range follows the
-- goal. Only luv's rows have goals.
for _, client in ipairs({ { "luv", "luv+cjson", true }, { "cqueues", "cqueues+cjson", false } }) do
  local prefix, name, goals = client[1], client[2], client[3]
  local function goal(text) return goals and text or nil end
  local function row(title, key, theirs, goalText)
    rows[#rows + 1] = { title, get("lua." .. key), get(prefix .. "." .. (theirs or key)), goalText,
      perRound = true, rounds = roundRatios("lua." .. key, prefix .. "." .. (theirs or key)) }
  end
  -- The same round trip with the host and event threads on one CPU.
  local pinnedCpu = get("pinned_cpu")
  local pinned = "  the same, under taskset -c " .. (pinnedCpu and string.format("%d", pinnedCpu) or "N")
  local function pinnedRow(title, key)
    if not goals then return end
    rows[#rows + 1] = { title, get("pinned." .. key), get(prefix .. "." .. key), nil,
      perRound = true, rounds = roundRatios("pinned." .. key, prefix .. "." .. key) }
  end
  row("round trip p50 (us) vs " .. name, "rtt_p50_us", nil, goal("max 1.1"))
  pinnedRow(pinned .. ", p50 (us)", "rtt_p50_us")
  row("  p99 (us)", "rtt_p99_us")
  row("  client CPU per round trip, all threads (us)", "cpu_rtt_us", nil, goal("max 1.0"))
  pinnedRow(pinned .. ", CPU (us)", "cpu_rtt_us")
  row("answers/s, 1,000 in flight, vs " .. name, "pipelined_per_s", nil, goal("min 2"))
  row("  client CPU per answer (us)", "pipelined_cpu_us")
  row("1 MiB string echo (MB/s) vs " .. name, "echo_1mib_mb_s", nil, goal("min 2.5"))
  row("16 MiB string echo (MB/s) vs " .. name, "echo_16mib_mb_s", nil, goal("min 2.5"))
end

local function number(v)
  if v == nil then return "n/a" end
  if math.abs(v) >= 1000 then return string.format("%.0f", v) end
  return string.format("%.1f", v)
end

local format = "%-52s %12s %12s %8s  %s\n"
io.write(string.format(format, "measure", "TamoIPC", "baseline", "ratio", "goal"))
for _, row in ipairs(rows) do
  local name, value, base, goal = row[1], row[2], row[3], row[4]
  local ratio = (value and base and base ~= 0) and value / base or nil
  if row.perRound then ratio = row.rounds and row.rounds[1] end
  local goalText = ""
  if goal then
    local kind, limit = goal:match("^(%a+) (%S+)$")
    limit = tonumber(limit)
    local met
    if kind == "max" then
      goalText, met = string.format("ratio <= %g", limit), ratio and ratio <= limit
    elseif kind == "min" then
      goalText, met = string.format("ratio >= %g", limit), ratio and ratio >= limit
    elseif kind == "upto" then
      goalText, met = string.format("<= %g", limit), value and value <= limit
    else
      goalText, met = string.format("< %g", limit), value and value < limit
    end
    if met == nil then
      goalText = goalText .. "  (not measured)"
    else
      goalText = goalText .. (met and "  met" or "  MISSED")
    end
  end
  if row.rounds then
    goalText = string.format("%-22s %d rounds: %.2fx to %.2fx", goalText, row.rounds.n, row.rounds[2], row.rounds[3])
  end
  io.write(string.format(format, name, number(value), number(base),
    ratio and string.format("%.2fx", ratio) or "", goalText))
end
if not windows and not get("pinned_cpu") then
  io.write("(the rows under taskset are measured without --quick, where taskset works)\n")
end
if windows then
  io.write("(the rows beside luv and cqueues are not measured under wine: neither is there)\n")
end
host.quit(0)
