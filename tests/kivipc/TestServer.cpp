// The in-test peer's framing, the same on every transport, and the loopback's
// connection; a socket's (a pipe's) is in TestServerUnix.cpp and TestServerWin32.cpp.
#include "tests/kivipc/TestServer.h"

// Frames are cut from a byte stream: ReadFrame asks reader_ for a frame first and calls the
// transport's Receive only when it needs more, so frames that arrived together come out one per
// call. The loopback peer supplies Receive and Write over link_, which is null while no channel is
// accepted. Accept drops the previous link and the bytes buffered from it before the next channel
// is read.
bool TestPeer::ReadFrame(kivipc::Frame& frame, int timeoutMs) {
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
    // The limit applies to each Receive, not to the whole frame, so a frame that arrives in pieces
    // can take longer.
    const size_t n = Receive(&chunk[0], chunk.size(), timeoutMs);
    if (n == 0) return false;
    reader_.Append(chunk.data(), n);
  }
}

bool TestPeer::Respond(int32_t id, const std::string& data) {
  std::string frame;
  return kivipc::AppendResponseFrame(frame, id, data.data(), data.size()) && Write(frame);
}

LoopbackTestServer::LoopbackTestServer() {
  listening_ = KivLoopbackListen() != 0;
  if (!listening_) error_ = "the loopback endpoint listens already";
}

LoopbackTestServer::~LoopbackTestServer() { Abandon(); }

bool LoopbackTestServer::Accept(int timeoutMs) {
  CloseClient();
  link_ = KivLoopbackAccept(static_cast<uint32_t>(timeoutMs));
  reader_ = kivipc::FrameReader();
  return link_ != nullptr;
}

bool LoopbackTestServer::Write(const std::string& bytes) {
  return link_ != nullptr &&
         KivLoopbackWrite(link_, bytes.data(), static_cast<uint32_t>(bytes.size()));
}

void LoopbackTestServer::CloseClient() {
  if (link_ != nullptr) KivLoopbackClose(link_);
  link_ = nullptr;
}

void LoopbackTestServer::Abandon() {
  CloseClient();
  // A peer whose listen failed must not stop the endpoint another one listens at.
  if (listening_) KivLoopbackStopListening();
  listening_ = false;
}

size_t LoopbackTestServer::Receive(char* into, size_t size, int timeoutMs) {
  if (link_ == nullptr) return 0;
  const int32_t n = KivLoopbackRead(link_, into, static_cast<uint32_t>(size),
                                    static_cast<uint32_t>(timeoutMs));
  return n > 0 ? static_cast<size_t>(n) : 0;
}
