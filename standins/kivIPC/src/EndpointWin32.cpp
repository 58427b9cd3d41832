/*
 * Opens either end of a local named pipe and admits only a peer running as the same user. By
 * default the pipe name carries the user's SID, and the same SID goes into the access list that
 * ListenEndpoint puts on the pipe. ListenEndpoint creates the first instance and keeps the path
 * and security descriptor in the Listener; NewInstance hands out that first instance and then
 * creates more from the kept values, until CloseListener releases them. ConnectEndpoint checks the
 * server's user before it hands over its handle, and PeerIsSameUser can check a client in the same
 * way.
 */
#include "standins/kivIPC/src/EndpointWin32.h"

#include <sddl.h>

#include <cctype>
#include <memory>
#include <vector>

namespace kivipc {
namespace {

const char kPipePrefix[] = "\\\\.\\pipe\\";
// sizeof counts the terminating zero, hence the -1: the prefix is 9 characters, which leaves 247
// of the 256 for the name proper.
constexpr size_t kPipePrefixLength = sizeof kPipePrefix - 1;
constexpr size_t kMaxPipeName = 256;  // the whole name, prefix included
constexpr DWORD kPipeBuffer = 64 * 1024;
constexpr DWORD kBusyWaitMs = 2000;  // how long a client waits for a free instance

struct HandleCloser {
  // Win32 calls report failure with either null or INVALID_HANDLE_VALUE, depending on the
  // function, and neither may be closed.
  void operator()(HANDLE h) const {
    if (h != nullptr && h != INVALID_HANDLE_VALUE) ::CloseHandle(h);
  }
};
using UniqueHandle = std::unique_ptr<void, HandleCloser>;

// The user SID of a process's token, as a copy; empty with error on failure.
std::vector<unsigned char> TokenUser(HANDLE process, std::string& error) {
  HANDLE token = nullptr;
  if (!::OpenProcessToken(process, TOKEN_QUERY, &token)) {
    error = WinError("cannot open the process token", ::GetLastError());
    return {};
  }
  UniqueHandle tokenGuard(token);
  DWORD size = 0;
  ::GetTokenInformation(token, ::TokenUser, nullptr, 0, &size);
  // The call above has no buffer and is expected to fail; it only reports the size needed. If it
  // reports none, the one byte keeps data() usable and the second call supplies the error.
  std::vector<unsigned char> buffer(size > 0 ? size : 1);
  if (!::GetTokenInformation(token, ::TokenUser, buffer.data(), size, &size)) {
    error = WinError("cannot read the user of the process token", ::GetLastError());
    return {};
  }
  const auto* user = reinterpret_cast<const TOKEN_USER*>(buffer.data());
  // The SID that TOKEN_USER points to lies inside `buffer`, which goes away on return, so its
  // bytes are copied into a vector of their own.
  const DWORD length = ::GetLengthSid(user->User.Sid);
  std::vector<unsigned char> sid(length);
  if (!::CopySid(length, sid.data(), user->User.Sid)) {
    error = WinError("cannot copy a SID", ::GetLastError());
    return {};
  }
  return sid;
}

std::string SidText(const std::vector<unsigned char>& sid) {
  char* text = nullptr;
  // The system allocates the text, and it has to be given back with LocalFree. An empty or
  // unconvertible SID still yields something printable, as the result is also used in error
  // messages.
  if (sid.empty() || !::ConvertSidToStringSidA(const_cast<unsigned char*>(sid.data()), &text)) {
    return "(unknown)";
  }
  std::string result(text);
  ::LocalFree(text);
  return result;
}

bool EqualPrefix(const std::string& name) {
  if (name.size() < kPipePrefixLength) return false;
  for (size_t i = 0; i < kPipePrefixLength; ++i) {
    // Windows ignores case in pipe names, so "\\.\PIPE\x" must pass too. Only the name is lowered,
    // since the prefix constant is already in lower case.
    if (std::tolower(static_cast<unsigned char>(name[i])) != kPipePrefix[i]) return false;
  }
  return true;
}

}  // namespace

std::string SystemMessage(DWORD code) {
  char* text = nullptr;
  const DWORD n = ::FormatMessageA(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, code, 0, reinterpret_cast<char*>(&text), 0, nullptr);
  std::string message = n > 0 && text != nullptr ? std::string(text, n) : std::string();
  if (text != nullptr) ::LocalFree(text);
  // System texts end in a full stop and a line break. Stripping them lets WinError go on in the
  // same line: code 5 on an English system gives "Access is denied (error 5)" after the caller's
  // words.
  while (!message.empty() && (message.back() == '\n' || message.back() == '\r' ||
                              message.back() == ' ' || message.back() == '.')) {
    message.pop_back();
  }
  return message.empty() ? "system error " + std::to_string(code) : message;
}

std::string WinError(const std::string& what, DWORD code) {
  return what + ": " + SystemMessage(code) + " (error " + std::to_string(code) + ")";
}

std::string CurrentUserSid(std::string& error) {
  const std::vector<unsigned char> sid = TokenUser(::GetCurrentProcess(), error);
  return sid.empty() ? std::string() : SidText(sid);
}

Endpoint ResolveEndpoint() {
  // The whole value, however long: a name that is too long is refused with the
  // name in the report, not cut to one that might exist.
  std::string value(kMaxPipeName + 1, '\0');
  DWORD n = ::GetEnvironmentVariableA("KIV_IPC_ENDPOINT", &value[0],
                                      static_cast<DWORD>(value.size()));
  // When the buffer is too small, the call returns the size needed including the terminating zero;
  // otherwise it returns the length without it. A value of 300 characters first returns 301, the
  // buffer grows to 301, and the second call returns 300.
  if (n >= value.size()) {
    value.assign(n, '\0');
    n = ::GetEnvironmentVariableA("KIV_IPC_ENDPOINT", &value[0], n);
  }
  // Zero means unset or empty, and a count that still does not fit means the value grew between
  // the two calls; both fall through to the default name.
  if (n > 0 && n < value.size()) return ExplicitEndpoint(value.substr(0, n));
  std::string error;
  const std::string sid = CurrentUserSid(error);
  // Without a SID there is still a name to report, but ListenEndpoint asks for the SID again and
  // refuses to listen if it cannot get one.
  return Endpoint{std::string(kPipePrefix) + "kiv-ipc-" + (sid.empty() ? "unknown-user" : sid)};
}

Endpoint ExplicitEndpoint(const std::string& path) { return Endpoint{path}; }

bool CheckPipeName(const std::string& name, std::string& error) {
  // Beyond the prefix there must be at least one character and no further backslash. An embedded
  // zero is refused because c_str() would end there and open a different, shorter name.
  if (!EqualPrefix(name) || name.size() == kPipePrefixLength || name.size() > kMaxPipeName ||
      name.find('\\', kPipePrefixLength) != std::string::npos ||
      name.find('\0') != std::string::npos) {
    error = "endpoint '" + name + "' is not a local pipe name (\\\\.\\pipe\\NAME, NAME of 1 to " +
            std::to_string(kMaxPipeName - kPipePrefixLength) + " characters without '\\')";
    return false;
  }
  return true;
}

bool PeerIsSameUser(HANDLE pipe, PipeEnd otherEnd, std::string& error) {
  ULONG pid = 0;
  // `otherEnd` names the role of the peer, not ours: a client passes Server, as ConnectEndpoint
  // does.
  const BOOL known = otherEnd == PipeEnd::Server ? ::GetNamedPipeServerProcessId(pipe, &pid)
                                                 : ::GetNamedPipeClientProcessId(pipe, &pid);
  if (!known) {
    error = WinError("cannot tell which process is at the other end", ::GetLastError());
    return false;
  }
  // The limited query right is enough to open the process token. A process that cannot be opened
  // counts as a failed check, never as a match.
  UniqueHandle process(::OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid));
  if (!process) {
    error = WinError("cannot open process " + std::to_string(pid) + " at the other end",
                     ::GetLastError());
    return false;
  }
  const std::vector<unsigned char> theirs = TokenUser(process.get(), error);
  if (theirs.empty()) return false;
  const std::vector<unsigned char> ours = TokenUser(::GetCurrentProcess(), error);
  if (ours.empty()) return false;
  if (!::EqualSid(const_cast<unsigned char*>(theirs.data()),
                  const_cast<unsigned char*>(ours.data()))) {
    error = "peer runs as " + SidText(theirs) + ", not as " + SidText(ours);
    return false;
  }
  return true;
}

