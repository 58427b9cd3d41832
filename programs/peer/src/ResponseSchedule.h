// Responses waiting for their time: a min-heap on (due time, order of arrival),
// so that responses go out in the order they fall due and those that fall due
// together keep the order in which the handler produced them.
#ifndef TAMO_PEER_RESPONSESCHEDULE_H
#define TAMO_PEER_RESPONSESCHEDULE_H

#include "programs/peer/src/HeldString.h"

#include <cstddef>
#include <cstdint>
#include <queue>
#include <vector>

struct ScheduledResponse {
  int64_t dueMs = 0;
  uint64_t order = 0;
  uint64_t channel = 0;  // serial number of the client connection
  int32_t id = 0;
  HeldString data;  // nothing held: no data, only a disconnect
  bool disconnect = false;
  size_t countedBytes = 0;  // in its channel's dueAnswerBytes
};

class ResponseSchedule {
 public:
  void Add(ScheduledResponse response) {
    response.order = nextOrder_++;
    heap_.push(std::move(response));
  }
  bool Empty() const { return heap_.empty(); }
  int64_t NextDueMs() const { return heap_.top().dueMs; }
  // Removes and returns the earliest response; the schedule must not be empty.
  ScheduledResponse Take() {
    ScheduledResponse r = std::move(const_cast<ScheduledResponse&>(heap_.top()));
    heap_.pop();
    return r;
  }

 private:
  struct Later {
    bool operator()(const ScheduledResponse& a, const ScheduledResponse& b) const {
      return a.dueMs != b.dueMs ? a.dueMs > b.dueMs : a.order > b.order;
    }
  };
  std::priority_queue<ScheduledResponse, std::vector<ScheduledResponse>, Later> heap_;
  uint64_t nextOrder_ = 0;
};

#endif
