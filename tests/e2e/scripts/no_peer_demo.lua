-- The demo without a destination: it says so and ends at once, rather than
-- waiting for answers to requests that were never sent.
-- expect-exit: 1
-- expect-stderr: demo: no request could be sent; is kiv-peer running on this endpoint?
-- time-limit: 10
dofile("../../../examples/requests/demo.lua")