ConnectResult ConnectEndpoint(const Endpoint& endpoint, HANDLE& pipe, std::string& error) {
  pipe = INVALID_HANDLE_VALUE;
  if (!CheckPipeName(endpoint.path, error)) return ConnectResult::Failed;
  // One deadline covers all attempts, so losing a free instance to other clients repeatedly does
  // not extend the wait beyond about two seconds.
  const ULONGLONG deadline = ::GetTickCount64() + kBusyWaitMs;
  for (;;) {
    // Identification only: a server may learn who we are, never act as us.
    HANDLE h = ::CreateFileA(endpoint.path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                             OPEN_EXISTING,
                             FILE_FLAG_OVERLAPPED | SECURITY_SQOS_PRESENT | SECURITY_IDENTIFICATION,
                             nullptr);
    if (h != INVALID_HANDLE_VALUE) {
      // The guard closes the handle on the early returns below; release() ends its ownership once
      // the caller takes over.
      UniqueHandle guard(h);
      if (::GetFileType(h) != FILE_TYPE_PIPE) {
        error = "'" + endpoint.path + "' is not a pipe";
        return ConnectResult::Failed;
      }
      if (!PeerIsSameUser(h, PipeEnd::Server, error)) return ConnectResult::Failed;
      pipe = guard.release();
      return ConnectResult::Connected;
    }
    const DWORD e = ::GetLastError();
    if (e == ERROR_FILE_NOT_FOUND || e == ERROR_PATH_NOT_FOUND) {
      error = SystemMessage(e);
      return ConnectResult::NoPeer;
    }
    if (e != ERROR_PIPE_BUSY) {
      error = WinError("cannot connect to '" + endpoint.path + "'", e);
      return ConnectResult::Failed;
    }
    // Every instance is taken for the moment; the peer makes a new one for each
    // client it accepts.
    const ULONGLONG now = ::GetTickCount64();
    // Testing before the wait keeps the subtraction below from wrapping round. It also keeps the
    // timeout from being 0, which WaitNamedPipe takes as the server's default wait rather than no
    // wait.
    if (now >= deadline) {
      error = SystemMessage(ERROR_PIPE_BUSY);
      return ConnectResult::NoPeer;
    }
    // Whatever the wait says, the next attempt tells what is there now.
    ::WaitNamedPipeA(endpoint.path.c_str(), static_cast<DWORD>(deadline - now));
  }
}

