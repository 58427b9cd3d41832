// kiv-peer's event loop on Unix: one thread polls the listening socket, every
// client connection and a signal pipe; PeerCore handles what they carry.
#ifndef TAMO_PEER_PEER_H
#define TAMO_PEER_PEER_H

#include "programs/peer/src/PeerCore.h"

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
  struct Client : PeerChannel {
    int fd = -1;
  };

  void AcceptClients();
  void ReadFrom(uint64_t serial, Client& client);
  void Flush(uint64_t serial, Client& client);
  void Drop(uint64_t serial, Client& client, const std::string& reason);
  void Reap();

  PeerCore core_;
  const int listenFd_;
  const int stopFd_;
  std::map<uint64_t, Client> clients_;
  uint64_t nextSerial_ = 1;
};

#endif
