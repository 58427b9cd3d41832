// kiv-peer's event loop on Windows: every pipe instance, the one waiting for
// the next client and those connected to one, is tied to one I/O completion
// port; one thread takes the port's completions, and PeerCore handles what the
// channels carry. Responses that are due set the wait's time limit.
#ifndef TAMO_PEER_PIPEPEER_H
#define TAMO_PEER_PIPEPEER_H

#include "programs/peer/src/PeerCore.h"
#include "standins/kivIPC/src/EndpointWin32.h"

#include <windows.h>

#include <cstdint>
#include <map>
#include <memory>
#include <string>

class PipePeer {
 public:
  // A completion packet with this key and no OVERLAPPED ends Run.
  static constexpr ULONG_PTR kStopKey = 1;

  // port: a completion port of its own; listener: the endpoint's first instance.
  PipePeer(LuaHandler& handler, kivipc::Listener& listener, HANDLE port);
  ~PipePeer();
  PipePeer(const PipePeer&) = delete;
  PipePeer& operator=(const PipePeer&) = delete;

  // Serves until the stop packet arrives (returns 0) or the loop fails (1).
  int Run();

 private:
  struct Client;
  enum class Kind { Connect, Read, Write };
  struct Operation {
    OVERLAPPED overlapped{};
    Client* client = nullptr;
    Kind kind = Kind::Read;
    bool pending = false;  // a completion packet is still to come
  };
  struct Client : PeerChannel {
    uint64_t serial = 0;
    HANDLE pipe = INVALID_HANDLE_VALUE;
    bool connected = false;
    Operation connect;
    Operation read;
    Operation write;
  };

  // Makes a new instance and waits for a client on it; clients that are there
  // at once are accepted on the spot. False when no instance can be made.
  bool Listen();
  // Starts the overlapped operation; false (nothing pending) when it failed at once.
  bool Begin(Operation& op, DWORD& error);
  void Accepted(Client& client);
  void StartRead(Client& client);
  void StartWrite(Client& client);
  void Complete(Operation& op, DWORD bytes, DWORD error);
  void Drop(Client& client, const std::string& reason);
  void Reap();

  PeerCore core_;
  kivipc::Listener& listener_;
  const HANDLE port_;
  std::map<uint64_t, std::unique_ptr<Client>> clients_;
  uint64_t nextSerial_ = 1;
  bool failed_ = false;
};

#endif
