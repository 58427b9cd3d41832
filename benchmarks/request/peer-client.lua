-- What the plain-Lua peer clients of the request benchmark (peer-luv.lua,
-- peer-cqueues.lua) share: the workload of request.lua's round trips, the
-- channel's framing (Frame.h) written with string.pack, a splitter of the
-- received stream into answers, the checks of every answer, and the figures.
--   local client = dofile(HERE .. "peer-client.lua")(PREFIX, QUICK)
local cjson = require "cjson"

return function(prefix, quick)
  local client = {}
  client.work = quick
    and { sequential = 500, inFlight = 100, answers = 5000, echoes = 2 }
    or { sequential = 20000, inFlight = 1000, answers = 200000, echoes = 16 }
  client.small = { n = 1 }  -- {"n":1} on the wire, as request.lua sends
  local app = os.getenv("KIV_DEST_APP") or ""
  local nextId, pending = 0, {}

  -- A request frame for `name` with `value` as its JSON text, its id now
  -- pending:
  --   u32 bodyLength, u8 1, i32 id, u32 appLength, app, u32 payloadLength,
  --   payload = name \0 json \0 (as the module sends it).
  function client.request(name, value)
    nextId = nextId == 0x7fffffff and 1 or nextId + 1
    pending[nextId] = true
    local payload = name .. "\0" .. cjson.encode(value) .. "\0"
    local body = 1 + 4 + 4 + #app + 4 + #payload
    return string.pack("<I4Bis4s4", body, 1, nextId, app, payload)
  end

  -- A splitter of the received bytes into answers: feed(data) calls
  -- onAnswer(id, json) for each whole response frame. A frame that arrives in
  -- pieces is joined once, when it is whole.
  function client.splitter(onAnswer)
    local buffer, position = "", 1  -- unread bytes: buffer from position on
    local waiting, waitingBytes = {}, 0  -- pieces received after buffer
    local function join()
      buffer = buffer:sub(position) .. table.concat(waiting)
      position, waiting, waitingBytes = 1, {}, 0
    end
    return function(data)
      waiting[#waiting + 1] = data
      waitingBytes = waitingBytes + #data
      while true do
        local inBuffer = #buffer - position + 1
        if inBuffer + waitingBytes < 4 then return end
        if inBuffer < 4 then join(); inBuffer = #buffer end
        local frameBytes = 4 + string.unpack("<I4", buffer, position)
        if inBuffer + waitingBytes < frameBytes then return end
        if inBuffer < frameBytes then join() end
        local kind, id, length = string.unpack("<BiI4", buffer, position + 4)
        if kind ~= 2 or 4 + 9 + length ~= frameBytes then error("a malformed answer frame") end
        onAnswer(id, buffer:sub(position + 13, position + 12 + length))
        position = position + frameBytes
      end
    end
  end

  -- Checks an answer: its id must be pending (it is then no longer), and its
  -- decoded value must be what was sent (small, or the text).
  local function take(id)
    if not pending[id] then error("an answer to id " .. id .. ", which is not pending") end
    pending[id] = nil
  end
  function client.checkSmall(id, json)
    take(id)
    local data = cjson.decode(json)
    if type(data) ~= "table" or data.n ~= 1 then error("the echo came back changed") end
  end
  function client.checkText(id, json, text)
    take(id)
    if cjson.decode(json) ~= text then error("the echo came back changed") end
  end

  function client.percentile(samples, fraction)
    table.sort(samples)
    local rank = math.floor(fraction * #samples) + 1
    return samples[math.min(rank, #samples)]
  end

  function client.report(key, value)
    io.write(string.format("%s.%s %.3f\n", prefix, key, value))
    io.flush()
  end

  return client
end
