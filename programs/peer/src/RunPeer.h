// The platform's part of kiv-peer's main: listen on the endpoint (endpointPath,
// else the one the environment selects), print "ready" once clients can
// connect, and serve until told to stop. Returns the exit status.
#ifndef TAMO_PEER_RUNPEER_H
#define TAMO_PEER_RUNPEER_H

#include "programs/peer/src/LuaHandler.h"

#include <string>

int RunPeer(LuaHandler& handler, const std::string& endpointPath);

#endif
