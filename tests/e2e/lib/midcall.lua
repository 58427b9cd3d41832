-- Runs code in the middle of a native call, as a finalizer that the call's own
-- allocations run: midcall.arm(f, action) calls action() once, from the first
-- finalizer that runs while f is on the stack. From arm on, the collector runs
-- a whole cycle at every step, so every allocation inside f runs the finalizer,
-- until the action runs or midcall.disarm() puts the collector back to its
-- defaults.
local midcall = {}

local function onStack(f)
  for level = 3, 100 do
    local info = debug.getinfo(level, "f")
    if info == nil then return false end
    if info.func == f then return true end
  end
  return false
end

function midcall.disarm()
  collectgarbage("setpause", 200)
  collectgarbage("setstepmul", 200)
end

function midcall.arm(f, action)
  local done = false
  local function rearm()
    setmetatable({}, { __gc = function()
      if done then return end
      if onStack(f) then
        done = true
        midcall.disarm()
        action()
      else
        rearm()
      end
    end })
  end
  collectgarbage("setpause", 0)
  collectgarbage("setstepmul", 1000000)
  collectgarbage()  -- the next cycle starts at the next step
  rearm()
  return function() return done end
end

return midcall
