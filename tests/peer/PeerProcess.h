// Runs the built kiv-peer with a handler script in a private temporary directory
// and reads what it prints. Every wait is on the child's output with a generous
// limit, never a sleep.
#ifndef TAMO_TESTS_PEER_PEERPROCESS_H
#define TAMO_TESTS_PEER_PEERPROCESS_H

#include <string>
#include <sys/types.h>
#include <utility>
#include <vector>

class PeerProcess {
 public:
  // Starts `kiv-peer ARGS...` with extra environment entries ("NAME=value").
  PeerProcess(const std::vector<std::string>& args,
              const std::vector<std::string>& environment = {});
  ~PeerProcess();
  PeerProcess(const PeerProcess&) = delete;
  PeerProcess& operator=(const PeerProcess&) = delete;

  // Waits until standard output holds the line; false when the peer ends first.
  bool WaitForLine(const std::string& line, int timeoutMs = 10000);
  // Waits until standard error contains the text.
  bool WaitForError(const std::string& text, int timeoutMs = 10000);
  const std::string& Errors() const { return err_; }

  // Sends the signal and waits for the exit; returns the wait status.
  int Stop(int signal);
  // Waits for the peer to end on its own; returns the wait status.
  int Wait();

 private:
  // Reads what is there from either pipe, waiting up to timeoutMs; false at EOF
  // on both or when the time is up.
  bool Pump(int timeoutMs);

  pid_t pid_ = -1;
  int outFd_ = -1;
  int errFd_ = -1;
  std::string out_;
  std::string err_;
};

#endif
