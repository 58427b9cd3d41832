// The in-test peer's framing, the same on every platform; the connection's part
// is in TestServerUnix.cpp and TestServerWin32.cpp.
#include "tests/kivipc/TestServer.h"

bool TestServer::ReadFrame(kivipc::Frame& frame, int timeoutMs) {
  std::string error;
  std::string chunk(65536, '\0');
  for (;;) {
    switch (reader_.Next(frame, error)) {
      case kivipc::FrameReader::Status::Frame:
        return true;
      case kivipc::FrameReader::Status::Error:
        error_ = error;
        return false;
      case kivipc::FrameReader::Status::NeedMore:
        break;
    }
    const size_t n = Receive(&chunk[0], chunk.size(), timeoutMs);
    if (n == 0) return false;
    reader_.Append(chunk.data(), n);
  }
}

bool TestServer::Respond(int32_t id, const std::string& data) {
  std::string frame;
  return kivipc::AppendResponseFrame(frame, id, data.data(), data.size()) && Write(frame);
}
