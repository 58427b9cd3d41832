// Window classes and message-only windows.
#include <windows.h>
#include "platform_test_hooks.h"
#include "CEntryGuard.h"
#include "PlatformState.h"

#include <cwctype>
#include <new>

namespace winapi {

// Keeps the process-wide registry of window classes and windows behind the Win32 calls that
// register classes and create, find and destroy windows. A class has to be registered before a
// window can be created from it, and its windowCount prevents its removal while windows remain.
// Each window records the queue of the thread that created it, and that queue lists the window in
// turn; DestroyWindow and DestroyThreadWindows undo both sides and return the USER object charge.
// Where both locks are held, the registry's mutex is taken before the queue's.
Registry& TheRegistry() {
  // Never destroyed: threads and static destructors may still use it at exit.
  static Registry* registry = new Registry();
  return *registry;
}

// Copies the procedure and owner out under the lock, so the caller can use them after the window
// has been destroyed by another thread. A null `out` turns the call into a plain existence test,
// as in IsWindow.
bool LookupWindow(HWND hwnd, WindowRef* out) {
  if (hwnd == nullptr) return false;
  Registry& registry = TheRegistry();
  std::lock_guard<std::mutex> lock(registry.mutex);
  auto it = registry.windows.find(hwnd);
  if (it == registry.windows.end()) return false;
  if (out != nullptr) {
    out->proc = it->second.proc;
    out->owner = it->second.owner;
  }
  return true;
}

// Run by QueueHolder when the thread ends. Windows are matched by owning queue, so the registry is
// emptied of them without consulting the queue's own list.
void DestroyThreadWindows(const std::shared_ptr<ThreadQueue>& queue) {
  Registry& registry = TheRegistry();
  std::lock_guard<std::mutex> lock(registry.mutex);
  for (auto it = registry.windows.begin(); it != registry.windows.end();) {
    if (it->second.owner == queue) {
      auto cls = registry.classes.find({it->second.classKey, it->second.instance});
      if (cls != registry.classes.end()) --cls->second->windowCount;
      it = registry.windows.erase(it);
      ReleaseUserObjects(1);
    } else {
      ++it;
    }
  }
  // The registry's lock is still held here, in the same order as in CreateWindowExW and
  // DestroyWindow; taking the two the other way round could deadlock.
  std::lock_guard<std::mutex> queueLock(queue->mutex);
  queue->alive = false;
  queue->windows.clear();
  queue->posted.clear();
  queue->schedule.clear();
  // Each timer holds one USER object, so the count has to be read before the map is cleared.
  ReleaseUserObjects(queue->timers.size());
  queue->timers.clear();
  // Comes last because it derives the descriptors' state from the containers emptied above.
  queue->UpdateReadiness();
}

}  // namespace winapi

namespace {

using namespace winapi;
using ClassMap = decltype(Registry::classes);

// Guards the observer and its context as a pair, so a call cannot combine one registration's
// function with another's context.
std::mutex observerMutex;
WinapiDefWindowProcObserver defWindowProcObserver = nullptr;
void* defWindowProcContext = nullptr;

// A class name argument may carry an atom in place of a pointer; values up to 0xFFFF are taken as
// atoms. Null passes this test too, so callers check for it separately.
bool IsAtom(LPCWSTR name) { return reinterpret_cast<UINT_PTR>(name) <= 0xFFFF; }

// Class names compare without regard to case, as on Windows.
std::wstring Fold(LPCWSTR name) {
  std::wstring folded(name);
  // Maps one character at a time by the C locale in force, so the folding of letters outside ASCII
  // depends on that locale.
  for (wchar_t& c : folded) c = static_cast<wchar_t>(std::towupper(static_cast<wint_t>(c)));
  return folded;
}

// Finds a class by name or atom and instance; the registry's mutex is held.
ClassMap::iterator FindClass(Registry& registry, LPCWSTR name, HINSTANCE instance) {
  if (name == nullptr) return registry.classes.end();
  if (IsAtom(name)) {
    const ATOM atom = static_cast<ATOM>(reinterpret_cast<UINT_PTR>(name));
    // The map is ordered by folded name and instance, so an atom can only be found by a scan. The
    // instance has to match as well.
    for (auto it = registry.classes.begin(); it != registry.classes.end(); ++it) {
      if (it->second->atom == atom && it->first.second == instance) return it;
    }
    return registry.classes.end();
  }
  return registry.classes.find({Fold(name), instance});
}

}  // namespace

