// IPCRequest: the native object behind each request object a script holds.
//
// It sends the request payload (the name, a zero byte, the value as JSON text,
// a zero byte) through the IPCManager, remembers its one pending request,
// keeps the last response, and calls the script's OnResponse or OnTimeout
// when the manager delivers the outcome.
#pragma once

#include "ipc/IPCResponseHandler.h"
#include "ipc/IPCTrace.h"
#include "luabind/KivObject.h"
#include "module/HeldResponse.h"

#include <cstdint>
#include <string>
#include <lua.hpp>

class IPCRequest : public KivObject, public IPCResponseHandler {
 public:
  // The registry name of the class metatable.
  static constexpr const char* kClassName = "IPCRequest";

  // Callbacks run on the main thread of L's state, which outlives every
  // coroutine that may have created the object.
  explicit IPCRequest(lua_State* L);
  ~IPCRequest() override;

  // Cancels any pending request and sends `payload`: the name and its zero
  // byte, followed by the value's JSON text (none: no value), to which it adds
  // the text's zero byte. True when the manager accepted it. False, with
  // nothing sent and nothing pending, when the name or the JSON text is over
  // ByteBuffer::MaxBytes().
  bool RequestPayload(const char* name, std::string& payload);
  // Cancels the pending request, if any, without a callback.
  void Abort();
  // Abort for the object's __close, which Lua 5.4 calls when a to-be-closed
  // variable holding it goes out of scope; the trace tells the two apart.
  void AbortOutOfScope();

  bool IsPending() const { return requestId != 0; }
  // Makes an outcome that comes after a release of the userdata during its
  // delivery (a finalizer that calls its __gc) reach the callback all the
  // same, for callbacks that must end their own work (IPC.Call).
  void CallbacksHearTheirRelease() { callbacksHearRelease = true; }
  // The name of the last request built ("" before the first).
  const std::string& Name() const { return requestName; }
  // The last response (empty before the first).
  const HeldResponse& Response() const { return response; }
  // The name and id of the request whose outcome was delivered last ("" and 0
  // before the first), kept while its callback runs, whatever it sends.
  const std::string& DeliveredName() const { return deliveredName; }
  int32_t DeliveredId() const { return deliveredId; }
  // Writes `request "NAME" (id N)` of the outcome delivered last, the name
  // quoted as the trace writes it: how the debugger output names the request
  // in a callback's report. Whole in kQuotedNameSize + 32 bytes
  // (EscapedName.h).
  void DescribeDelivered(char* out, size_t size) const;

  // IPCResponseHandler, called by the manager on the host thread.
  void OnResponse(const char* data, int length) override;
  void Reserved() override;
  void OnTimeout() override;
  // Whether the object's userdata has been released, or waits for its
  // finalizer: an outcome for it is dropped as a cancellation by collection.
  bool IsCollected() noexcept override;
  void OnCollected() noexcept override;

  // KivObject: the script's object is gone (collected, a script's __gc) or its
  // state closes; the pending request is cancelled for that reason.
  void OnUserdataReleased(UserdataRelease how) noexcept override;

 private:
  // Cancels the pending request, if any, without a callback.
  void CancelPending(IPCTrace::CancelReason reason);
  // Records the outcome's request as delivered and clears requestId: the
  // request is no longer pending (the manager removes its entry).
  void BeginDelivery();
  // Calls the script function in the object's field `callback` with the
  // object as its only argument; failures go to the debugger output. The
  // object's userdata is kept on the stack from the start, so that the
  // collector cannot finalize it in the middle of the delivery.
  void Deliver(const char* callback, size_t heldBytes);

  int32_t requestId = 0;
  std::string requestName;
  // Set once the userdata is released: why its requests end.
  bool released = false;
  bool callbacksHearRelease = false;
  IPCTrace::CancelReason releaseReason = IPCTrace::CancelReason::Collected;
  int32_t deliveredId = 0;
  std::string deliveredName;
  HeldResponse response;
  lua_State* luaState;
};
