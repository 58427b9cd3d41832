// How IPCManager hands a request its outcome, on the host thread.
#ifndef TAMO_IPC_IPCRESPONSEHANDLER_H
#define TAMO_IPC_IPCRESPONSEHANDLER_H

class IPCResponseHandler {
 public:
  // The response for the handler's pending request: `length` bytes at `data`,
  // valid only during the call (copy what is kept, or take the packet they
  // belong to with IPCManager::TakeDeliveredPacket).
  virtual void OnResponse(const char* data, int length) = 0;
  // Never called by the manager; keeps the slot order of the interface.
  virtual void Reserved() = 0;
  // No response arrived within the request's time limit.
  virtual void OnTimeout() = 0;
  // Whether the handler's owner is gone or going (a script object that the
  // collector has found unreachable): its outcome is then dropped, traced as a
  // cancellation by collection, and OnCollected comes instead. Asked just
  // before the outcome would be delivered, with nothing run in between.
  virtual bool IsCollected() noexcept { return false; }
  // The handler's request ended as collected; no outcome follows.
  virtual void OnCollected() noexcept {}

 protected:
  // The manager never owns or deletes a handler, so the destructor is not
  // virtual; protected, so that no one deletes through this interface.
  ~IPCResponseHandler() = default;
};

#endif
