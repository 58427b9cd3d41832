-- Run by the example hosts built from an installed tree (check-embedding.sh):
-- the installed examples/embedding/ping.lua, against kiv-peer serving the
-- installed handler.lua beside it. Its request is answered, and the
-- destination's disconnect after "bye" ends the host's loop with 0.
-- expect-stderr: answered: true
-- time-limit: 20
dofile(assert(os.getenv("TAMO_PING_LUA"), "TAMO_PING_LUA is not set"))
