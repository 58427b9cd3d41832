// The pending requests: each one's handler by request id, and their deadlines
// in sending order. Every request has the same time limit, so sending order is
// deadline order and the oldest request is always the first to fall due.
//
// Reserve() makes room for one more request before it is sent, so that
// recording a request the channel has taken cannot fail; nothing else here
// allocates or throws.
#ifndef TAMO_IPC_IPCPENDINGREQUESTS_H
#define TAMO_IPC_IPCPENDINGREQUESTS_H

#include "ipc/IPCResponseHandler.h"
#include "ipc/PlatformClock.h"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <list>
#include <map>

class IPCPendingRequests {
 public:
  using Clock = PlatformClock;

  // Room for one Add; throws std::bad_alloc when there is none.
  void Reserve();
  // Records request `id`, due at `due` (no earlier than the deadlines before
  // it), in the room Reserve made; its handler follows with SetHandler. An id
  // still pending starts over with the new deadline.
  void Add(int32_t id, Clock::time_point due);
  // Stores the handler of `id`. An id that Add did not record gets an entry
  // without a deadline (this may throw std::bad_alloc).
  void SetHandler(int32_t id, IPCResponseHandler* handler);

  // Removes `id` and gives its handler (null when none was set, or when `id`
  // is not pending).
  IPCResponseHandler* Take(int32_t id);
  // Removes the oldest request if its deadline is at or before `cutoff`,
  // giving its id and handler; false when none is due.
  bool TakeDue(Clock::time_point cutoff, int32_t& id, IPCResponseHandler*& handler);
  void Remove(int32_t id) { Take(id); }
  void Clear();

  // The earliest deadline; false when no request has one.
  bool Earliest(Clock::time_point& due) const;
  // For tests: the deadline of `id` is `now`, ahead of all others but those
  // made due before.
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

  Entries byId_;
  Deadlines byDeadline_;  // oldest first
  // The room that Reserve makes: a list node and a map node.
  Deadlines spareDeadline_;
  Entries::node_type spareEntry_;
};

#endif
