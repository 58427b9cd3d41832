// Writes a few debugger reports and a line on each stream, then exits with 3:
// what tests/wine-support/wine-run.sh must turn into the Linux form.
#include <windows.h>

#include <cstdio>
#include <string>

int main() {
  std::printf("out line\n");
  OutputDebugStringA("plain");
  OutputDebugStringA("ends in newline\n");
  OutputDebugStringA("tab\t\"quoted\" back\\slash \xc3\xa9 cr\r.");
  OutputDebugStringA(std::string(400, 'x').c_str());
  std::fprintf(stderr, "err line\n");
  return 3;
}
