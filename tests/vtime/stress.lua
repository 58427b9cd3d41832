-- 100 answers fall due together, three rounds over, while every OnResponse
-- sends its request again and a host.after falls due with them: the clock
-- stands still while answers wait, so every answer of a round comes at that
-- round's instant and none times out.
-- runs: 3
require "TamoIPC"
local count, rounds = 100, 3
local byRound = {}
local wrongTime = 0
objects = {}
for i = 1, count do
  local request = IPC.CreateObject()
  local round = 1
  request.OnResponse = function(self)
    if host.clock() ~= 1000 * round then wrongTime = wrongTime + 1 end
    byRound[round] = (byRound[round] or 0) + 1
    round = round + 1
    if round <= rounds then self:Request("delay", { 1000, "r" }) end
  end
  request.OnTimeout = function() print("timed out: " .. i) end
  request:Request("delay", { 1000, "r" })
  objects[i] = request
end
for round = 1, rounds do
  host.after(1000 * round, function()
    print(string.format("%.0f host.after of round %d; answers so far: %d", host.clock(), round,
      byRound[round] or 0))
  end)
end
host.after(4000 + 5000, function()
  print(string.format("%.0f answers by round: %d %d %d; at the wrong time: %d", host.clock(),
    byRound[1] or 0, byRound[2] or 0, byRound[3] or 0, wrongTime))
  host.quit(0)
end)
