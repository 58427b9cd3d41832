// Threads (_beginthreadex), their handles, and waiting for their end.
#include <windows.h>
#include <process.h>
#include "platform_test_hooks.h"
#include "CEntryGuard.h"
#include "PlatformState.h"
#include "virtual_time.h"

#include <cerrno>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <pthread.h>
#include <unordered_map>

namespace {

using namespace winapi;

// Runs _beginthreadex threads as detached pthreads and lets callers wait for them through handles.
// A handle is a key in a process-wide table to a shared ThreadObject, which the running thread
// also holds, so closing the handle and ending the thread may come in either order. The new thread
// publishes its id to its creator, passes the hold gate, runs the start routine, and is marked
// done only once its other thread-locals are destroyed. Under virtual time, starting, waiting and
// ending are also reported to the virtual clock.
struct ThreadObject {
  std::mutex mutex;
  std::condition_variable ended;
  bool done = false;
  DWORD exitCode = STILL_ACTIVE;
};

struct HandleTable {
  std::mutex mutex;
  std::unordered_map<uintptr_t, std::shared_ptr<ThreadObject>> threads;
  // Handles go 0x1000, 0x1004 and so on and are not reused after CloseHandle, so a stale handle is
  // not found and cannot name a newer thread.
  uintptr_t next = 0x1000;
};

HandleTable& Handles() {
  static HandleTable* table = new HandleTable();  // never destroyed, see TheRegistry
  return *table;
}

// Returns a shared pointer, so a caller keeps the object alive even if another thread closes the
// handle during a wait. Null for an unknown handle.
std::shared_ptr<ThreadObject> FindThread(HANDLE handle) {
  HandleTable& table = Handles();
  std::lock_guard<std::mutex> lock(table.mutex);
  auto it = table.threads.find(reinterpret_cast<uintptr_t>(handle));
  return it == table.threads.end() ? nullptr : it->second;
}

// The WinapiHoldNewThreads gate. Never destroyed, see TheRegistry: a
// condition variable destroyed at exit while a held thread waits on it would
// block the exit.
struct HoldGate {
  std::mutex mutex;
  std::condition_variable released;
  bool hold = false;
};

HoldGate& Gate() {
  static HoldGate* gate = new HoldGate();
  return *gate;
}

// Marks the thread ended once its last thread-local object is gone: it is the
// first thread-local the thread constructs, so it is destroyed last.
struct EndNotifier {
  std::shared_ptr<ThreadObject> thread;
  DWORD exitCode = 0;
  bool departing = false;  // it has left virtual time
  ~EndNotifier() {
    if (!thread) return;
    // Exit code and done change under one lock, so whoever sees done also sees the final code. The
    // end is reported to the virtual clock under the same lock, after done is set, so a waiter
    // roused by it finds the flag true.
    std::lock_guard<std::mutex> lock(thread->mutex);
    thread->exitCode = exitCode;
    thread->done = true;
    thread->ended.notify_all();
    winapi::NoteThreadEnd(departing);
  }
};

// Shared by creator and new thread, because either may finish with it first: the creator can
// return while the thread is still using idMutex or reading start and arg.
struct StartBlock {
  _beginthreadex_proc_type start;
  void* arg;
  std::shared_ptr<ThreadObject> thread;
  DWORD id = 0;
  std::mutex idMutex;
  std::condition_variable idReady;
};

void* Trampoline(void* param) {
  // Takes its own reference, then frees the heap-allocated pointer that _beginthreadex handed
  // over.
  std::shared_ptr<StartBlock> block = *static_cast<std::shared_ptr<StartBlock>*>(param);
  delete static_cast<std::shared_ptr<StartBlock>*>(param);
  thread_local EndNotifier notifier;
  notifier.thread = block->thread;
  // Under virtual time the thread counts before its creator goes on, and
  // runs once it has its turn.
  void* slot = WinapiVirtualTimeEnabled() ? WinapiVirtualReserve() : nullptr;
  {
    // Published before the hold gate, so _beginthreadex returns even while new threads are held.
    std::lock_guard<std::mutex> lock(block->idMutex);
    block->id = GetCurrentThreadId();
    block->idReady.notify_all();
  }
  {
    HoldGate& gate = Gate();
    std::unique_lock<std::mutex> lock(gate.mutex);
    gate.released.wait(lock, [&] { return !gate.hold; });
  }
  WinapiVirtualClaim(slot);
  // Kept in the notifier until its destructor runs. GetExitCodeThread goes on reporting
  // STILL_ACTIVE while the thread's windows and queue are being torn down.
  notifier.exitCode = block->start(block->arg);
  notifier.departing = winapi::LeaveBeforeThreadEnd();
  return nullptr;
}

}  // namespace

