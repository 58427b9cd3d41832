// Runs the built kiv-peer with a handler script and reads what it prints. Every
// wait is on the child's output with a generous limit, never a sleep.
#ifndef TAMO_TESTS_PEER_PEERPROCESS_H
#define TAMO_TESTS_PEER_PEERPROCESS_H

#include <string>
#include <vector>

#if defined(_WIN32)
#include <windows.h>

#include <condition_variable>
#include <mutex>
#include <thread>
#else
#include <sys/types.h>
#endif

class PeerProcess {
 public:
  // Starts `kiv-peer ARGS...` with extra environment entries ("NAME=value";
  // "NAME=" removes NAME).
  PeerProcess(const std::vector<std::string>& args,
              const std::vector<std::string>& environment = {});
  ~PeerProcess();
  PeerProcess(const PeerProcess&) = delete;
  PeerProcess& operator=(const PeerProcess&) = delete;

  // Waits until standard output holds the line; false when the peer ends first.
  bool WaitForLine(const std::string& line, int timeoutMs = 10000);
  // Waits until standard error contains the text.
  bool WaitForError(const std::string& text, int timeoutMs = 10000);
  std::string Errors();

#if defined(_WIN32)
  // Sends Ctrl-Break to the peer (it runs in a process group of its own) and
  // waits up to 10 s for the exit code (else STILL_ACTIVE). False when there is
  // no console to send it through.
  bool Interrupt(DWORD& code);
  // Terminates the peer; returns the exit code.
  DWORD Kill();
  // Waits for the peer to end on its own; returns the exit code. Output is
  // captured with line ends as "\n".
  DWORD Wait();
#else
  // Sends the signal and waits for the exit; returns the wait status.
  int Stop(int signal);
  // Waits for the peer to end on its own; returns the wait status.
  int Wait();
  pid_t Pid() const { return pid_; }
#endif

 private:
#if defined(_WIN32)
  void ReadPipe(HANDLE pipe, std::string& into);
  template <typename Done>
  bool WaitUntil(Done done, int timeoutMs);

  PROCESS_INFORMATION process_{};
  bool running_ = false;
  std::mutex mutex_;
  std::condition_variable changed_;
  int openPipes_ = 0;
  std::thread outReader_;
  std::thread errReader_;
#else
  // Reads what is there from either pipe, waiting up to timeoutMs; false at EOF
  // on both or when the time is up.
  bool Pump(int timeoutMs);

  pid_t pid_ = -1;
  int outFd_ = -1;
  int errFd_ = -1;
#endif
  std::string out_;
  std::string err_;
};

#endif
