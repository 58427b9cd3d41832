// Where the channel's Unix domain socket lives, and the checks both ends make.
//
// The endpoint is, in this order of preference:
//   $KIV_IPC_ENDPOINT                      (any path the user chooses)
//   $XDG_RUNTIME_DIR/kiv-ipc.sock          (a private per-user directory already)
//   ${TMPDIR:-/tmp}/kiv-ipc-<uid>/kiv-ipc.sock
// The last directory is ours alone: the peer creates it with mode 0700, and both
// ends refuse it unless it is a real directory (not a symlink), owned by the
// effective user, with no access for group or others. The socket file itself is
// created with mode 0600, and each end checks with SO_PEERCRED that the other
// runs as the same user.
#ifndef TAMO_KIVIPC_ENDPOINT_H
#define TAMO_KIVIPC_ENDPOINT_H

#include <string>
#include <sys/types.h>

namespace kivipc {

struct Endpoint {
  std::string path;
  std::string privateDirectory;  // set when the path lies in our own temporary directory
};

// The endpoint the environment selects (see above).
Endpoint ResolveEndpoint();

// An endpoint at an explicit path, as --endpoint gives it.
Endpoint ExplicitEndpoint(const std::string& path);

// Checks (and with create, first makes) a directory that only we may use.
bool CheckPrivateDirectory(const std::string& directory, bool create, std::string& error);

// Outcome of a connection attempt.
enum class ConnectResult { Connected, NoPeer, Failed };

// Connects a non-blocking stream socket to the endpoint and checks the peer's
// credentials. NoPeer: nothing listens there (no file, or a stale one), and
// error is the system's reason (strerror); Failed: error says what is wrong.
ConnectResult ConnectEndpoint(const Endpoint& endpoint, int& fd, std::string& error);

// True when the process at the other end of a connected socket runs as our
// effective user.
bool PeerIsSameUser(int fd, std::string& error);

// Asks for a send buffer that takes a 16 MiB frame in one write, so that a
// large frame goes out without a wake-up of each end per slice; the system
// caps it at its own limit (net.core.wmem_max on Linux).
void SizeSendBufferForLargeFrames(int fd);

// A listening socket at the endpoint: the private directory is made when it is
// missing, a stale socket file left by a dead peer is replaced, and a live peer
// is refused. The socket file gets mode 0600.
struct Listener {
  int fd = -1;
  dev_t device = 0;
  ino_t inode = 0;
};
bool ListenEndpoint(const Endpoint& endpoint, Listener& listener, std::string& error);

// Closes the listener and removes its socket file, if the file is still the one
// it created.
void CloseListener(const Endpoint& endpoint, Listener& listener);

}  // namespace kivipc

#endif
