-- What a value becomes on the wire, row by row as the README's table gives it:
-- the JSON text the peer receives, what GetData gives when the peer echoes
-- that text back, what the handler's req.value is, and what GetData gives of
-- the same value as the handler's result ({ value = V }).
local check = require "check"
require "TamoIPC"

local function hex(bytes)
  return (bytes:gsub(".", function(c) return string.format("%02x", c:byte()) end))
end

local nan, inf = 0 / 0, math.huge
local rows = {
  -- value sent, JSON text (nil: the name travels alone), GetData of the echo
  { "nil", nil, nil, nil },
  { "true", true, "true", true },
  { "42", 42, "42", 42 },
  { "-2147483648", -2147483648, "-2147483648", -2147483648 },
  { "1 << 40", 1 << 40, "1099511627776.0", 1099511627776.0 },
  { "1735000000000", 1735000000000, "1735000000000.0", 1735000000000.0 },
  { "math.maxinteger", math.maxinteger, "9.2233720368547758e+18", 9.2233720368547758e+18 },
  { "2.5", 2.5, "2.5", 2.5 },
  { "5.0", 5.0, "5", 5 },
  { "2.0000004", 2.0000004, "2", 2 },
  { "0.1", 0.1, "0.10000000000000001", 0.1 },
  { "3e9", 3e9, "3000000000.0", 3e9 },
  { "0/0", nan, nil, nil },
  { "{ 1, 0/0, -math.huge }", { 1, nan, -inf }, "[ 1, null, null ]", { 1 } },
  { "'text'", "text", '"text"', "text" },
  { "'a/b \"q\" \\t'", 'a/b "q" \t', '"a\\/b \\"q\\" \\t"', 'a/b "q" \t' },
  { "'\\1 é'", "\1 é", '"\\u0001 é"', "\1 é" },
  { "'a\\0b'", "a\0b", '"a"', "a" },
  { "{}", {}, "{ }", nil },
  { "{ 10, 20, 30 }", { 10, 20, 30 }, "[ 10, 20, 30 ]", { 10, 20, 30 } },
  { "{ b = { true }, a = 1 }", { b = { true }, a = 1 }, '{ "a": 1, "b": [ true ] }', { a = 1, b = { true } } },
  { "{ 'x', 'y', n = 1 }", { "x", "y", n = 1 }, '{ "n": 1, "0": "x", "1": "y" }', { n = 1, ["0"] = "x", ["1"] = "y" } },
  { "{ [3] = 'c' }", { [3] = "c" }, '[ null, null, "c" ]', { [3] = "c" } },
  { "{ [0] = 0, [-1] = 1, [1.5] = 2 }", { [0] = 0, [-1] = 1, [1.5] = 2 }, "{ }", nil },
  { "{ ['a\\0b'] = 1 }", { ["a\0b"] = 1 }, '{ "a": 1 }', { a = 1 } },
  { "{ x = {}, y = 1 }", { x = {}, y = 1 }, '{ "x": { }, "y": 1 }', { y = 1 } },
}
local refusals = {
  { "function", function() end, "bad argument #2 to 'Request' (value or table expected, got function)" },
  { "{ [1 << 31] = 1 }", { [1 << 31] = 1 }, "bad argument #2 to 'Request' (table index 2147483648 too large)" },
  { "{ [(1 << 32) + 1] = 1 }", { [(1 << 32) + 1] = 1 },
    "bad argument #2 to 'Request' (table index 4294967297 too large)" },
}
-- Answer texts as a peer may write them, and what GetData gives for each.
local answers = {
  { "1700000000000", 1700000000000.0 },
  { "[ 2147483647, -2147483648, 2147483648, -9999999999 ]", { 2147483647, -2147483648, 2147483648.0, -9999999999.0 } },
  { "18446744073709551615", 18446744073709551615.0 },
  { "1.0", 1.0 },
  { "1e2", 100.0 },
  { "[]", nil },
  { "{}", nil },
  { "null", nil },
  { "[ 1, null, 3 ]", { 1, nil, 3 } },
  { '{ "a": null, "b": {}, "c": [] }', {} },
  { '{ "1": "x", "a": [ 1 ] }', { ["1"] = "x", a = { 1 } } },
  { '{ "a": 1, "a": 2 }', { a = 2 } },
  { '"\\u00e9 \\/"', "\195\169 /" },
  { '"a\\u0000b"', "a" },
  { "[ 1 ] trailing text", { 1 } },
  { "[ 1, ]", { 1 } },
  { "/* note */ [ NaN ]", { 0 / 0 } },
  { "not JSON", nil },
  { string.rep("[ ", 512) .. "1" .. string.rep(" ]", 512), nil },  -- its table is set below
  { string.rep("[", 513) .. "1" .. string.rep("]", 513), nil },
  { "'single'", "single" },
  { "[ True, FALSE, nULL ]", { true, false } },
  { "[ 012, 1., -.123, 0.3e ]", { 12, 1.0, -0.123, 0.3 } },
  { '"a\tb\nc"', "a\tb\nc" },  -- a raw tab and newline in the string
  { "100000000000000000000", 1.8446744073709552e+19 },
  { "-100000000000000000000", -9.2233720368547758e+18 },
  { "\239\187\191[ 1 ]", nil },
  { "\255\254[\0001\000]\000", nil },
  { '"\\ud800"', "\239\191\189" },
  { '"\255"', "\255" },
}
do
  -- 512 levels of arrays read as 512 levels of tables.
  local nested = 1
  for _ = 1, 512 do nested = { nested } end
  for _, answer in ipairs(answers) do
    if answer[1]:sub(1, 4) == "[ [ " then answer[2] = nested end
  end