bool ListenEndpoint(const Endpoint& endpoint, Listener& listener, std::string& error) {
  if (!CheckPipeName(endpoint.path, error)) return false;
  const std::string sid = CurrentUserSid(error);
  if (sid.empty()) return false;
  // Protected DACL with one entry: full access for our user, nobody else.
  const std::string sddl = "D:P(A;;GA;;;" + sid + ")";
  PSECURITY_DESCRIPTOR security = nullptr;
  if (!::ConvertStringSecurityDescriptorToSecurityDescriptorA(sddl.c_str(), SDDL_REVISION_1,
                                                              &security, nullptr)) {
    error = WinError("cannot build the pipe's security descriptor", ::GetLastError());
    return false;
  }
  // Kept for NewInstance, which must create later instances under the same name and with the same
  // access list. The listener owns the descriptor from here on, so the failure paths below free it
  // and reset the field.
  listener.path = endpoint.path;
  listener.security = security;
  SECURITY_ATTRIBUTES attributes{sizeof attributes, security, FALSE};
  HANDLE h = ::CreateNamedPipeA(
      endpoint.path.c_str(), PIPE_ACCESS_DUPLEX | FILE_FLAG_OVERLAPPED | FILE_FLAG_FIRST_PIPE_INSTANCE,
      PIPE_TYPE_BYTE | PIPE_READMODE_BYTE | PIPE_WAIT | PIPE_REJECT_REMOTE_CLIENTS,
      PIPE_UNLIMITED_INSTANCES, kPipeBuffer, kPipeBuffer, 0, &attributes);
  if (h == INVALID_HANDLE_VALUE) {
    const DWORD e = ::GetLastError();
    // The first instance of a name that exists already is refused.
    error = e == ERROR_ACCESS_DENIED || e == ERROR_PIPE_BUSY
                ? "another peer is listening on '" + endpoint.path + "'"
                : WinError("cannot create pipe '" + endpoint.path + "'", e);
    ::LocalFree(security);
    listener.security = nullptr;
    return false;
  }
  // Wine (8.0) ignores FILE_FLAG_FIRST_PIPE_INSTANCE and lets the instance join
  // a pipe that exists already; the pipe's instance count shows that.
  DWORD instances = 0;
  // The count includes the instance just created, so more than 1 means that someone else already
  // had the pipe. If the query itself fails, the instance is kept.
  if (::GetNamedPipeHandleStateA(h, nullptr, &instances, nullptr, nullptr, nullptr, 0) &&
      instances > 1) {
    ::CloseHandle(h);
    ::LocalFree(security);
    listener.security = nullptr;
    error = "another peer is listening on '" + endpoint.path + "'";
    return false;
  }
  listener.first = h;
  return true;
}

