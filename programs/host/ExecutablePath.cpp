#include "programs/host/ExecutablePath.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <unistd.h>
#endif

#include <vector>

#ifdef _WIN32

std::string ExecutableFile() {
  std::vector<wchar_t> buffer(MAX_PATH);
  for (;;) {
    const DWORD n = GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
    if (n == 0) return std::string();
    if (n < buffer.size()) {
      const int size = WideCharToMultiByte(CP_UTF8, 0, buffer.data(), static_cast<int>(n), nullptr,
                                           0, nullptr, nullptr);
      std::string path(static_cast<size_t>(size), '\0');
      WideCharToMultiByte(CP_UTF8, 0, buffer.data(), static_cast<int>(n), &path[0], size, nullptr,
                          nullptr);
      return path;
    }
    buffer.resize(buffer.size() * 2);
  }
}

std::string ExecutableDirectory() {
  // In the ANSI code page, as Lua's loader passes package.cpath to the system.
  std::vector<char> buffer(MAX_PATH);
  std::string path;
  for (;;) {
    DWORD n = GetModuleFileNameA(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
    if (n == 0) return std::string();
    if (n < buffer.size()) {
      path.assign(buffer.data(), n);
      break;
    }
    buffer.resize(buffer.size() * 2);
  }
  const std::string::size_type cut = path.find_last_of("\\/");
  if (cut == std::string::npos) return std::string();
  return path.substr(0, cut);
}

#else

std::string ExecutableFile() {
  std::vector<char> buffer(256);
  for (;;) {
    const ssize_t n = readlink("/proc/self/exe", buffer.data(), buffer.size());
    if (n < 0) return std::string();
    if (static_cast<size_t>(n) < buffer.size()) return std::string(buffer.data(), static_cast<size_t>(n));
    buffer.resize(buffer.size() * 2);
  }
}

std::string ExecutableDirectory() {
  const std::string path = ExecutableFile();
  const std::string::size_type cut = path.find_last_of('/');
  if (cut == std::string::npos) return std::string();
  return path.substr(0, cut);
}

#endif

const char* PathSeparator() {
#ifdef _WIN32
  return "\\";
#else
  return "/";
#endif
}
