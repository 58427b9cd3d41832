/*
 * Runs a derived class's Run on a thread of its own. Start passes the object to ThreadProc, so it
 * must outlive the thread; RequestStop only sets a flag that Run has to check. Join, then Reset,
 * makes another Start possible.
 */
#include "ipc/Thread.h"

#include <process.h>

Thread::~Thread() {
  if (HasHandle()) CloseHandle(handle);
}

bool Thread::HasHandle() const {
  return handle != nullptr && handle != reinterpret_cast<HANDLE>(static_cast<intptr_t>(-1));
}

bool Thread::Start() {
  if (started) return false;
  // A stop request left from a former run would make ThreadProc skip Run.
  stopRequested.store(false, std::memory_order_release);
  handle = reinterpret_cast<HANDLE>(_beginthreadex(nullptr, 0, ThreadProc, this, 0, &threadId));
  if (!HasHandle()) return false;
  started = true;
  return true;
}

void Thread::RequestStop() { stopRequested.store(true, std::memory_order_release); }

DWORD Thread::Join() {
  if (!HasHandle() || !started) return 0;
  return WaitForSingleObject(handle, INFINITE);
}

void Thread::Reset() {
  // Closing the handle does not end the thread.
  if (HasHandle()) CloseHandle(handle);
  handle = nullptr;
  threadId = 0;
  started = false;
}

unsigned __stdcall Thread::ThreadProc(void* param) {
  Thread* self = static_cast<Thread*>(param);
  self->running.store(true, std::memory_order_relaxed);
  // A stop requested before the body begins skips it.
  const unsigned exitCode = self->IsStopRequested() ? 0 : self->Run();
  self->running.store(false, std::memory_order_relaxed);
  return exitCode;
}
