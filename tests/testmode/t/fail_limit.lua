-- Fails: it never ends by itself, so the time limit ends it.
local function tick() host.after(500, tick) end
tick()
