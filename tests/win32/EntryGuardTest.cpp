// The stand-in's C entry points when memory runs out: each gives its failure
// result with ERROR_NOT_ENOUGH_MEMORY, and no exception reaches the caller.
#include <windows.h>
#include <process.h>

#include "tests/support/RefusedAllocation.h"
#include "tests/win32/TestWindow.h"

#include <gtest/gtest.h>

namespace {

unsigned __stdcall ReturnAtOnce(void*) { return 0; }

TEST(EntryGuard, CallsThatCannotAllocateFailWithNotEnoughMemory) {
  TestWindow window;
  ASSERT_NE(window.hwnd(), nullptr);
  WNDCLASSEXW wc = {};
  wc.cbSize = sizeof wc;
  wc.lpfnWndProc = DefWindowProcW;
  wc.hInstance = GetModuleHandleW(nullptr);
  wc.lpszClassName = L"ENTRY_GUARD_TEST_CLASS_WITH_A_LONG_NAME";

  // Plain locals only while allocations are refused.
  bool failed[3] = {};
  DWORD errors[3] = {};
  {
    RefusedAllocation refused;
    SetLastError(0);
    failed[0] = RegisterClassExW(&wc) == 0;
    errors[0] = GetLastError();
    SetLastError(0);
    failed[1] = SetTimer(window.hwnd(), 77, 1000, nullptr) == 0;
    errors[1] = GetLastError();
    SetLastError(0);
    failed[2] = _beginthreadex(nullptr, 0, ReturnAtOnce, nullptr, 0, nullptr) == 0;
    errors[2] = GetLastError();
  }
  const char* calls[3] = {"RegisterClassExW", "SetTimer", "_beginthreadex"};
  for (int i = 0; i < 3; ++i) {
    SCOPED_TRACE(calls[i]);
    EXPECT_TRUE(failed[i]);
    EXPECT_EQ(errors[i], static_cast<DWORD>(ERROR_NOT_ENOUGH_MEMORY));
  }
  // Nothing half-made stays behind: the same calls work once memory is back.
  EXPECT_NE(RegisterClassExW(&wc), 0);
  EXPECT_TRUE(UnregisterClassW(wc.lpszClassName, wc.hInstance));
  EXPECT_NE(SetTimer(window.hwnd(), 77, 1000, nullptr), 0u);
  EXPECT_TRUE(KillTimer(window.hwnd(), 77));
}

}  // namespace
