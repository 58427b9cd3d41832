#include "module/StateAttachment.h"

#include "ipc/IPCManager.h"
#include "kiv.h"

namespace {

// Registry keys: the attachment of this state, and the metatable of attachments.
const char kAttachmentKey[] = "TamoIPC.StateAttachment";
const char kAttachmentClass[] = "TamoIPC.StateAttachment.class";

// The attachment's block: whether this state counts as attached.
struct Attachment {
  bool attached;
};

int DetachState(lua_State* L) {
  auto* attachment = static_cast<Attachment*>(luaL_testudata(L, 1, kAttachmentClass));
  if (attachment != nullptr && attachment->attached) {
    attachment->attached = false;
    IPCManager::Instance().Detach();
  }
  return 0;
}

// Gives L's state its attachment, unless an earlier load did.
void AttachOnce(lua_State* L) {
  if (lua_getfield(L, LUA_REGISTRYINDEX, kAttachmentKey) != LUA_TNIL) {
    lua_pop(L, 1);
    return;
  }
  lua_pop(L, 1);
  // Made safe and empty first: whatever raises below leaves nothing attached.
  auto* attachment = static_cast<Attachment*>(lua_newuserdata(L, sizeof(Attachment)));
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
}

}  // namespace

void AttachStateToManager(lua_State* L) {
  AttachOnce(L);
  IPCManager& manager = IPCManager::Instance();
  manager.Open();
  // A null name leaves the stored one as it was.
  manager.SetDestAppName(kivGetDestAppName());
}
