#include "ipc/IPCMessageWindow.h"

#include "ipc/IPCManager.h"
#include "kivIPC.h"

#include <climits>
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

// Gives a fetched packet back to the channel library however dispatch ends.
class PacketReturn {
 public:
  explicit PacketReturn(SharePacket* packet) : packet_(packet) {}
  ~PacketReturn() { DestroySharePacket(packet_); }
  PacketReturn(const PacketReturn&) = delete;
  PacketReturn& operator=(const PacketReturn&) = delete;

 private:
  SharePacket* packet_;
};

// Packets dispatched for one IPC_MSG_PACKET at most.
constexpr int kPacketsPerMessage = 64;

// Fetches and dispatches the packets the event thread has announced, at most
// `limit` of them; the rest stay announced, and a message posted here brings
// them, so that a flood of answers does not hold the host's other messages back.
void DeliverAnnouncedPackets(HWND hwnd, int limit) {
  IPCManager& manager = IPCManager::Instance();
  bool more = false;
  int count = manager.GetEventThread().TakeAnnouncedPackets(limit, more);
  // A message that finds nothing announced still stands for one packet: its
  // poster announced it by posting (the event thread's count may have been
  // taken by an earlier message). Fetching more often than there are packets
  // is harmless; fetching less would strand one.
  if (count == 0) count = 1;
  for (int i = 0; i < count && manager.GetChannel() != 0; ++i) {
    if (SharePacket* packet = ChannelGetRecvPacket(manager.GetChannel())) {
      PacketReturn giveBack(packet);
      manager.Dispatch(packet);
    }
  }
  if (more) PostMessageW(hwnd, IPC_MSG_PACKET, 0, 0);
}

}  // namespace

LRESULT CALLBACK IPCWndProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == IPC_MSG_PACKET) {
    DeliverAnnouncedPackets(hwnd, kPacketsPerMessage);
    IPCManager::Instance().CheckDeadlines();
  } else if (message == IPC_MSG_DEADLINE) {
    IPCManager::Instance().TimeOutDue(static_cast<uint32_t>(wParam));
  } else if (message == IPC_MSG_DISCONNECT) {
    IPCManager& manager = IPCManager::Instance();
    if (manager.GetChannel() != 0) {
      // The packets that came before the disconnect are delivered first.
      DeliverAnnouncedPackets(hwnd, INT_MAX);
      unsigned char record[KIV_DISCONNECT_RECORD_SIZE] = {};
      if (ChannelGetDisconnect(manager.GetChannel(), record)) PostQuitMessage(0);
    }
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
    ReportFailure("CreateWindowExW");
    UnregisterClassW(IPC_MSG_WIN_CLASS_NAME, instance);
  }
  return window;
}

void DestroyIPCMessageWindow(HWND window) {
  if (window == nullptr) return;
  DestroyWindow(window);
  UnregisterClassW(IPC_MSG_WIN_CLASS_NAME, GetModuleHandleW(nullptr));
}