extern "C" ATOM WINAPI RegisterClassExW(const WNDCLASSEXW* wndClass) {
  return Guarded<ATOM>(0, [&]() -> ATOM {
    if (wndClass == nullptr || wndClass->cbSize != sizeof(WNDCLASSEXW) ||
        wndClass->lpfnWndProc == nullptr || wndClass->lpszClassName == nullptr ||
        IsAtom(wndClass->lpszClassName) || wndClass->lpszClassName[0] == L'\0') {
      SetLastError(ERROR_INVALID_PARAMETER);
      return 0;
    }
    if (ConsumeFailPoint(WINAPI_FAIL_REGISTER_CLASS)) {
      SetLastError(ERROR_NOT_ENOUGH_MEMORY);
      return 0;
    }
    Registry& registry = TheRegistry();
    std::lock_guard<std::mutex> lock(registry.mutex);
    // The folded name serves only as the key; the record keeps the spelling given. "Main" and
    // "MAIN" therefore collide within one instance but not across two.
    std::pair<std::wstring, HINSTANCE> key(Fold(wndClass->lpszClassName), wndClass->hInstance);
    if (registry.classes.count(key) != 0) {
      SetLastError(ERROR_CLASS_ALREADY_EXISTS);
      return 0;
    }
    auto record = std::make_unique<ClassRecord>();
    record->wndClass = *wndClass;
    record->name = wndClass->lpszClassName;
    // The copied structure still points at the caller's string, which may not outlive this call,
    // so it is redirected to the record's own copy. The record lives on the heap, so the pointer
    // stays valid when its unique_ptr moves into the map.
    record->wndClass.lpszClassName = record->name.c_str();
    record->wndClass.lpszMenuName = nullptr;
    record->atom = registry.nextAtom++;
    // ATOM has 16 bits: after 0xFFFF the counter becomes 0, which is the failure result, so it
    // restarts at 0xC000.
    if (registry.nextAtom == 0) registry.nextAtom = 0xC000;
    record->windowCount = 0;
    // Read now because the record is moved away on the next line.
    const ATOM atom = record->atom;
    registry.classes.emplace(std::move(key), std::move(record));
    return atom;
  });
}

extern "C" BOOL WINAPI UnregisterClassW(LPCWSTR className, HINSTANCE instance) {
  return Guarded<BOOL>(FALSE, [&]() -> BOOL {
    Registry& registry = TheRegistry();
    std::lock_guard<std::mutex> lock(registry.mutex);
    auto it = FindClass(registry, className, instance);
    if (it == registry.classes.end()) {
      SetLastError(ERROR_CLASS_DOES_NOT_EXIST);
      return FALSE;
    }
    // Removing a class that is still in use would leave its windows with a key that finds nothing.
    if (it->second->windowCount != 0) {
      SetLastError(ERROR_CLASS_HAS_WINDOWS);
      return FALSE;
    }
    registry.classes.erase(it);
    return TRUE;
  });
}

extern "C" BOOL WINAPI GetClassInfoExW(HINSTANCE instance, LPCWSTR className,
                                       LPWNDCLASSEXW wndClass) {
  return Guarded<BOOL>(FALSE, [&]() -> BOOL {
    if (wndClass == nullptr) {
      SetLastError(ERROR_INVALID_PARAMETER);
      return FALSE;
    }
    Registry& registry = TheRegistry();
    std::lock_guard<std::mutex> lock(registry.mutex);
    auto it = FindClass(registry, className, instance);
    if (it == registry.classes.end()) {
      SetLastError(ERROR_CLASS_DOES_NOT_EXIST);
      return FALSE;
    }
    *wndClass = it->second->wndClass;
    // As on Windows, the name given by the caller is what is reported back.
    wndClass->lpszClassName = className;
    return TRUE;
  });
}

