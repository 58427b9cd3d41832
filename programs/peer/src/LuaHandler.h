// The handler script of kiv-peer: one Lua state for the peer's whole life, whose
// global function handle(req) decides what each request gets back.
#ifndef TAMO_PEER_LUAHANDLER_H
#define TAMO_PEER_LUAHANDLER_H

#include "programs/peer/src/HeldString.h"
#include "programs/peer/src/LuaMemory.h"

#include <cstddef>
#include <cstdint>
#include <string>

struct lua_State;

// One request as the channel framed it.
struct PeerRequest {
  int32_t id = 0;
  const char* app = nullptr;
  size_t appLength = 0;
  const char* payload = nullptr;
  size_t payloadLength = 0;
};

// What handle(req) asked for. Nothing at all for a nil result or an error.
struct PeerReply {
  bool act = false;  // something is due: data, a disconnect, or both
  HeldString data;   // the answer's bytes, when there is one
  int64_t delayMs = 0;
  int32_t id = 0;
  bool disconnect = false;
};

class LuaHandler {
 public:
  LuaHandler();
  ~LuaHandler();
  LuaHandler(const LuaHandler&) = delete;
  LuaHandler& operator=(const LuaHandler&) = delete;

  // Runs the script; false with error when it fails or defines no handle().
  bool Load(const std::string& path, std::string& error);

  // Makes the state's os.exit end the process at once: C stdio is flushed, no
  // static destructors or atexit handlers run. For a handler on a thread of a
  // process whose other threads go on meanwhile; before Load. False when out
  // of memory.
  bool UseExitAtOnce();

  // Calls handle(req), whose req.value is the request's value as GetData
  // reads an answer, and whose result's value is written as Request writes
  // one. False with error (the message alone) when the handler raised an
  // error or returned something that cannot be sent; reply then asks for
  // nothing.
  bool Call(const PeerRequest& request, PeerReply& reply, std::string& error);

  // Bytes of large blocks the state has let go and the allocator keeps.
  size_t KeptMemory() const { return memory_.Kept(); }
  // Collects the state's garbage and lets the kept blocks go.
  void ReleaseKeptMemory();

 private:
  // A large request's strings are garbage soon after it; the next one's come
  // from fresh pages unless they are collected first. This collects them when
  // the state holds about as much as two such requests made (and at most twice
  // that, so that marking costs no more than copying the request).
  void CollectBeforeLargeRequest(size_t size);

  LuaMemory memory_;
  lua_State* L_;
};

#endif
