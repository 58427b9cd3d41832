// Shared pieces of the transport tests: a handler that records its calls and
// may act inside them, and a fixture that attaches the manager to the fake
// channel for each test and tears it down afterwards.
#ifndef TAMO_TESTS_IPC_TRANSPORTFIXTURE_H
#define TAMO_TESTS_IPC_TRANSPORTFIXTURE_H

#include <windows.h>

#include "ipc/IPCManager.h"
#include "tests/ipc/FakeChannel.h"

#include <gtest/gtest.h>

#include <functional>
#include <mutex>
#include <string>
#include <vector>

class RecordingHandler : public IPCResponseHandler {
 public:
  void OnResponse(const char* data, int length) override;
  void Reserved() override;
  void OnTimeout() override;

  std::vector<std::string> responses;
  const char* lastData = nullptr;  // as the last OnResponse had it
  int timeouts = 0;
  std::vector<DWORD> threads;
  // Run inside the callbacks, after recording.
  std::function<void()> duringResponse;
  std::function<void()> duringTimeout;
};

class TransportTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  IPCManager& Manager() { return IPCManager::Instance(); }
  // Sends as a request object does: Send, then AddPending. The id, or 0.
  int Request(RecordingHandler& handler, const std::string& payload = std::string("ping\0", 5));
  // Runs the host loop until done() holds, a quit arrives, or `limitMs` pass
  // (which fails the test); true when done() holds.
  bool PumpUntil(const std::function<bool()>& done, DWORD limitMs = kPumpLimitMs);
  // Dispatches what is ready without waiting; counts WM_QUITs seen.
  void Drain();
  // Makes the request's deadline pass now and the manager's timer fire.
  void FireTimeout(int id);

  // Longer than anything a test waits for, time-outs included.
  static constexpr DWORD kPumpLimitMs = 20000;
  std::vector<std::string> DebugOutput();

  int quits = 0;
  int lastQuitCode = -1;

 private:
  static void Capture(const char* text, void* context);
  std::mutex outputMutex_;
  std::vector<std::string> output_;
};

#endif
