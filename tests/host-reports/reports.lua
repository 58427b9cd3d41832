-- A failing OnResponse, whose report (the error, the request, a traceback of
-- more than 300 characters) is several lines, and a missing OnResponse, whose
-- report is two texts without a newline; then the host quits with 0.
require "TamoIPC"
local function check_that_the_price_has_a_currency(answer)
  error("the price has no currency: " .. tostring(answer.amount) .. " (expected a currency beside the amount)")
end
local function read_the_answer_of_the_price_request(self)
  local answer = self:GetData()
  check_that_the_price_has_a_currency(answer)
  return answer
end
local function show_the_price(self)
  local answer = read_the_answer_of_the_price_request(self)
  print("price: " .. answer.amount)
end

requests = {}  -- keeps the objects reachable until their answers
local function send(name, onResponse)
  local request = IPC.CreateObject()
  request.OnResponse = onResponse
  request:Request(name)
  requests[name] = request
end
send("price", show_the_price)
send("status", nil)
send("bye", function() print("bye: answered") host.quit(0) end)
