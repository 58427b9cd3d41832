// kiv-peer's event loop: one thread polls the listening socket, every client
// connection and a signal pipe; requests go to the Lua handler as they arrive and
// responses leave when they fall due.
#ifndef TAMO_PEER_PEER_H
#define TAMO_PEER_PEER_H

#include "programs/peer/src/LuaHandler.h"
#include "programs/peer/src/ResponseSchedule.h"
#include "standins/kivIPC/src/Frame.h"

#include <cstdint>
#include <map>
#include <string>

class Peer {
 public:
  // listenFd: a non-blocking listening socket; stopFd becomes readable when the
  // peer is to end.
  Peer(LuaHandler& handler, int listenFd, int stopFd);
  ~Peer();
  Peer(const Peer&) = delete;
  Peer& operator=(const Peer&) = delete;

  // Serves until stopFd becomes readable (returns 0) or the loop fails (1).
  int Run();

 private:
  struct Client {
    int fd = -1;
    kivipc::FrameReader reader;
    std::string out;
    size_t outOffset = 0;
    bool closing = false;  // disconnect requested: flush, then close
    bool dead = false;
  };

  void AcceptClients();
  void ReadFrom(uint64_t serial, Client& client);
  void Handle(uint64_t serial, const kivipc::Frame& frame);
  void FireDue();
  void Flush(uint64_t serial, Client& client);
  void Drop(uint64_t serial, Client& client, const std::string& reason);
  void Reap();

  LuaHandler& handler_;
  const int listenFd_;
  const int stopFd_;
  std::map<uint64_t, Client> clients_;
  uint64_t nextSerial_ = 1;
  ResponseSchedule schedule_;
};

#endif
