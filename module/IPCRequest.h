// IPCRequest: the native object behind each request object a script holds.
//
// It builds the request payload (the name, a zero byte, the value as JSON text,
// a zero byte), hands it to the IPCManager, remembers its one pending request,
// keeps the bytes of the last response, and calls the script's OnResponse or
// OnTimeout when the manager delivers the outcome.
#pragma once

#include "ipc/IPCResponseHandler.h"
#include "luabind/KivObject.h"
#include "module/ByteBuffer.h"
#include "value/Value.h"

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

  // Cancels any pending request, builds the payload and sends it; true when
  // the manager accepted it. False, with nothing sent and nothing pending,
  // when the name or the JSON text does not fit the payload buffer.
  bool Request(const char* name, const Value& value);
  // The same with the value already written as JSON text (empty: no value).
  bool RequestJson(const char* name, const std::string& json);
  // The name and its zero byte, which a payload starts with.
  static std::string PayloadPrefix(const char* name);
  // The same with the payload built in place: PayloadPrefix(name) followed by
  // the JSON text (none: no value). Adds the text's zero byte to it.
  bool RequestPayload(const char* name, std::string& payload);
  // Cancels the pending request, if any, without a callback.
  void Abort();
  // The stored response parsed as JSON; Null when empty or not JSON.
  Value GetData() const;

  bool IsPending() const { return requestId != 0; }
  // The name of the last request built ("" before the first).
  const std::string& Name() const { return requestName; }
  // The bytes of the last response (empty before the first).
  const ByteBuffer& Response() const { return response; }

  // IPCResponseHandler, called by the manager on the host thread.
  void OnResponse(const char* data, int length) override;
  void Reserved() override;
  void OnTimeout() override;

 private:
  // Calls the script function in the object's field `callback` with the
  // object as its only argument; failures go to the debugger output.
  void CallScript(const char* callback);

  int32_t requestId = 0;
  std::string requestName;
  ByteBuffer response;
  lua_State* luaState;
};
