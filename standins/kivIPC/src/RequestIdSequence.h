// Request ids of one channel: 1, 2, ... up to INT32_MAX, then 1 again; 0 is
// never handed out. A request lives at most a few seconds, so an id comes back
// only after 2^31 - 1 sends, long after its former request has ended.
#ifndef TAMO_KIVIPC_REQUESTIDSEQUENCE_H
#define TAMO_KIVIPC_REQUESTIDSEQUENCE_H

#include <cstdint>
#include <limits>

namespace kivipc {

class RequestIdSequence {
 public:
  // `first` outside 1..INT32_MAX starts at 1.
  explicit RequestIdSequence(int32_t first = 1) : next_(first > 0 ? first : 1) {}

  int32_t Next() {
    const int32_t id = next_;
    next_ = id == std::numeric_limits<int32_t>::max() ? 1 : id + 1;
    return id;
  }

 private:
  int32_t next_;
};

}  // namespace kivipc

#endif
