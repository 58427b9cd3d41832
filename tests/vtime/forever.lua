-- A script that runs forever, a host.after re-arming itself every 250 ms, is
-- ended by --virtual-limit with exit code 3.
-- host-options: --virtual-limit 10000
local ticks = 0
local function again()
  ticks = ticks + 1
  if ticks % 10 == 0 then print(string.format("%.0f tick %d", host.clock(), ticks)) end
  host.after(250, again)
end
host.after(250, again)
