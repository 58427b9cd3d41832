/*
 * Chooses the path of a Unix domain socket and opens either end of it. Both ends go through
 * MakeAddress and, when the endpoint names a private directory, CheckPrivateDirectory; only the
 * listening end may create that directory. ListenEndpoint uses ConnectEndpoint as a probe to tell
 * a live peer from a leftover file, and records the identity of the file it binds so that
 * CloseListener can recognise it later. Failures come back as a result plus a text in `error`.
 */
#include "standins/kivIPC/src/Endpoint.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace kivipc {
namespace {

const char kSocketName[] = "kiv-ipc.sock";

std::string Errno(const std::string& what, int error) {
  return what + ": " + std::strerror(error);
}

bool IsAbsolute(const char* path) { return path != nullptr && path[0] == '/'; }

// The size test leaves room for the terminating zero: with the 108-byte sun_path of Linux, 107
// bytes is the longest path accepted. An embedded zero is refused because the system would stop
// reading the path there and use a different, shorter one.
bool MakeAddress(const std::string& path, sockaddr_un& address, std::string& error) {
  std::memset(&address, 0, sizeof address);
  address.sun_family = AF_UNIX;
  if (path.empty() || path.size() >= sizeof address.sun_path ||
      path.find('\0') != std::string::npos) {
    error = "endpoint path '" + path + "' is empty or longer than " +
            std::to_string(sizeof address.sun_path - 1) + " bytes";
    return false;
  }
  std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
  return true;
}

int NewSocket(std::string& error) {
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) error = Errno("socket", errno);
  return fd;
}

}  // namespace

Endpoint ResolveEndpoint() {
  const char* chosen = std::getenv("KIV_IPC_ENDPOINT");
  if (chosen != nullptr && chosen[0] != '\0') return ExplicitEndpoint(chosen);
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  // A relative value is ignored, since it would name a different socket in each working directory.
  // No private directory is set here, so neither end checks or creates the runtime directory.
  if (IsAbsolute(runtime)) return Endpoint{std::string(runtime) + "/" + kSocketName, {}};
  const char* tmp = std::getenv("TMPDIR");
  std::string directory = IsAbsolute(tmp) ? tmp : "/tmp";
  while (directory.size() > 1 && directory.back() == '/') directory.pop_back();
  // The root keeps its slash and gets no second one. For effective uid 1000, "/var/tmp//" gives
  // "/var/tmp/kiv-ipc-1000", and "/" gives "/kiv-ipc-1000".
  if (directory != "/") directory += "/";
  directory += "kiv-ipc-" + std::to_string(static_cast<unsigned long>(::geteuid()));
  return Endpoint{directory + "/" + kSocketName, directory};
}

Endpoint ExplicitEndpoint(const std::string& path) { return Endpoint{path, {}}; }

bool CheckPrivateDirectory(const std::string& directory, bool create, std::string& error) {
  struct stat st;
  // lstat does not follow a symbolic link, so a link fails the S_ISDIR test below even when it
  // points to a suitable directory.
  if (::lstat(directory.c_str(), &st) != 0) {
    if (errno != ENOENT || !create) {
      error = Errno("cannot use directory '" + directory + "'", errno);
      return false;
    }
    if (::mkdir(directory.c_str(), 0700) == 0) {
      ::chmod(directory.c_str(), 0700);  // whatever the umask took away
    } else if (errno != EEXIST) {
      error = Errno("cannot create directory '" + directory + "'", errno);
      return false;
    }
    // Looks again even after EEXIST: another process may have made the directory since the first
    // lstat, and what is there now must pass the same checks as one found at the start.
    if (::lstat(directory.c_str(), &st) != 0) {
      error = Errno("cannot use directory '" + directory + "'", errno);
      return false;
    }
  }
  if (!S_ISDIR(st.st_mode)) {
    error = "'" + directory + "' is not a directory (or is a symbolic link)";
    return false;
  }
  if (st.st_uid != ::geteuid()) {
    error = "directory '" + directory + "' belongs to uid " +
            std::to_string(static_cast<unsigned long>(st.st_uid)) + ", not to us";
    return false;
  }
  // Any permission bit for group or others is enough to refuse: 0750 & 077 is 050, while 0700 &
  // 077 is 0.
  if ((st.st_mode & 077) != 0) {
    error = "directory '" + directory + "' is open to other users";
    return false;
  }
  return true;
}

bool PeerIsSameUser(int fd, std::string& error) {
  ucred credentials;
  socklen_t size = sizeof credentials;
  // The kernel fills in these credentials, so the answer does not depend on anything the peer
  // sends.
  if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &credentials, &size) != 0) {
    error = Errno("cannot read the peer's credentials", errno);
    return false;
  }
  if (credentials.uid != ::geteuid()) {
    error = "peer runs as uid " + std::to_string(static_cast<unsigned long>(credentials.uid)) +
            ", not as uid " + std::to_string(static_cast<unsigned long>(::geteuid()));
    return false;
  }
  return true;
}

void SizeSendBufferForLargeFrames(int fd) {
  constexpr int kLargeFrame = 16 << 20;
  // A failure leaves the system's size, which only slices large frames.
  ::setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &kLargeFrame, sizeof kLargeFrame);
}

