-- os.exit right after loading the module: the process ends at once with the
-- script's code and writes nothing, whether a channel was opened (with a peer)
-- or not (the no_peer run of this script).
-- expect-exit: 7
-- expect-no-stderr
-- time-limit: 10
require "TamoIPC"
os.exit(7)
