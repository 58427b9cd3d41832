// An in-test stand-in for the destination peer with exact control over what goes
// on the wire: it listens at the given endpoint (or the loopback's), accepts one channel at a time,
// reads request frames and writes any bytes the test chooses. Every wait is on
// the connection with a generous limit, never a sleep.
#ifndef TAMO_TESTS_KIVIPC_TESTSERVER_H
#define TAMO_TESTS_KIVIPC_TESTSERVER_H

#if defined(_WIN32)
#include "standins/kivIPC/src/EndpointWin32.h"
#else
#include "standins/kivIPC/src/Endpoint.h"
#endif
#include "standins/kivIPC/src/Frame.h"

#include "kivIPCLoopback.h"

#include <cstddef>
#include <cstdint>
#include <string>

// What the channel tests ask of the peer, whatever carries the bytes.
class TestPeer {
 public:
  virtual ~TestPeer() = default;

  virtual bool Listening() const = 0;
  const std::string& Error() const { return error_; }

  // Accepts the next channel; false when none connects within the limit.
  virtual bool Accept(int timeoutMs = 10000) = 0;
  // Reads the next frame from the accepted channel.
  bool ReadFrame(kivipc::Frame& frame, int timeoutMs = 10000);
  virtual bool Write(const std::string& bytes) = 0;
  bool Respond(int32_t id, const std::string& data);
  virtual void CloseClient() = 0;
  // Stops listening. On Unix the socket file stays behind, as a dead peer leaves it.
  virtual void Abandon() = 0;

 protected:
  // Reads what the accepted channel has, at most size bytes, within the limit;
  // 0 on time-out, end of stream or error.
  virtual size_t Receive(char* into, size_t size, int timeoutMs) = 0;

  kivipc::FrameReader reader_;  // Accept starts it afresh
  std::string error_;
};

// The peer at a socket (a pipe on Windows): TestServerUnix.cpp, TestServerWin32.cpp.
class TestServer : public TestPeer {
 public:
  explicit TestServer(const std::string& endpointPath);
  ~TestServer() override;
  TestServer(const TestServer&) = delete;
  TestServer& operator=(const TestServer&) = delete;

  bool Listening() const override;
  bool Accept(int timeoutMs = 10000) override;
  bool Write(const std::string& bytes) override;
  void CloseClient() override;
  void Abandon() override;

 private:
  size_t Receive(char* into, size_t size, int timeoutMs) override;

  kivipc::Endpoint endpoint_;
  kivipc::Listener listener_;
#if defined(_WIN32)
  HANDLE pending_ = INVALID_HANDLE_VALUE;  // the instance the next channel connects to
  HANDLE client_ = INVALID_HANDLE_VALUE;
  HANDLE event_ = nullptr;
#else
  int client_ = -1;
#endif
};

// The peer at the process's loopback endpoint (kivIPCLoopback.h), which
// channels reach with KIV_IPC_ENDPOINT=loopback:.
class LoopbackTestServer : public TestPeer {
 public:
  LoopbackTestServer();
  ~LoopbackTestServer() override;
  LoopbackTestServer(const LoopbackTestServer&) = delete;
  LoopbackTestServer& operator=(const LoopbackTestServer&) = delete;

  bool Listening() const override { return listening_; }
  bool Accept(int timeoutMs = 10000) override;
  bool Write(const std::string& bytes) override;
  void CloseClient() override;
  void Abandon() override;

 private:
  size_t Receive(char* into, size_t size, int timeoutMs) override;

  bool listening_ = false;
  KivLoopbackLink* link_ = nullptr;
};

#endif
