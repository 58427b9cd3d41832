// An in-test stand-in for the destination peer with exact control over what goes
// on the wire: it listens at the given endpoint, accepts one channel at a time,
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

#include <cstddef>
#include <cstdint>
#include <string>

class TestServer {
 public:
  explicit TestServer(const std::string& endpointPath);
  ~TestServer();
  TestServer(const TestServer&) = delete;
  TestServer& operator=(const TestServer&) = delete;

  bool Listening() const;
  const std::string& Error() const { return error_; }

  // Accepts the next channel; false when none connects within the limit.
  bool Accept(int timeoutMs = 10000);
  // Reads the next frame from the accepted channel.
  bool ReadFrame(kivipc::Frame& frame, int timeoutMs = 10000);
  bool Write(const std::string& bytes);
  bool Respond(int32_t id, const std::string& data);
  void CloseClient();
  // Stops listening. On Unix the socket file stays behind, as a dead peer leaves it.
  void Abandon();

 private:
  // Reads what the accepted channel has, at most size bytes, within the limit;
  // 0 on time-out, end of stream or error.
  size_t Receive(char* into, size_t size, int timeoutMs);

  kivipc::Endpoint endpoint_;
  kivipc::Listener listener_;
  kivipc::FrameReader reader_;
#if defined(_WIN32)
  HANDLE pending_ = INVALID_HANDLE_VALUE;  // the instance the next channel connects to
  HANDLE client_ = INVALID_HANDLE_VALUE;
  HANDLE event_ = nullptr;
#else
  int client_ = -1;
#endif
  std::string error_;
};

#endif
