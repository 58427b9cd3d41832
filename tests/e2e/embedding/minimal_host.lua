-- The minimal host of docs/embedding.md runs the example script: its request
-- is answered, and the destination's disconnect ends the host's loop with 0.
-- expect-stderr: answered: true
-- time-limit: 20
dofile("../../../examples/embedding/ping.lua")