// Only the class name and instance are used; style, title, geometry, parent, menu and parameter
// are ignored, and the window procedure is not called during creation.
extern "C" HWND WINAPI CreateWindowExW(DWORD, LPCWSTR className, LPCWSTR, DWORD, int, int, int,
                                       int, HWND, HMENU, HINSTANCE instance, LPVOID) {
  return Guarded<HWND>(nullptr, [&]() -> HWND {
    if (ConsumeFailPoint(WINAPI_FAIL_CREATE_WINDOW)) {
      SetLastError(ERROR_NOT_ENOUGH_MEMORY);
      return nullptr;
    }
    std::shared_ptr<ThreadQueue> owner = CurrentQueue();
    Registry& registry = TheRegistry();
    std::lock_guard<std::mutex> lock(registry.mutex);
    auto cls = FindClass(registry, className, instance);
    if (cls == registry.classes.end()) {
      SetLastError(ERROR_CANNOT_FIND_WND_CLASS);
      return nullptr;
    }
    HWND hwnd = reinterpret_cast<HWND>(registry.nextWindow);
    WindowRecord record;
    record.proc = cls->second->wndClass.lpfnWndProc;
    record.owner = owner;
    record.classKey = cls->first.first;
    record.instance = cls->first.second;
    // The quota is charged before anything is inserted. On refusal TakeUserObject has already set
    // the last error.
    if (!TakeUserObject()) return nullptr;
    try {
      auto added = registry.windows.emplace(hwnd, std::move(record)).first;
      // If the queue cannot take the window, the registry entry is removed here, and the outer
      // handler then returns the charge, so a failed creation leaves neither behind.
      try {
        std::lock_guard<std::mutex> queueLock(owner->mutex);
        owner->windows.insert(hwnd);
      } catch (...) {
        registry.windows.erase(added);
        throw;
      }
    } catch (...) {
      ReleaseUserObjects(1);
      throw;
    }
    // Advanced only after success, so a failed creation uses up no handle value.
    registry.nextWindow += 4;
    ++cls->second->windowCount;
    return hwnd;
  });
}

extern "C" BOOL WINAPI DestroyWindow(HWND hwnd) {
  return Guarded<BOOL>(FALSE, [&]() -> BOOL {
    std::shared_ptr<ThreadQueue> current = CurrentQueue();
    Registry& registry = TheRegistry();
    std::lock_guard<std::mutex> lock(registry.mutex);
    auto it = registry.windows.find(hwnd);
    if (it == registry.windows.end()) {
      SetLastError(ERROR_INVALID_WINDOW_HANDLE);
      return FALSE;
    }
    // Only the creating thread may destroy a window; comparing queues identifies that thread.
    if (it->second.owner != current) {
      SetLastError(ERROR_ACCESS_DENIED);
      return FALSE;
    }
    {
      // Its timers go, and so do the messages posted to it and not yet retrieved.
      std::lock_guard<std::mutex> queueLock(current->mutex);
      current->RemoveWindow(hwnd);
    }
    // The class is looked up before the erase below, since the key is read from the window's
    // record.
    auto cls = registry.classes.find({it->second.classKey, it->second.instance});
    if (cls != registry.classes.end()) --cls->second->windowCount;
    registry.windows.erase(it);
    ReleaseUserObjects(1);
    return TRUE;
  });
}

extern "C" BOOL WINAPI IsWindow(HWND hwnd) { return LookupWindow(hwnd, nullptr) ? TRUE : FALSE; }

extern "C" LRESULT WINAPI DefWindowProcW(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
  return Guarded<BOOL>(FALSE, [&]() -> BOOL {
    WinapiDefWindowProcObserver observer;
    void* context;
    {
      std::lock_guard<std::mutex> lock(observerMutex);
      observer = defWindowProcObserver;
      context = defWindowProcContext;
    }
    // Called without the lock, so an observer may itself replace the observer without deadlocking.
    if (observer != nullptr) observer(hwnd, message, wParam, lParam, context);
    return 0;
  });
}

// A DefWindowProcW call already in progress may still use the previous pair, so the old context
// has to stay valid until such calls have returned.
extern "C" void WinapiSetDefWindowProcObserver(WinapiDefWindowProcObserver observer,
                                               void* context) {
  std::lock_guard<std::mutex> lock(observerMutex);
  defWindowProcObserver = observer;
  defWindowProcContext = context;
}

extern "C" HMODULE WINAPI GetModuleHandleW(LPCWSTR moduleName) {
  if (moduleName != nullptr) {
    SetLastError(ERROR_MOD_NOT_FOUND);
    return nullptr;
  }
  // The executable's instance handle: a fixed, non-null value.
  return reinterpret_cast<HMODULE>(static_cast<uintptr_t>(0x400000));
}
