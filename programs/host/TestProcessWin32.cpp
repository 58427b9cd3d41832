/*
 * Makes a scratch file whose handle child processes inherit, and runs such a child to its end,
 * with Win32 calls. Create gives the handle's value, in decimal, as the name; an inherited handle
 * has the same value in the child, so OpenInheritedFile can turn the text back into a stream
 * there. RunTestProcess joins the arguments into one quoted command line, lends the child copies
 * of the standard handles and waits for it. The exit code is then split into normal ends and
 * exceptions, which DescribeAbnormalEnd puts into words.
 */
#include "programs/host/TestProcess.h"

#include <windows.h>

#include <fcntl.h>
#include <io.h>

#include <cstdlib>

namespace {

// UTF-8 <-> UTF-16 for paths and command lines.
std::wstring Wide(const std::string& text) {
  // MultiByteToWideChar treats a length of 0 as an error, so empty text is answered here.
  if (text.empty()) return std::wstring();
  // The first call counts the UTF-16 units and the second fills them in; with an explicit length,
  // no terminator is counted.
  const int n = MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
  std::wstring wide(static_cast<size_t>(n), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), &wide[0], n);
  return wide;
}

// One argument quoted as the C runtime's command-line parser reads it back.
void AppendQuoted(std::wstring& line, const std::wstring& arg) {
  // An empty argument has to be written as "", or it would vanish from the command line.
  if (!arg.empty() && arg.find_first_of(L" \t\n\v\"") == std::wstring::npos) {
    line += arg;
    return;
  }
  line += L'"';
  for (size_t i = 0;; ++i) {
    size_t backslashes = 0;
    while (i < arg.size() && arg[i] == L'\\') {
      ++i;
      ++backslashes;
    }
    if (i == arg.size()) {
      line.append(backslashes * 2, L'\\');  // doubled before the closing quote
      break;
    }
    if (arg[i] == L'"') {
      line.append(backslashes * 2 + 1, L'\\');
    } else {
      line.append(backslashes, L'\\');
    }
    line += arg[i];
  }
  line += L'"';
}

// A copy of a standard handle that children inherit.
HANDLE InheritableCopy(DWORD which) {
  HANDLE original = GetStdHandle(which);
  if (original == nullptr || original == INVALID_HANDLE_VALUE) return nullptr;
  HANDLE copy = nullptr;
  // A copy, because the original may not be inheritable and its own flag stays as it was. The
  // caller closes the copy.
  if (!DuplicateHandle(GetCurrentProcess(), original, GetCurrentProcess(), &copy, 0, TRUE,
                       DUPLICATE_SAME_ACCESS)) {
    return nullptr;
  }
  return copy;
}

}  // namespace

InheritedFile::~InheritedFile() {
  if (native_ != -1) CloseHandle(reinterpret_cast<HANDLE>(native_));
}

bool InheritedFile::Create(std::string& error) {
  wchar_t folder[MAX_PATH + 1];
  wchar_t path[MAX_PATH + 1];
  const DWORD length = GetTempPathW(MAX_PATH + 1, folder);
  if (length == 0 || length > MAX_PATH || GetTempFileNameW(folder, L"tmo", 0, path) == 0) {
    error = "cannot make a scratch file in the temporary folder (error " +
            std::to_string(GetLastError()) + ")";
    return false;
  }
  SECURITY_ATTRIBUTES inherit = {sizeof inherit, nullptr, TRUE};
  // GetTempFileNameW has already created the file, so CREATE_ALWAYS opens over it. Delete-on-close
  // removes it once the last handle is closed, the child's included.
  HANDLE file = CreateFileW(path, GENERIC_READ | GENERIC_WRITE,
                            FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, &inherit,
                            CREATE_ALWAYS, FILE_ATTRIBUTE_TEMPORARY | FILE_FLAG_DELETE_ON_CLOSE,
                            nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    error = "cannot open a scratch file in the temporary folder (error " +
            std::to_string(GetLastError()) + ")";
    // No handle was opened that would delete the file on closing, so it is removed by name.
    DeleteFileW(path);
    return false;
  }
  native_ = reinterpret_cast<intptr_t>(file);
  name_ = std::to_string(static_cast<unsigned long long>(reinterpret_cast<uintptr_t>(file)));
  return true;
}

bool InheritedFile::ReadAll(std::string& text) const {
  text.clear();
  HANDLE file = reinterpret_cast<HANDLE>(native_);
  // The child's handle shares this one's file position, which its writes have moved forward;
  // reading has to start again from 0.
  if (SetFilePointer(file, 0, nullptr, FILE_BEGIN) == INVALID_SET_FILE_POINTER) return false;
  char buffer[4096];
  for (;;) {
    DWORD n = 0;
    if (!ReadFile(file, buffer, sizeof buffer, &n, nullptr)) return false;
    if (n == 0) return true;
    text.append(buffer, n);
  }
}

std::FILE* OpenInheritedFile(const char* name) {
  char* end = nullptr;
  const unsigned long long value = std::strtoull(name, &end, 10);
  if (end == name || *end != '\0' || value == 0) return nullptr;
  HANDLE file = reinterpret_cast<HANDLE>(static_cast<uintptr_t>(value));
  // Turns away consoles and pipes, and values that are no handle at all.
  if (GetFileType(file) != FILE_TYPE_DISK) return nullptr;
  SetHandleInformation(file, HANDLE_FLAG_INHERIT, 0);  // not for our own children
  // The descriptor takes over the handle, and the stream the descriptor, so closing the stream
  // closes all three.
  const int fd = _open_osfhandle(static_cast<intptr_t>(value), _O_APPEND | _O_WRONLY);
  if (fd < 0) return nullptr;
  return _fdopen(fd, "a");
}

ProcessEnd RunTestProcess(const std::vector<std::string>& args) {
  ProcessEnd end;
  std::wstring line;
  for (const std::string& arg : args) {
    if (!line.empty()) line += L' ';
    AppendQuoted(line, Wide(arg));
  }
  STARTUPINFOW startup = {};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = InheritableCopy(STD_INPUT_HANDLE);
  startup.hStdOutput = InheritableCopy(STD_ERROR_HANDLE);
  startup.hStdError = InheritableCopy(STD_ERROR_HANDLE);
  PROCESS_INFORMATION process = {};
  const std::wstring application = Wide(args[0]);
  // CreateProcessW may write into the command line, so it gets the string's own buffer. The
  // program is named separately, which keeps a space in its path from being taken as its end.
  const BOOL created = CreateProcessW(application.c_str(), &line[0], nullptr, nullptr, TRUE, 0,
                                      nullptr, nullptr, &startup, &process);
  // Read before the CloseHandle calls below, which could change it.
  const DWORD createError = GetLastError();
  for (HANDLE h : {startup.hStdInput, startup.hStdOutput, startup.hStdError}) {
    if (h != nullptr) CloseHandle(h);
  }
  if (!created) {
    end.error = "cannot start " + args[0] + " (error " + std::to_string(createError) + ")";
    return end;
  }
  end.started = true;
  CloseHandle(process.hThread);
  WaitForSingleObject(process.hProcess, INFINITE);
  DWORD code = 0;
  GetExitCodeProcess(process.hProcess, &code);
  CloseHandle(process.hProcess);
  end.code = code;
  // An unhandled exception ends a process with its status (0xC0000005 and so on).
  end.exited = code < 0xC0000000u;
  return end;
}

std::string DescribeAbnormalEnd(const ProcessEnd& end) {
  char text[32];
  std::snprintf(text, sizeof text, "exception 0x%08X", end.code);
  return text;
}
