#include "ipc/IPCEventThread.h"

#include "ipc/IPCManager.h"
#include "ipc/IPCMessageWindow.h"
#include "kivIPC.h"

unsigned IPCEventThread::Run() {
  while (!IsStopRequested()) {
    IPCManager& manager = IPCManager::Instance();
    const int32_t event = ChannelWaitForEvent(manager.GetChannel(), kChannelWaitMs);
    if (event == KIV_EVENT_PACKET) {
      if (Announce() && !Notify(manager.GetWindow(), IPC_MSG_PACKET)) {
        // Not posted (stopping, or the window is gone): let the next event post.
        ClearAnnouncement();
      }
    } else if (event == KIV_EVENT_DISCONNECT) {
      Notify(manager.GetWindow(), IPC_MSG_DISCONNECT);
    }
  }
  return 0;
}

bool IPCEventThread::Notify(HWND window, UINT message) {
  // A full queue means the host loop is behind; dropping the notification
  // would strand its packet in the channel, so wait a little and post again.
  while (!PostMessageW(window, message, 0, 0)) {
    if (GetLastError() != ERROR_NOT_ENOUGH_QUOTA || IsStopRequested()) return false;
    Sleep(kRetryDelayMs);
  }
  return true;
}
