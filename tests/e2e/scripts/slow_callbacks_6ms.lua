-- Time-outs and host.after on time while every answer's callback takes 6 ms
-- (slow_callbacks.lua).
-- time-limit: 40
-- real-time-only: its callbacks spin on host.clock, which virtual time stops
require "slow_callbacks"(6)
