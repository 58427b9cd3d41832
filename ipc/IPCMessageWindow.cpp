/*
 * Brings posted notifications to the thread that created the window: IPCWndProc runs when that
 * thread dispatches its messages, and calls the manager there. The class is registered just before
 * the window is created and unregistered after it is destroyed, so a later set-up can register the
 * same name again.
 */
#include "ipc/IPCMessageWindow.h"

#include "ipc/IPCManager.h"

#include <cstdio>

const wchar_t IPC_MSG_WIN_CLASS_NAME[] = L"KIV_IPC_MSG_WIN_CLASS";

namespace {

void ReportFailure(const char* operation) {
  char text[160];
  std::snprintf(text, sizeof text,
                "IPCManager: %s failed for KIV_IPC_MSG_WIN_CLASS (error %lu); the transport is not "
                "open.",
                operation, static_cast<unsigned long>(GetLastError()));
  OutputDebugStringA(text);
}

}  // namespace

LRESULT CALLBACK IPCWndProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == IPC_MSG_PACKET) {
    IPCManager::Instance().Tick();
  } else if (message == IPC_MSG_DISCONNECT) {
    IPCManager::Instance().OnDisconnectReported();
  }
  return DefWindowProcW(hwnd, message, wParam, lParam);
}

HWND CreateIPCMessageWindow() {
  HINSTANCE instance = GetModuleHandleW(nullptr);
  WNDCLASSEXW wc = {};
  wc.cbSize = sizeof wc;
  wc.style = 0;
  wc.lpfnWndProc = IPCWndProc;
  wc.cbClsExtra = 0;
  wc.cbWndExtra = 4;
  wc.hInstance = instance;
  wc.lpszClassName = IPC_MSG_WIN_CLASS_NAME;
  if (RegisterClassExW(&wc) == 0) {
    ReportFailure("RegisterClassExW");
    return nullptr;
  }
  HWND window = CreateWindowExW(0, IPC_MSG_WIN_CLASS_NAME, nullptr, 0, 0, 0, 0, 0, HWND_MESSAGE,
                                nullptr, instance, nullptr);
  if (window == nullptr) {
    // Reported before the class is unregistered, since that call may change the error that
    // GetLastError gives.
    ReportFailure("CreateWindowExW");
    UnregisterClassW(IPC_MSG_WIN_CLASS_NAME, instance);
  }
  return window;
}

void DestroyIPCMessageWindow(HWND window) {
  if (window == nullptr) return;
  // The window goes first, on the thread that created it: a class with a living window cannot be
  // unregistered.
  DestroyWindow(window);
  UnregisterClassW(IPC_MSG_WIN_CLASS_NAME, GetModuleHandleW(nullptr));
}