ConnectResult ConnectEndpoint(const Endpoint& endpoint, int& fd, std::string& error) {
  fd = -1;
  sockaddr_un address;
  if (!MakeAddress(endpoint.path, address, error)) return ConnectResult::Failed;
  if (!endpoint.privateDirectory.empty()) {
    struct stat st;
    // A missing directory means that no peer has listened yet. It is sorted out before
    // CheckPrivateDirectory, which would report it as a failure and so turn NoPeer into Failed.
    if (::lstat(endpoint.privateDirectory.c_str(), &st) != 0 && errno == ENOENT) {
      error = std::strerror(ENOENT);
      return ConnectResult::NoPeer;
    }
    if (!CheckPrivateDirectory(endpoint.privateDirectory, false, error)) {
      return ConnectResult::Failed;
    }
  }
  const int s = NewSocket(error);
  if (s < 0) return ConnectResult::Failed;
  // A Unix domain connect completes at once or fails; EAGAIN means the peer's
  // backlog is full, which counts as no peer rather than a wait.
  if (::connect(s, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
    // Saved first, because close may overwrite errno.
    const int e = errno;
    ::close(s);
    if (e == ENOENT || e == ECONNREFUSED || e == EAGAIN) {
      error = std::strerror(e);
      return ConnectResult::NoPeer;
    }
    error = Errno("cannot connect to '" + endpoint.path + "'", e);
    return ConnectResult::Failed;
  }
  if (!PeerIsSameUser(s, error)) {
    ::close(s);
    return ConnectResult::Failed;
  }
  SizeSendBufferForLargeFrames(s);
  // Handed over only after the peer has passed the user check; on every other path fd stays -1 and
  // the socket is already closed.
  fd = s;
  return ConnectResult::Connected;
}

bool ListenEndpoint(const Endpoint& endpoint, Listener& listener, std::string& error) {
  sockaddr_un address;
  if (!MakeAddress(endpoint.path, address, error)) return false;
  if (!endpoint.privateDirectory.empty() &&
      !CheckPrivateDirectory(endpoint.privateDirectory, true, error)) {
    return false;
  }

  struct stat st;
  // A file already at the path would make bind fail, so it must be identified first. Anything but
  // a socket is left untouched.
  if (::lstat(endpoint.path.c_str(), &st) == 0) {
    if (!S_ISSOCK(st.st_mode)) {
      error = "'" + endpoint.path + "' exists and is not a socket";
      return false;
    }
    std::string ignored;
    int probe = -1;
    // ExplicitEndpoint leaves privateDirectory empty, so the probe does not repeat the directory
    // check made above.
    switch (ConnectEndpoint(ExplicitEndpoint(endpoint.path), probe, ignored)) {
      case ConnectResult::Connected:
        ::close(probe);
        error = "another peer is listening on '" + endpoint.path + "'";
        return false;
      case ConnectResult::NoPeer:
        break;  // left behind by a peer that died: replace it
      case ConnectResult::Failed:
        error = "'" + endpoint.path + "' is in use: " + ignored;
        return false;
    }
    // ENOENT is fine: the file is gone, which is all that bind needs.
    if (::unlink(endpoint.path.c_str()) != 0 && errno != ENOENT) {
      error = Errno("cannot remove stale socket '" + endpoint.path + "'", errno);
      return false;
    }
  } else if (errno != ENOENT) {
    error = Errno("cannot use '" + endpoint.path + "'", errno);
    return false;
  }

  const int s = NewSocket(error);
  if (s < 0) return false;
  if (::bind(s, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
    error = Errno("cannot bind '" + endpoint.path + "'", errno);
    ::close(s);
    return false;
  }
  // This comes before listen, so nobody can connect while the file still has the mode that the
  // umask gave it. The lstat supplies the device and inode that CloseListener compares.
  if (::chmod(endpoint.path.c_str(), 0600) != 0 || ::lstat(endpoint.path.c_str(), &st) != 0) {
    error = Errno("cannot restrict '" + endpoint.path + "'", errno);
    ::unlink(endpoint.path.c_str());
    ::close(s);
    return false;
  }
  if (::listen(s, SOMAXCONN) != 0) {
    error = Errno("cannot listen on '" + endpoint.path + "'", errno);
    ::unlink(endpoint.path.c_str());
    ::close(s);
    return false;
  }
  listener.fd = s;
  listener.device = st.st_dev;
  listener.inode = st.st_ino;
  return true;
}

void CloseListener(const Endpoint& endpoint, Listener& listener) {
  if (listener.fd < 0) return;
  struct stat st;
  // Another peer may have replaced the file since; its device and inode would then differ, and
  // removing it would cut that peer off from new clients.
  if (::lstat(endpoint.path.c_str(), &st) == 0 && st.st_dev == listener.device &&
      st.st_ino == listener.inode) {
    ::unlink(endpoint.path.c_str());
  }
  ::close(listener.fd);
  // Makes a second call return at the top instead of closing a descriptor number that may by then
  // belong to something else.
  listener.fd = -1;
}

}  // namespace kivipc