HANDLE NewInstance(Listener& listener, std::string& error) {
  // The first call passes on the instance that ListenEndpoint made and clears the field, so the
  // caller owns the handle and CloseListener will not close it too.
  if (listener.first != INVALID_HANDLE_VALUE) {
    HANDLE h = listener.first;
    listener.first = INVALID_HANDLE_VALUE;
    return h;
  }
  SECURITY_ATTRIBUTES attributes{sizeof attributes, listener.security, FALSE};
  // FILE_FLAG_FIRST_PIPE_INSTANCE is left out here, because it would make creation fail while an
  // earlier instance exists. On failure the caller gets INVALID_HANDLE_VALUE and the reason in
  // `error`.
  HANDLE h = ::CreateNamedPipeA(listener.path.c_str(), PIPE_ACCESS_DUPLEX | FILE_FLAG_OVERLAPPED,
                                PIPE_TYPE_BYTE | PIPE_READMODE_BYTE | PIPE_WAIT |
                                    PIPE_REJECT_REMOTE_CLIENTS,
                                PIPE_UNLIMITED_INSTANCES, kPipeBuffer, kPipeBuffer, 0, &attributes);
  if (h == INVALID_HANDLE_VALUE) {
    error = WinError("cannot create another instance of pipe '" + listener.path + "'",
                     ::GetLastError());
  }
  return h;
}

void CloseListener(const Endpoint& /*endpoint*/, Listener& listener) {
  // Closes the first instance only if NewInstance never handed it out; handles it did return stay
  // with their callers. Resetting both fields makes a second call do nothing.
  if (listener.first != INVALID_HANDLE_VALUE) ::CloseHandle(listener.first);
  listener.first = INVALID_HANDLE_VALUE;
  if (listener.security != nullptr) ::LocalFree(listener.security);
  listener.security = nullptr;
}

}  // namespace kivipc
