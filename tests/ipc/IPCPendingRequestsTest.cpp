// The pending requests' table: deadlines in sending order, requests that end
// otherwise leaving it at once, and ids sent again.
#include "ipc/IPCPendingRequests.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

using Clock = IPCPendingRequests::Clock;
using std::chrono::milliseconds;

class NullHandler : public IPCResponseHandler {
 public:
  void OnResponse(const char*, int) override {}
  void Reserved() override {}
  void OnTimeout() override {}
};

const Clock::time_point t0{};

// Makes one pending request in the order Reserve, Add, SetHandler. Deadlines are offsets from the
// fixed t0, so no test here waits on or depends on the real clock.
void Add(IPCPendingRequests& pending, int32_t id, int dueMs, IPCResponseHandler* handler) {
  pending.Reserve();
  pending.Add(id, t0 + milliseconds(dueMs));
  pending.SetHandler(id, handler);
}

// TakeDue hands out one request per call until none is due. The cutoff is inclusive: a request due
// at 6000 is taken at 6000 but not at 5999.
std::vector<int32_t> TakeAllDue(IPCPendingRequests& pending, int cutoffMs) {
  std::vector<int32_t> ids;
  int32_t id = 0;
  IPCResponseHandler* handler = nullptr;
  while (pending.TakeDue(t0 + milliseconds(cutoffMs), id, handler)) ids.push_back(id);
  return ids;
}

TEST(PendingRequests, FallDueInSendingOrderAndNoneEarly) {
  NullHandler h;
  IPCPendingRequests pending;
  Add(pending, 7, 5000, &h);
  Add(pending, 3, 5000, &h);  // ids need not rise: the channel's wrap around
  Add(pending, 9, 5007, &h);
  Clock::time_point earliest;
  ASSERT_TRUE(pending.Earliest(earliest));
  EXPECT_EQ(earliest, t0 + milliseconds(5000));
  EXPECT_EQ(TakeAllDue(pending, 4999), std::vector<int32_t>{});
  // Ids 7 and 3 share the deadline 5000 and come out as they were added, not by number; 9 is due
  // at 5007, one millisecond past this cutoff.
  EXPECT_EQ(TakeAllDue(pending, 5006), (std::vector<int32_t>{7, 3}));
  EXPECT_EQ(TakeAllDue(pending, 9000), std::vector<int32_t>{9});
  EXPECT_EQ(pending.Count(), 0u);
  EXPECT_FALSE(pending.Earliest(earliest));
}

TEST(PendingRequests, EndedRequestsLeaveAtOnceAndAnIdSentAgainStartsOver) {
  NullHandler a, b;
  IPCPendingRequests pending;
  Add(pending, 1, 5000, &a);
  Add(pending, 2, 5001, &a);
  Add(pending, 3, 5002, &a);
  EXPECT_EQ(pending.Take(1), &a);  // answered
  EXPECT_EQ(pending.Take(1), nullptr);
  pending.Remove(3);  // cancelled
  Add(pending, 2, 6000, &b);  // the channel gave 2 out again
  // Id 1 was taken, 3 removed, and the second Add of 2 replaced its first entry, which leaves one.
  EXPECT_EQ(pending.Count(), 1u);
  // The first deadline of id 2, 5001, has passed by now; it must not end the newer request, due at
  // 6000.
  EXPECT_EQ(TakeAllDue(pending, 5999), std::vector<int32_t>{});
  EXPECT_EQ(TakeAllDue(pending, 6000), std::vector<int32_t>{2});
  EXPECT_EQ(pending.Count(), 0u);
}

TEST(PendingRequests, MadeDueComeFirstInTheOrderMade) {
  NullHandler h;
  IPCPendingRequests pending;
  for (int32_t id = 1; id <= 4; ++id) Add(pending, id, 5000 + id, &h);
  pending.MakeDue(3, t0 + milliseconds(100));
  pending.MakeDue(4, t0 + milliseconds(200));
  pending.MakeDue(99, t0);  // not pending: nothing
  // Id 4 was made due with 200, yet a cutoff of 100 takes it as well, right behind 3.
  EXPECT_EQ(TakeAllDue(pending, 100), (std::vector<int32_t>{3, 4}));
  EXPECT_EQ(TakeAllDue(pending, 9000), (std::vector<int32_t>{1, 2}));
}

TEST(PendingRequests, AHandlerWithoutASendHasNoDeadline) {
  NullHandler h;
  IPCPendingRequests pending;
  pending.SetHandler(5, &h);
  // The cutoff of about 12 days finds nothing, because only Add gives a deadline; Take still finds
  // the handler by its id.
  EXPECT_EQ(TakeAllDue(pending, 1 << 30), std::vector<int32_t>{});
  EXPECT_EQ(pending.Take(5), &h);
}

}  // namespace
