// Window classes, window creation, DefWindowProcW and the instance handle.
#include <windows.h>
#include "platform_test_hooks.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

namespace {

// Each test that registers this name unregisters it before it ends, because a second registration
// in the same process fails.
const wchar_t kClass[] = L"CLASS_TEST_CLASS";

// The window procedure is DefWindowProcW itself, so windows of this class need no handler. The
// nonzero cbWndExtra gives the lookup test a value to recognise.
WNDCLASSEXW MakeClass(const wchar_t* name) {
  WNDCLASSEXW wc = {};
  wc.cbSize = sizeof wc;
  wc.lpfnWndProc = DefWindowProcW;
  wc.cbWndExtra = 4;
  wc.hInstance = GetModuleHandleW(nullptr);
  wc.lpszClassName = name;
  return wc;
}

// HWND_MESSAGE makes a message-only window, which is never shown. The name may also be a class
// atom in pointer form, as MAKEINTATOM yields.
HWND MakeWindow(const wchar_t* name) {
  return CreateWindowExW(0, name, nullptr, 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr,
                         GetModuleHandleW(nullptr), nullptr);
}

TEST(WindowClass, RegisterOnceUseAndUnregisterWhenItHasNoWindows) {
  WNDCLASSEXW wc = MakeClass(kClass);
  const ATOM atom = RegisterClassExW(&wc);
  ASSERT_NE(atom, 0);
  EXPECT_EQ(RegisterClassExW(&wc), 0);
  EXPECT_EQ(GetLastError(), ERROR_CLASS_ALREADY_EXISTS);

  WNDCLASSEXW info = {};
  // The lookup uses lower case on purpose: class names match without regard to case.
  ASSERT_TRUE(GetClassInfoExW(GetModuleHandleW(nullptr), L"class_test_class", &info));
  EXPECT_EQ(info.lpfnWndProc, &DefWindowProcW);
  EXPECT_EQ(info.cbWndExtra, 4);

  HWND byName = MakeWindow(kClass);
  HWND byAtom = MakeWindow(MAKEINTATOM(atom));
  ASSERT_NE(byName, nullptr);
  ASSERT_NE(byAtom, nullptr);
  EXPECT_NE(byName, byAtom);
  EXPECT_TRUE(IsWindow(byName));

  // The class has two live windows here, and both must be destroyed before it can be unregistered.
  EXPECT_FALSE(UnregisterClassW(kClass, GetModuleHandleW(nullptr)));
  EXPECT_EQ(GetLastError(), ERROR_CLASS_HAS_WINDOWS);
  EXPECT_TRUE(DestroyWindow(byName));
  EXPECT_FALSE(DestroyWindow(byName));
  EXPECT_TRUE(DestroyWindow(byAtom));
  EXPECT_TRUE(UnregisterClassW(kClass, GetModuleHandleW(nullptr)));
  EXPECT_FALSE(GetClassInfoExW(GetModuleHandleW(nullptr), kClass, &info));
  EXPECT_EQ(MakeWindow(kClass), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_CANNOT_FIND_WND_CLASS);
}

TEST(WindowClass, InjectedFailures) {
  WNDCLASSEXW wc = MakeClass(kClass);
  // The injected failure covers one call: the first registration returns 0 and the same call then
  // succeeds.
  WinapiFailNext(WINAPI_FAIL_REGISTER_CLASS);
  EXPECT_EQ(RegisterClassExW(&wc), 0);
  ASSERT_NE(RegisterClassExW(&wc), 0);
  WinapiFailNext(WINAPI_FAIL_CREATE_WINDOW);
  EXPECT_EQ(MakeWindow(kClass), nullptr);
  HWND hwnd = MakeWindow(kClass);
  EXPECT_NE(hwnd, nullptr);
  DestroyWindow(hwnd);
  UnregisterClassW(kClass, GetModuleHandleW(nullptr));
}

TEST(WindowClass, OnlyTheOwningThreadDestroysAWindow) {
  WNDCLASSEXW wc = MakeClass(kClass);
  ASSERT_NE(RegisterClassExW(&wc), 0);
  HWND hwnd = MakeWindow(kClass);
  // Windows belong to the thread that created them. The join comes before the checks, so the
  // refused attempt is over when IsWindow runs.
  std::thread other([&] { EXPECT_FALSE(DestroyWindow(hwnd)); });
  other.join();
  EXPECT_TRUE(IsWindow(hwnd));
  EXPECT_TRUE(DestroyWindow(hwnd));
  UnregisterClassW(kClass, GetModuleHandleW(nullptr));
}

struct DefCall {
  HWND hwnd;
  UINT message;
  WPARAM wParam;
  LPARAM lParam;
};

TEST(DefWindowProc, ObserverSeesTheFourValues) {
  std::vector<DefCall> seen;
  WinapiSetDefWindowProcObserver(
      [](HWND h, UINT m, WPARAM w, LPARAM l, void* context) {
        static_cast<std::vector<DefCall>*>(context)->push_back({h, m, w, l});
      },
      &seen);
  // No window has been created for this handle; the test only checks that the value arrives
  // unchanged.
  HWND fake = reinterpret_cast<HWND>(static_cast<uintptr_t>(0x1234));
  EXPECT_EQ(DefWindowProcW(fake, WM_USER + 3, 4, -5), 0);
  // The observer holds a pointer to the local vector, so it is removed before that vector goes
  // away. The next call must leave the count at 1.
  WinapiSetDefWindowProcObserver(nullptr, nullptr);
  DefWindowProcW(fake, WM_USER, 0, 0);
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].hwnd, fake);
  EXPECT_EQ(seen[0].message, static_cast<UINT>(WM_USER + 3));
  EXPECT_EQ(seen[0].wParam, 4u);
  EXPECT_EQ(seen[0].lParam, -5);
}

TEST(ModuleHandle, ExecutableHandleIsFixedAndNamedModulesAreUnknown) {
  EXPECT_NE(GetModuleHandleW(nullptr), nullptr);
  EXPECT_EQ(GetModuleHandleW(nullptr), GetModuleHandleW(nullptr));
  EXPECT_EQ(GetModuleHandleW(L"kernel32.dll"), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_MOD_NOT_FOUND);
}

}  // namespace
