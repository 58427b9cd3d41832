// wine_desktop_keeper: holds wine's desktop for as long as the tests run.
//
// Wine ends its desktop process (explorer.exe) a few seconds after the last
// program that uses the desktop has ended. The next program that creates a
// window starts it again and hands it its own standard streams; when those are
// ctest's pipes, ctest waits for the desktop process to end before it sees the
// test end. scripts/windows/test.sh starts this program first, with no pipes
// attached; it keeps a message-only window until wine is shut down.
#include <windows.h>

namespace {

LRESULT CALLBACK KeeperWndProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
  return DefWindowProcW(hwnd, message, wParam, lParam);
}

}  // namespace

int main() {
  WNDCLASSEXW windowClass = {};
  windowClass.cbSize = sizeof windowClass;
  windowClass.lpfnWndProc = KeeperWndProc;
  windowClass.hInstance = GetModuleHandleW(nullptr);
  windowClass.lpszClassName = L"TAMO_WINE_DESKTOP_KEEPER";
  if (RegisterClassExW(&windowClass) == 0) return 1;
  if (CreateWindowExW(0, windowClass.lpszClassName, nullptr, 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr,
                      windowClass.hInstance, nullptr) == nullptr) {
    return 1;
  }
  MSG message;
  while (GetMessageW(&message, nullptr, 0, 0) > 0) DispatchMessageW(&message);
  return 0;
}
