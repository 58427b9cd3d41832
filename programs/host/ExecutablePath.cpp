/*
 * Asks the system for the running program's path, doubling the buffer until the result surely
 * fits, then cuts off the file name.
 */
#include "programs/host/ExecutablePath.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <unistd.h>
#endif

#include <vector>

std::string ExecutableDirectory() {
  std::string path;
#ifdef _WIN32
  std::vector<char> buffer(MAX_PATH);
  for (;;) {
    DWORD n = GetModuleFileNameA(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
    if (n == 0) return std::string();
    // A full buffer means a truncated path: 260 characters are retried with 520.
    if (n < buffer.size()) {
      path.assign(buffer.data(), n);
      break;
    }
    buffer.resize(buffer.size() * 2);
  }
  const std::string::size_type cut = path.find_last_of("\\/");
#else
  std::vector<char> buffer(256);
  for (;;) {
    ssize_t n = readlink("/proc/self/exe", buffer.data(), buffer.size());
    if (n < 0) return std::string();
    // readlink truncates silently and adds no terminator, so a count of 256 is retried with 512
    // and n gives the length.
    if (static_cast<size_t>(n) < buffer.size()) {
      path.assign(buffer.data(), static_cast<size_t>(n));
      break;
    }
    buffer.resize(buffer.size() * 2);
  }
  const std::string::size_type cut = path.find_last_of('/');
#endif
  if (cut == std::string::npos) return std::string();
  // "/opt/app/host" has its cut at 8, which leaves "/opt/app".
  return path.substr(0, cut);
}

const char* PathSeparator() {
#ifdef _WIN32
  return "\\";
#else
  return "/";
#endif
}
