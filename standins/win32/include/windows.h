/* Linux stand-in for the part of the Windows API that TamoIPC calls.
 * Same names and signatures as Windows, so that the module's code builds
 * unchanged against the real <windows.h> on Windows and against this header on
 * Linux. Only what the module and our own host and tests need is declared.
 *
 * What the stand-in provides, and how it behaves:
 * - Windows are message-only: nothing is ever shown, the parent is not used,
 *   and no messages are sent during creation or destruction. A window belongs
 *   to the thread that created it; its procedure runs on that thread when that
 *   thread's loop dispatches (DispatchMessageW). DestroyWindow, SetTimer and
 *   KillTimer succeed only on the owning thread, as on Windows. A thread's
 *   remaining windows are destroyed when it ends.
 * - PostMessageW may be called from any thread. Each thread has one queue of
 *   posted messages, delivered exactly once and in the order posted. The queue
 *   holds at most 10,000 messages; when full PostMessageW returns FALSE and
 *   GetLastError reports ERROR_NOT_ENOUGH_QUOTA.
 * - Windows and timers are USER objects: the process holds at most 10,000 of
 *   them, as on Windows; beyond that CreateWindowExW and SetTimer (for a new
 *   timer) fail with ERROR_NO_MORE_USER_HANDLES.
 * - Timers belong to a window (a null window is refused); at most one per
 *   (window, id); setting it again replaces it and restarts its period. A due
 *   timer is retrieved as WM_TIMER (wParam the id, lParam the timer procedure)
 *   after the posted messages and a pending quit; DispatchMessageW then calls
 *   the procedure with (hwnd, WM_TIMER, id, GetTickCount()), or the window
 *   procedure when the timer has none. A killed timer never fires afterwards,
 *   not even from a WM_TIMER message already retrieved. Set, kill and each
 *   expiry cost O(log n) in the number of the thread's timers.
 * - GetMessageW sleeps until a message is posted, a quit is requested, or the
 *   next timer is due; it never polls.
 * - Time (GetTickCount, GetTickCount64, QueryPerformanceCounter, timers,
 *   Sleep) follows one monotonic clock, which <virtual_time.h> can make
 *   virtual.
 * - Threads from _beginthreadex (<process.h>) run at once; WaitForSingleObject
 *   waits for their end, GetExitCodeThread reads their result.
 * A host with an event loop of its own uses <event_loop_integration.h>; tests
 * drive timers and failures through <platform_test_hooks.h>. */
#ifndef TAMO_STANDIN_WINDOWS_H
#define TAMO_STANDIN_WINDOWS_H

#include <stddef.h>
#include <stdint.h>
#include <wchar.h>

