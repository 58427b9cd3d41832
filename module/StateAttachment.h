// Ties the process-wide IPCManager to the Lua states that loaded the module.
//
// Each state that loads the module attaches once; a finalizer kept in the
// state's registry detaches it when the state closes. The state runs that
// finalizer after those of the request objects (they were made later) and
// before it unloads its C libraries, so the transport is torn down (and its
// event thread joined) while the host is still running, not from a static
// destructor at unload, where the Windows loader lock would deadlock the join.
#pragma once

#include <lua.hpp>

// Attaches L's state to the manager unless it is attached already, opens the
// transport if it is not open (an earlier attempt may have found no channel)
// and takes the destination name from the host's kiv library. May raise a Lua
// error (out of memory) before anything is attached; throws std::bad_alloc
// when the manager cannot be set up.
void AttachStateToManager(lua_State* L);

// Whether L's state is attached: false before the module's first load and
// from the moment the state's closing detached it. May raise a Lua error (out
// of memory); call it where no C++ owner is alive.
bool IsStateAttached(lua_State* L);
