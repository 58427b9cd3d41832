-- The host's own functions: host.after order, an error in an after function
-- (reported, the loop goes on), arg as the stock interpreter sets it, and
-- host.quit's exit code.
-- expect-exit: 7
-- expect-stderr: tamoipc-host: host_api.lua:16: deliberate error in after
-- expect-stderr: stack traceback:
local check = require "check"
check.eq(arg[0], "host_api.lua", "arg[0] names the script as the host was given it")
check.eq(select("#", ...), 0, "script arguments")

local order = {}
local started = host.clock()
check.eq(math.type(started), "float", "host.clock gives a number")
host.after(60, function() order[#order + 1] = 60 end)
host.after(20, function() order[#order + 1] = 20 end)
host.after(40, function() error("deliberate error in after") end)
host.after(100, function()
  check.eq(order, { 20, 60 }, "after order")
  if host.clock() - started < 100 then check.fail("host.after fired early") end
  host.quit(7)
end)
check.raises(host.after, -1, print)
check.raises(host.after, 10, "not a function")
