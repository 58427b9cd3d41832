#include "module/StateAttachment.h"

#include "ipc/IPCManager.h"
#include "kiv.h"
#include "luabind/LuaVersion.h"
#include "luabind/ObjectBinding.h"
#include "module/PayloadLease.h"

namespace {

// Registry keys: the attachment of this state, and the metatable of attachments.
const char kAttachmentKey[] = "TamoIPC.StateAttachment";
const char kAttachmentClass[] = "TamoIPC.StateAttachment.class";

// The attachment's block: whether this state counts as attached.
struct Attachment {
  bool attached;
};

// The attachment lives in the registry, so its finalizer runs only when the
// state closes: after the finalizers of every request object's userdata (all
// made later), and before those of values made before the module was loaded.
int DetachState(lua_State* L) {
  auto* attachment = static_cast<Attachment*>(luaL_testudata(L, 1, kAttachmentClass));
  if (attachment != nullptr && attachment->attached) {
    attachment->attached = false;  // from now on no object is made here
    // Objects made by finalizers that ran before this one: Lua never finalizes
    // a userdata created while the state closes, so they are released here.
    ReleaseUnfinalizedObjects(L);
    IPCManager::Instance().Detach();
  }
  return 0;
}

// Gives L's state its attachment, unless an earlier load did; true when it
// attached the state now.
bool AttachOnce(lua_State* L) {
  if (lua_getfield(L, LUA_REGISTRYINDEX, kAttachmentKey) != LUA_TNIL) {
    lua_pop(L, 1);
    return false;
  }
  lua_pop(L, 1);
  // Made safe and empty first: whatever raises below leaves nothing attached.
  auto* attachment = static_cast<Attachment*>(NewPlainUserdata(L, sizeof(Attachment)));
  attachment->attached = false;
  if (luaL_newmetatable(L, kAttachmentClass)) {
    lua_pushcfunction(L, DetachState);
    lua_setfield(L, -2, "__gc");
    lua_pushliteral(L, "TamoIPC state attachment");
    lua_setfield(L, -2, "__metatable");
  }
  lua_setmetatable(L, -2);
  lua_setfield(L, LUA_REGISTRYINDEX, kAttachmentKey);
  IPCManager::Instance().Attach();
  attachment->attached = true;
  return true;
}

}  // namespace

void AttachStateToManager(lua_State* L) {
  IPCManager& manager = IPCManager::Instance();
  // One attempt to open per load: attaching opens the transport when it is
  // closed; a later load of an attached state tries again.
  if (!AttachOnce(L)) manager.Open();
  // A null name leaves the stored one as it was.
  manager.SetDestAppName(kivGetDestAppName());
  manager.SetIdleCallback(PayloadLease::FreeSpare);
}

bool IsStateAttached(lua_State* L) {
  bool attached = false;
  lua_getfield(L, LUA_REGISTRYINDEX, kAttachmentKey);
  const auto* attachment = static_cast<const Attachment*>(luaL_testudata(L, -1, kAttachmentClass));
  if (attachment != nullptr) attached = attachment->attached;
  lua_pop(L, 1);
  return attached;
}
