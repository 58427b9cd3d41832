// Request ids of one channel: 1, 2, ... up to INT32_MAX, each handed out once.
// When the range is used up the sequence yields 0 (a failed send) from then on
// rather than start again and reuse an id that may still be pending.
#ifndef TAMO_KIVIPC_REQUESTIDSEQUENCE_H
#define TAMO_KIVIPC_REQUESTIDSEQUENCE_H

#include <cstdint>
#include <limits>

namespace kivipc {

class RequestIdSequence {
 public:
  explicit RequestIdSequence(int32_t first = 1) : next_(first > 0 ? first : 0) {}

  int32_t Next() {
    if (next_ == 0) return 0;
    const int32_t id = next_;
    next_ = id == std::numeric_limits<int32_t>::max() ? 0 : id + 1;
    return id;
  }

 private:
  int32_t next_;
};

}  // namespace kivipc

#endif
