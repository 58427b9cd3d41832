// The pending requests: each one's handler by request id, and their deadlines
// in sending order. Every request has the same time limit, so sending order is
// deadline order and the oldest request is always the first to fall due.
//
// Reserve() makes the room for one more request before it is sent, so that
// recording a request that the channel has taken cannot fail; nothing else
// here allocates, and nothing throws once the room is made.
#ifndef TAMO_IPC_IPCPENDINGREQUESTS_H
#define TAMO_IPC_IPCPENDINGREQUESTS_H

#include "ipc/IPCResponseHandler.h"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <list>
#include <map>

class IPCPendingRequests {
 public:
  using Clock = std::chrono::steady_clock;

  // Room for one Add; throws std::bad_alloc when there is none.
  void Reserve();
  // Records request `id`, due at `due` (no earlier than the deadlines recorded
  // before), in the room Reserve made; its handler comes with SetHandler. An
  // id that is still pending starts over: its old deadline goes.
  void Add(int32_t id, Clock::time_point due);
  // Stores the handler of `id`, replacing any other. An id that Add did not
  // record gets an entry without a deadline (may throw std::bad_alloc).
  void SetHandler(int32_t id, IPCResponseHandler* handler);

  // The handler of `id`, whose deadline is dropped: its outcome is being
  // delivered. Null when `id` is not pending (the entry, if any, stays).
  IPCResponseHandler* TakeForDelivery(int32_t id);
  // Takes the oldest deadline if it is at or before `cutoff`: its id and
  // handler (null when none was set). False when none is due.
  bool TakeDue(Clock::time_point cutoff, int32_t& id, IPCResponseHandler*& handler);
  // Removes the entry of `id` if it still holds `handler`.
  void RemoveIf(int32_t id, IPCResponseHandler* handler);
  void Remove(int32_t id);
  void Clear();

  // The earliest deadline; false when no request has one.
  bool Earliest(Clock::time_point& due) const;
  // For tests: the deadline of `id` is now, ahead of every other.
  void MakeDue(int32_t id, Clock::time_point now);

  bool Contains(int32_t id) const { return byId_.count(id) != 0; }
  size_t Count() const { return byId_.size(); }

 private:
  struct Deadline {
    Clock::time_point due;
    int32_t id;
  };
  using Deadlines = std::list<Deadline>;
  struct Entry {
    IPCResponseHandler* handler;
    Deadlines::iterator deadline;  // byDeadline_.end() when it has none
  };
  using Entries = std::map<int32_t, Entry>;

  void DropDeadline(Entry& entry);

  Entries byId_;
  Deadlines byDeadline_;  // oldest first
  // The room that Reserve made: one list node and one map node.
  Deadlines spareDeadline_;
  Entries::node_type spareEntry_;
};

#endif
