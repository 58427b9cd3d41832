-- Time-outs and host.after on time while every answer's callback takes 3 ms
-- (slow_callbacks.lua).
-- time-limit: 40
require "slow_callbacks"(3)
