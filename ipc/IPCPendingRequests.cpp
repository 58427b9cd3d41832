/*
 * Ties a map from id to handler to a list of deadlines: a map entry holds an iterator to its list
 * node, so a request leaves both without a search of the list. Reserve must come before each Add,
 * which moves the spare nodes in.
 */
#include "ipc/IPCPendingRequests.h"

#include <algorithm>
#include <iterator>
#include <utility>

void IPCPendingRequests::Reserve() {
  if (spareDeadline_.empty()) spareDeadline_.emplace_back();
  if (spareEntry_.empty()) {
    Entries scratch;
    // A map node can only come out of a map, so a scratch map allocates it; Add overwrites the key
    // 0.
    spareEntry_ = scratch.extract(scratch.emplace(0, Entry{nullptr, byDeadline_.end()}).first);
  }
}

void IPCPendingRequests::Add(int32_t id, Clock::time_point due) {
  // Both nodes move in from the room Reserve made: nothing is allocated.
  byDeadline_.splice(byDeadline_.end(), spareDeadline_, spareDeadline_.begin());
  const Deadlines::iterator deadline = std::prev(byDeadline_.end());
  *deadline = Deadline{due, id};
  auto found = byId_.find(id);
  if (found == byId_.end()) {
    spareEntry_.key() = id;
    spareEntry_.mapped() = Entry{nullptr, deadline};
    byId_.insert(std::move(spareEntry_));
    return;
  }
  // The id is still pending: its old deadline goes, its handler stays, and the spare map node is
  // left for a later Add.
  if (found->second.deadline != byDeadline_.end()) byDeadline_.erase(found->second.deadline);
  found->second.deadline = deadline;
}

void IPCPendingRequests::SetHandler(int32_t id, IPCResponseHandler* handler) {
  auto found = byId_.find(id);
  if (found == byId_.end()) found = byId_.emplace(id, Entry{nullptr, byDeadline_.end()}).first;
  found->second.handler = handler;
}

IPCResponseHandler* IPCPendingRequests::Take(int32_t id) {
  auto found = byId_.find(id);
  if (found == byId_.end()) return nullptr;
  IPCResponseHandler* handler = found->second.handler;
  if (found->second.deadline != byDeadline_.end()) byDeadline_.erase(found->second.deadline);
  byId_.erase(found);
  return handler;
}

bool IPCPendingRequests::TakeDue(Clock::time_point cutoff, int32_t& id,
                                 IPCResponseHandler*& handler) {
  if (byDeadline_.empty() || byDeadline_.front().due > cutoff) return false;
  id = byDeadline_.front().id;
  // The id was copied out first, because Take erases the list node that held it.
  handler = Take(id);
  return true;
}

void IPCPendingRequests::Clear() {
  byId_.clear();
  byDeadline_.clear();
}

bool IPCPendingRequests::Earliest(Clock::time_point& due) const {
  if (byDeadline_.empty()) return false;
  due = byDeadline_.front().due;
  return true;
}

void IPCPendingRequests::MakeDue(int32_t id, Clock::time_point now) {
  auto found = byId_.find(id);
  if (found == byId_.end() || found->second.deadline == byDeadline_.end()) return;
  // With the front due at 900 and now at 250, the request gets 250 and goes first. With the front
  // due at 100 it gets 100 and goes behind those due at 100, so the list stays sorted.
  const Clock::time_point due = std::min(byDeadline_.front().due, now);
  auto position = byDeadline_.begin();
  while (position != byDeadline_.end() && position->due <= due) ++position;
  found->second.deadline->due = due;
  byDeadline_.splice(position, byDeadline_, found->second.deadline);
}
