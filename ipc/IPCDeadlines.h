// The pending requests' deadlines, oldest first, kept by the manager itself so
// that a request times out on time however busy the message queue is: a
// window timer fires only when no posted message waits, so under steady
// traffic the timers alone would starve.
//
// Every request has the same time limit and requests are sent one after
// another, so a queue in sending order is also in order of the deadlines.
// Entries of requests that ended otherwise (answered, cancelled) are not
// searched for; they leave when they reach the front or when the queue is
// compacted, which keeps it within about twice the number of pending requests.
#ifndef TAMO_IPC_IPCDEADLINES_H
#define TAMO_IPC_IPCDEADLINES_H

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>

class IPCDeadlines {
 public:
  using Clock = std::chrono::steady_clock;

  // Records that request `id` falls due at `due` (no earlier than any deadline
  // recorded before). An id that does not rise above the previous one replaces
  // its older entries, so a channel that hands out an id again never makes the
  // new request inherit the old deadline.
  void Add(int32_t id, Clock::time_point due);

  // Drops the entries at the front whose request has ended (isPending false),
  // and, once most entries are such, every one of them.
  template <typename IsPending>
  void Prune(IsPending isPending, size_t pendingCount);

  // True when the oldest entry is due at `asOf`.
  bool HasDue(Clock::time_point asOf) const {
    return !entries_.empty() && entries_.front().due <= asOf;
  }
  // Takes the oldest entry if it is due at `asOf`; false when none is.
  bool TakeDue(Clock::time_point asOf, int32_t& id);

  void Clear();
  size_t Size() const { return entries_.size(); }

 private:
  struct Entry {
    Clock::time_point due;
    int32_t id;
  };
  std::deque<Entry> entries_;
  int32_t lastId_ = 0;
  bool anyId_ = false;
};

template <typename IsPending>
void IPCDeadlines::Prune(IsPending isPending, size_t pendingCount) {
  while (!entries_.empty() && !isPending(entries_.front().id)) entries_.pop_front();
  // Entries behind a request that is still waiting pile up while others get
  // answered: sweep them out once they outnumber the pending requests.
  if (entries_.size() > 2 * pendingCount + 64) {
    std::deque<Entry> kept;
    for (const Entry& entry : entries_) {
      if (isPending(entry.id)) kept.push_back(entry);
    }
    entries_.swap(kept);
  }
}

#endif
