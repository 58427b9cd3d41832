/*
 * Creates message-only windows and records what reaches their procedure. The static procedure
 * finds its object through a map from handle to TestWindow, shared by all threads under one lock,
 * while each object guards its own record with another. Posted messages reach the record only once
 * the owning thread dispatches them, for example through DrainMessages.
 */
#include "tests/win32/TestWindow.h"

#include <atomic>
#include <map>

namespace {

std::mutex windowsMutex;
std::map<HWND, TestWindow*> windows;
std::atomic<int> classCounter{0};

}  // namespace

TestWindow::TestWindow() : className_(L"TEST_WINDOW_" + std::to_wstring(++classCounter)) {
  WNDCLASSEXW wc = {};
  wc.cbSize = sizeof wc;
  wc.lpfnWndProc = WndProc;
  wc.hInstance = GetModuleHandleW(nullptr);
  wc.lpszClassName = className_.c_str();
  RegisterClassExW(&wc);
  std::lock_guard<std::mutex> lock(windowsMutex);
  hwnd_ = CreateWindowExW(0, className_.c_str(), nullptr, 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr,
                          GetModuleHandleW(nullptr), nullptr);
  windows[hwnd_] = this;
}

TestWindow::~TestWindow() {
  {
    std::lock_guard<std::mutex> lock(windowsMutex);
    windows.erase(hwnd_);
  }
  // The entry is already gone, so messages during destruction are not recorded, and the lock is
  // released because WndProc takes it.
  DestroyWindow(hwnd_);
  UnregisterClassW(className_.c_str(), GetModuleHandleW(nullptr));
}

std::vector<ReceivedMessage> TestWindow::Received() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return received_;
}

LRESULT CALLBACK TestWindow::WndProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
  TestWindow* self = nullptr;
  {
    std::lock_guard<std::mutex> lock(windowsMutex);
    auto it = windows.find(hwnd);
    if (it != windows.end()) self = it->second;
  }
  if (self != nullptr) {
    std::lock_guard<std::mutex> lock(self->mutex_);
    self->received_.push_back({message, wParam, lParam, GetCurrentThreadId()});
  }
  return DefWindowProcW(hwnd, message, wParam, lParam);
}

int DrainMessages() {
  int count = 0;
  MSG msg;
  while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
    TranslateMessage(&msg);
    DispatchMessageW(&msg);
    ++count;
  }
  return count;
}
