/*
 * Appends deadlines at the back and takes them from the front, so a due check looks at one entry.
 */
#include "ipc/IPCDeadlines.h"

#include <algorithm>

void IPCDeadlines::Add(int32_t id, Clock::time_point due) {
  if (anyId_ && id <= lastId_) {
    entries_.erase(std::remove_if(entries_.begin(), entries_.end(),
                                  [id](const Entry& entry) { return entry.id == id; }),
                   entries_.end());
  }
  entries_.push_back(Entry{due, id});
  lastId_ = id;
  anyId_ = true;
}

bool IPCDeadlines::TakeDue(Clock::time_point asOf, int32_t& id) {
  if (!HasDue(asOf)) return false;
  id = entries_.front().id;
  entries_.pop_front();
  return true;
}

void IPCDeadlines::Clear() {
  entries_.clear();
  lastId_ = 0;
  // With no last id, the next Add skips the scan whatever its id.
  anyId_ = false;
}