extern "C" uintptr_t _beginthreadex(void*, unsigned, _beginthreadex_proc_type startAddress,
                                    void* argList, unsigned initFlag, unsigned* threadId) {
  return Guarded<uintptr_t>(0, [&]() -> uintptr_t {
    // Creation flags such as a suspended start are refused rather than ignored. The security and
    // stack size arguments have no effect.
    if (startAddress == nullptr || initFlag != 0) {
      errno = EINVAL;
      SetLastError(ERROR_INVALID_PARAMETER);
      return 0;
    }
    if (ConsumeFailPoint(WINAPI_FAIL_BEGIN_THREAD)) {
      errno = EAGAIN;
      SetLastError(ERROR_NOT_ENOUGH_MEMORY);
      return 0;
    }
    auto block = std::make_shared<StartBlock>();
    block->start = startAddress;
    block->arg = argList;
    block->thread = std::make_shared<ThreadObject>();
    std::shared_ptr<ThreadObject> thread = block->thread;
    // Everything that can fail to allocate comes before the handle is taken.
    auto param = std::make_unique<std::shared_ptr<StartBlock>>(block);

    uintptr_t handle;
    {
      HandleTable& table = Handles();
      std::lock_guard<std::mutex> lock(table.mutex);
      // Registered before the thread exists, so that once it runs nothing is left that could fail;
      // if pthread_create fails, the entry is erased again.
      handle = table.next;
      table.next += 4;
      table.threads.emplace(handle, thread);
    }
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    // Nobody joins these threads. Their end is seen through ThreadObject, and a detached thread
    // frees its own resources.
    pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
    pthread_t pthread;
    // The pointer is only lent here. If creation fails, no thread will free it and the unique_ptr
    // still does.
    const int rc = pthread_create(&pthread, &attr, Trampoline, param.get());
    pthread_attr_destroy(&attr);
    if (rc == 0) param.release();  // the thread owns it now
    if (rc != 0) {
      HandleTable& table = Handles();
      std::lock_guard<std::mutex> lock(table.mutex);
      table.threads.erase(handle);
      errno = rc;
      SetLastError(ERROR_NOT_ENOUGH_MEMORY);
      return 0;
    }
    std::unique_lock<std::mutex> lock(block->idMutex);
    // Waits for the id even when the caller did not ask for it. The predicate covers a thread that
    // published before this wait began.
    block->idReady.wait(lock, [&] { return block->id != 0; });
    if (threadId != nullptr) *threadId = block->id;
    return handle;
  });
}

// Only thread handles are known here. An ended thread stays signalled, so later waits on it return
// at once.
extern "C" DWORD WINAPI WaitForSingleObject(HANDLE handle, DWORD milliseconds) {
  return Guarded<DWORD>(WAIT_FAILED, [&]() -> DWORD {
    std::shared_ptr<ThreadObject> thread = FindThread(handle);
    if (!thread) {
      SetLastError(ERROR_INVALID_HANDLE);
      return WAIT_FAILED;
    }
    std::unique_lock<std::mutex> lock(thread->mutex);
    if (WinapiVirtualTimeEnabled()) {
      // The turn goes to the others meanwhile, the thread waited for among them.
      const int64_t due =
          milliseconds == INFINITE
              ? -1
              : winapi::MonotonicNs() + static_cast<int64_t>(milliseconds) * 1000000;
      while (!thread->done && (due < 0 || winapi::MonotonicNs() < due)) {
        // Taken while the thread's mutex is still held. The end is noted under that mutex too, so
        // one that comes between the unlock and the sleep is newer than `seen`.
        const uint64_t seen = WinapiVirtualSnapshot();
        lock.unlock();
        WinapiVirtualSleep(seen, due);
        lock.lock();
      }
      // Decided by done and not by the clock, so a thread that ended right at the deadline counts
      // as signalled.
      return thread->done ? WAIT_OBJECT_0 : WAIT_TIMEOUT;
    }
    if (milliseconds == INFINITE) {
      thread->ended.wait(lock, [&] { return thread->done; });
      return WAIT_OBJECT_0;
    }
    // The predicate is tested before blocking, so 0 milliseconds is a plain poll, and spurious
    // wake-ups do not end the wait.
    return thread->ended.wait_for(lock, std::chrono::milliseconds(milliseconds),
                                  [&] { return thread->done; })
               ? WAIT_OBJECT_0
               : WAIT_TIMEOUT;
  });
}

// STILL_ACTIVE is an ordinary number that a start routine could return too, so only
// WaitForSingleObject tells such an ended thread from a running one.
extern "C" BOOL WINAPI GetExitCodeThread(HANDLE handle, LPDWORD exitCode) {
  return Guarded<BOOL>(FALSE, [&]() -> BOOL {
    std::shared_ptr<ThreadObject> thread = FindThread(handle);
    if (!thread || exitCode == nullptr) {
      SetLastError(ERROR_INVALID_HANDLE);
      return FALSE;
    }
    std::lock_guard<std::mutex> lock(thread->mutex);
    *exitCode = thread->done ? thread->exitCode : STILL_ACTIVE;
    return TRUE;
  });
}

extern "C" BOOL WINAPI CloseHandle(HANDLE handle) {
  return Guarded<BOOL>(FALSE, [&]() -> BOOL {
    HandleTable& table = Handles();
    std::lock_guard<std::mutex> lock(table.mutex);
    // Drops only the table's reference: the thread runs on, and waits already under way finish on
    // their own. Closing the same handle twice fails.
    if (table.threads.erase(reinterpret_cast<uintptr_t>(handle)) == 0) {
      SetLastError(ERROR_INVALID_HANDLE);
      return FALSE;
    }
    return TRUE;
  });
}

// Holds threads that have not yet passed the gate, after their id is published but before their
// start routine; those already past it are unaffected. Releasing wakes all held threads.
extern "C" void WinapiHoldNewThreads(BOOL hold) {
  HoldGate& gate = Gate();
  std::lock_guard<std::mutex> lock(gate.mutex);
  gate.hold = hold != FALSE;
  if (!gate.hold) gate.released.notify_all();
}