end
check.plan(4 * #rows + #answers)

for _, row in ipairs(rows) do
  local label, value, json, back = row[1], row[2], row[3], row[4]
  local inspect = IPC.CreateObject()
  inspect.OnResponse = function(self)
    local expected = hex("inspect\0" .. (json and json .. "\0" or ""))
    check.eq(self:GetData().payload, expected, "payload of " .. label)
    check.done()
  end
  check.eq(inspect:Request("inspect", value), true, "send " .. label)
  local echo = IPC.CreateObject()
  echo.OnResponse = function(self)
    check.eq(self:GetData(), back, "echo of " .. label)
    check.done()
  end
  check.eq(echo:Request("echo", value), true, "echo " .. label)
  -- The handler shows req.value with check.show.
  local shown = IPC.CreateObject()
  shown.OnResponse = function(self)
    check.eq(self:GetData(), check.show(back), "req.value of " .. label)
    check.done()
  end
  check.eq(shown:Request("show", value), true, "show " .. label)
  -- The handler answers { value = <label's value> }.
  local answered = IPC.CreateObject()
  answered.OnResponse = function(self)
    check.eq(self:GetData(), back, "the handler's value " .. label)
    check.done()
  end
  check.eq(answered:Request("value_of", label), true, "value_of " .. label)
  check.hold(inspect)
  check.hold(echo)
  check.hold(shown)
  check.hold(answered)
end

for _, answer in ipairs(answers) do
  local text, back = answer[1], answer[2]
  local o = IPC.CreateObject()
  o.OnResponse = function(self)
    local data = self:GetData()
    if type(back) == "table" and back[1] ~= back[1] then  -- NaN is not equal to itself
      check.eq(#data == 1 and data[1] ~= data[1] and math.type(data[1]), "float", "answer " .. text)
    else
      check.eq(data, back, "answer " .. (#text > 40 and text:sub(1, 20) .. "..." or text))
    end
    check.done()
  end
  local label = #text > 40 and text:sub(1, 20) .. "... (" .. #text .. " bytes)" or text
  check.eq(o:Request("bytes", hex(text)), true, "send answer " .. label)
  check.hold(o)
end

local refused = IPC.CreateObject()
refused.OnResponse = check.never("a refused request's OnResponse")
for _, row in ipairs(refusals) do
  local message = check.raises(function() return refused:Request("echo", row[2]) end)
  message = message:gsub("^[^:]*:%d+: ", "", 1)  -- the caller's position
  check.eq(message, row[3], "refusal of " .. row[1])
end
