// The hidden message-only window that carries channel events to the host
// thread and owns the manager's timer.
#ifndef TAMO_IPC_IPCMESSAGEWINDOW_H
#define TAMO_IPC_IPCMESSAGEWINDOW_H

#include <windows.h>

// Packets can be fetched from the channel.
constexpr UINT IPC_MSG_PACKET = WM_USER + 1001;
// The channel reports a disconnect.
constexpr UINT IPC_MSG_DISCONNECT = WM_USER + 1002;

extern const wchar_t IPC_MSG_WIN_CLASS_NAME[];  // L"KIV_IPC_MSG_WIN_CLASS"

// Window procedure: runs the manager's tick on IPC_MSG_PACKET, delivers what is
// left and asks the host loop to quit on a confirmed IPC_MSG_DISCONNECT, and
// passes every message on to DefWindowProcW.
LRESULT CALLBACK IPCWndProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam);

// Registers the class and creates the window on the calling thread; null,
// reported on the debugger output, when either fails.
HWND CreateIPCMessageWindow();
// Destroys the window (if any) and unregisters the class.
void DestroyIPCMessageWindow(HWND window);

#endif
