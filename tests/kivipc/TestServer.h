// An in-test stand-in for the destination peer with exact control over what goes
// on the wire: it listens at a private temporary endpoint, accepts one channel at
// a time, reads request frames and writes any bytes the test chooses. Every wait
// is on the socket with a generous limit, never a sleep.
#ifndef TAMO_TESTS_KIVIPC_TESTSERVER_H
#define TAMO_TESTS_KIVIPC_TESTSERVER_H

#include "standins/kivIPC/src/Endpoint.h"
#include "standins/kivIPC/src/Frame.h"
#include "tests/kivipc/TempDirectory.h"

#include <string>

class TestServer {
 public:
  explicit TestServer(const std::string& socketPath);
  ~TestServer();

  bool Listening() const { return listener_.fd >= 0; }
  const std::string& Error() const { return error_; }

  // Accepts the next channel; false when none connects within the limit.
  bool Accept(int timeoutMs = 10000);
  // Reads the next frame from the accepted channel.
  bool ReadFrame(kivipc::Frame& frame, int timeoutMs = 10000);
  bool Write(const std::string& bytes);
  bool Respond(int32_t id, const std::string& data);
  void CloseClient();
  // Closes the listening socket but leaves its file behind, as a dead peer does.
  void Abandon();

 private:
  kivipc::Endpoint endpoint_;
  kivipc::Listener listener_;
  kivipc::FrameReader reader_;
  int client_ = -1;
  std::string error_;
};

#endif
