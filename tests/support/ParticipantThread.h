// A thread of _beginthreadex that runs fn: under virtual time such a thread
// participates from its creation (others join with WinapiVirtualJoin).
#pragma once

#include <windows.h>
#include <process.h>

template <typename Fn>
HANDLE StartParticipant(Fn* fn) {
  return reinterpret_cast<HANDLE>(_beginthreadex(
      nullptr, 0, [](void* arg) -> unsigned {
        (*static_cast<Fn*>(arg))();
        return 0;
      },
      fn, 0, nullptr));
}