#ifdef __cplusplus
extern "C" {
#endif

#define WINAPI
#define CALLBACK
#ifndef __stdcall
#define __stdcall
#endif

typedef int BOOL;
typedef void VOID;
typedef int INT;
typedef unsigned int UINT;
typedef int32_t LONG;
typedef uint32_t DWORD;
typedef uint16_t WORD;
typedef WORD ATOM;
typedef uintptr_t UINT_PTR;
typedef intptr_t INT_PTR;
typedef intptr_t LONG_PTR;
typedef UINT_PTR WPARAM;
typedef LONG_PTR LPARAM;
typedef LONG_PTR LRESULT;
typedef void* HANDLE;
typedef void* LPVOID;
typedef DWORD* LPDWORD;
typedef uint64_t ULONGLONG;
typedef int64_t LONGLONG;
typedef union _LARGE_INTEGER {
  struct {
    DWORD LowPart;
    LONG HighPart;
  } u;
  LONGLONG QuadPart;
} LARGE_INTEGER;
typedef char CHAR;
typedef const char* LPCSTR;
typedef wchar_t WCHAR;
typedef const WCHAR* LPCWSTR;

typedef struct HWND__* HWND;
typedef struct HINSTANCE__* HINSTANCE;
typedef HINSTANCE HMODULE;
typedef struct HICON__* HICON;
typedef HICON HCURSOR;
typedef struct HBRUSH__* HBRUSH;
typedef struct HMENU__* HMENU;

#ifndef TRUE
#define TRUE 1
#endif
#ifndef FALSE
#define FALSE 0
#endif

typedef LRESULT(CALLBACK* WNDPROC)(HWND, UINT, WPARAM, LPARAM);
typedef VOID(CALLBACK* TIMERPROC)(HWND, UINT, UINT_PTR, DWORD);

typedef struct tagWNDCLASSEXW {
  UINT cbSize;
  UINT style;
  WNDPROC lpfnWndProc;
  int cbClsExtra;
  int cbWndExtra;
  HINSTANCE hInstance;
  HICON hIcon;
  HCURSOR hCursor;
  HBRUSH hbrBackground;
  LPCWSTR lpszMenuName;
  LPCWSTR lpszClassName;
  HICON hIconSm;
} WNDCLASSEXW, *PWNDCLASSEXW, *LPWNDCLASSEXW;

typedef struct tagPOINT {
  LONG x;
  LONG y;
} POINT;

typedef struct tagMSG {
  HWND hwnd;
  UINT message;
  WPARAM wParam;
  LPARAM lParam;
  DWORD time;
  POINT pt;
} MSG, *PMSG, *LPMSG;

/* The layout a host's own code relies on (x86-64 Linux). */
#if defined(__LP64__)
#if defined(__cplusplus)
static_assert(offsetof(MSG, wParam) == 16 && offsetof(MSG, pt) == 36 && sizeof(MSG) == 48,
              "MSG layout");
#elif defined(__STDC_VERSION__) && __STDC_VERSION__ >= 201112L
_Static_assert(offsetof(MSG, wParam) == 16 && offsetof(MSG, pt) == 36 && sizeof(MSG) == 48,
               "MSG layout");
#endif
#endif

#define HWND_MESSAGE ((HWND)(INT_PTR)-3)
#define MAKEINTATOM(i) ((LPCWSTR)(UINT_PTR)((WORD)(i)))

#define WM_NULL 0x0000
#define WM_QUIT 0x0012
#define WM_TIMER 0x0113
#define WM_USER 0x0400
#define WM_APP 0x8000

#define PM_NOREMOVE 0x0000
#define PM_REMOVE 0x0001

#define USER_TIMER_MINIMUM 0x0000000A
#define USER_TIMER_MAXIMUM 0x7FFFFFFF

#define INFINITE 0xFFFFFFFFu
#define WAIT_OBJECT_0 0x00000000u
#define WAIT_TIMEOUT 0x00000102u
#define WAIT_FAILED 0xFFFFFFFFu
#define STILL_ACTIVE 0x00000103u

#define ERROR_SUCCESS 0u
#define ERROR_ACCESS_DENIED 5u
#define ERROR_INVALID_HANDLE 6u
#define ERROR_NOT_ENOUGH_MEMORY 8u
#define ERROR_INVALID_PARAMETER 87u
#define ERROR_MOD_NOT_FOUND 126u
#define ERROR_INVALID_WINDOW_HANDLE 1400u
#define ERROR_CANNOT_FIND_WND_CLASS 1407u
#define ERROR_CLASS_ALREADY_EXISTS 1410u
#define ERROR_CLASS_DOES_NOT_EXIST 1411u
#define ERROR_CLASS_HAS_WINDOWS 1412u
#define ERROR_NO_MORE_USER_HANDLES 1158u
#define ERROR_NOT_ENOUGH_QUOTA 1816u

/* Window classes and windows. */
ATOM WINAPI RegisterClassExW(const WNDCLASSEXW* wndClass);
BOOL WINAPI UnregisterClassW(LPCWSTR className, HINSTANCE instance);
BOOL WINAPI GetClassInfoExW(HINSTANCE instance, LPCWSTR className, LPWNDCLASSEXW wndClass);
HWND WINAPI CreateWindowExW(DWORD exStyle, LPCWSTR className, LPCWSTR windowName, DWORD style,
                            int x, int y, int width, int height, HWND parent, HMENU menu,
                            HINSTANCE instance, LPVOID param);
BOOL WINAPI DestroyWindow(HWND hwnd);
BOOL WINAPI IsWindow(HWND hwnd);
LRESULT WINAPI DefWindowProcW(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam);

/* Messages and the message loop. */
BOOL WINAPI PostMessageW(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam);
VOID WINAPI PostQuitMessage(int exitCode);
BOOL WINAPI GetMessageW(LPMSG msg, HWND hwnd, UINT filterMin, UINT filterMax);
BOOL WINAPI PeekMessageW(LPMSG msg, HWND hwnd, UINT filterMin, UINT filterMax, UINT removeMsg);
BOOL WINAPI TranslateMessage(const MSG* msg);
LRESULT WINAPI DispatchMessageW(const MSG* msg);

/* Timers. */
UINT_PTR WINAPI SetTimer(HWND hwnd, UINT_PTR idEvent, UINT elapse, TIMERPROC timerFunc);
BOOL WINAPI KillTimer(HWND hwnd, UINT_PTR idEvent);

/* Kernel objects, threads and time. */
DWORD WINAPI WaitForSingleObject(HANDLE handle, DWORD milliseconds);
BOOL WINAPI CloseHandle(HANDLE handle);
BOOL WINAPI GetExitCodeThread(HANDLE thread, LPDWORD exitCode);
DWORD WINAPI GetCurrentThreadId(void);
VOID WINAPI Sleep(DWORD milliseconds);
DWORD WINAPI GetTickCount(void);
ULONGLONG WINAPI GetTickCount64(void);
/* The monotonic counter; its frequency is 1e9 (nanoseconds) here. */
BOOL WINAPI QueryPerformanceCounter(LARGE_INTEGER* count);
BOOL WINAPI QueryPerformanceFrequency(LARGE_INTEGER* frequency);
HMODULE WINAPI GetModuleHandleW(LPCWSTR moduleName);
DWORD WINAPI GetLastError(void);
VOID WINAPI SetLastError(DWORD error);

/* Debugger output. On Linux each report is one write of the text to standard
 * error, with a newline added unless the text already ends with one. */
VOID WINAPI OutputDebugStringA(LPCSTR text);

#ifdef __cplusplus
}
#endif

#endif
