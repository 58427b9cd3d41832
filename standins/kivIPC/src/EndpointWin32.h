// Where the channel's named pipe lives on Windows, and the checks both ends make.
//
// The endpoint is a local pipe name, \\.\pipe\NAME (NAME: 1 to 247 characters,
// no backslash; not case-sensitive), taken from $KIV_IPC_ENDPOINT, by default
// \\.\pipe\kiv-ipc-<the user's SID>. Names of other machines' pipes are refused.
//
// Pipe names are global, so the pipe is made safe by its access rights and by
// both ends checking each other instead of by a private directory:
//   - the peer creates the pipe with a DACL that grants access to our user
//     alone, as its first instance (FILE_FLAG_FIRST_PIPE_INSTANCE: if anyone
//     holds the name already, a second peer of ours or another user's squatter,
//     the peer refuses to start), and rejects remote clients;
//   - each end asks for the process at the other end and compares the user of
//     its token with ours;
//   - the channel lets the server identify it, never impersonate it.
// A pipe exists only while a process holds it open, so no stale endpoint can
// be left behind by a peer that died.
#ifndef TAMO_KIVIPC_ENDPOINTWIN32_H
#define TAMO_KIVIPC_ENDPOINTWIN32_H

#include <windows.h>

#include <string>

namespace kivipc {

struct Endpoint {
  std::string path;  // \\.\pipe\NAME
};

// The endpoint the environment selects (see above).
Endpoint ResolveEndpoint();

// An endpoint with an explicit name, as --endpoint gives it.
Endpoint ExplicitEndpoint(const std::string& path);

// True when name is a local pipe name as described above.
bool CheckPipeName(const std::string& name, std::string& error);

// Our own user's SID in its text form (S-1-5-...); empty, with error, on failure.
std::string CurrentUserSid(std::string& error);

// Outcome of a connection attempt.
enum class ConnectResult { Connected, NoPeer, Failed };

// Opens the pipe for overlapped I/O and checks that the server runs as our
// user. NoPeer: no such pipe, or every instance stayed busy, and error is the
// system's reason (SystemMessage); Failed: error says what is wrong.
ConnectResult ConnectEndpoint(const Endpoint& endpoint, HANDLE& pipe, std::string& error);

// Which end of a pipe handle the other process holds.
enum class PipeEnd { Client, Server };

// True when the process at the other end of a connected pipe runs as our user.
bool PeerIsSameUser(HANDLE pipe, PipeEnd otherEnd, std::string& error);

// The peer's side: the pipe's name and owner-only security, and the first
// instance, created by ListenEndpoint. More instances come from NewInstance.
struct Listener {
  std::string path;
  PSECURITY_DESCRIPTOR security = nullptr;  // LocalAlloc'ed
  HANDLE first = INVALID_HANDLE_VALUE;       // the first instance, until taken
};

// Creates the pipe's first instance; fails when the name is held already.
bool ListenEndpoint(const Endpoint& endpoint, Listener& listener, std::string& error);

// Another instance of the listener's pipe for the next client (the first
// instance if nobody has taken it yet), in overlapped mode; INVALID_HANDLE_VALUE
// with error on failure.
HANDLE NewInstance(Listener& listener, std::string& error);

// Frees the listener (instances handed out stay with their owners).
void CloseListener(const Endpoint& endpoint, Listener& listener);

// The system's text for an error code, without its final period and line
// break ("system error N" when it has none).
std::string SystemMessage(DWORD code);
// "what: <system message> (error N)".
std::string WinError(const std::string& what, DWORD code);

}  // namespace kivipc

#endif
