// The timestamp queue's bound: past it the newest timestamps are dropped and counted, what is
// kept stays in order, and a take makes room again.
#include "platform/timestamp_queue.h"

#include <gtest/gtest.h>

#include <numeric>
#include <vector>

namespace qvn::report_timing {
namespace {

std::vector<int64_t> stamps(int64_t from, size_t n) {
  std::vector<int64_t> v(n);
  std::iota(v.begin(), v.end(), from);
  return v;
}

TEST(TimestampQueue, HoldsAtMostItsLimitAndCountsWhatItDrops) {
  struct Case {
    std::vector<size_t> pushes;  // sizes pushed for one device, stamps counting up
    size_t kept;
    uint64_t dropped;
  };
  const std::vector<Case> cases = {
      {{3, 4}, 7, 0},         // below the limit of 8
      {{8}, 8, 0},            // exactly the limit
      {{5, 5}, 8, 2},         // the second push is cut
      {{8, 1, 100}, 8, 101},  // once full, nothing more is kept
      {{20}, 8, 12},
  };
  for (const Case &c : cases) {
    TimestampQueue queue(8);
    int64_t next = 0;
    for (size_t n : c.pushes) {
      queue.push("mouse", stamps(next, n));
      next += static_cast<int64_t>(n);
    }
    std::vector<int64_t> kept;
    for (const TimestampBatch &b : queue.take())
      kept.insert(kept.end(), b.t_ns.begin(), b.t_ns.end());
    EXPECT_EQ(kept, stamps(0, c.kept)) << ::testing::PrintToString(c.pushes);
    EXPECT_EQ(queue.dropped(), c.dropped) << ::testing::PrintToString(c.pushes);
  }
}

TEST(TimestampQueue, TakeMakesRoomAndDeparturesAreNeverDropped) {
  TimestampQueue queue(4);
  queue.push("a", stamps(0, 6));
  queue.push_gone("a");  // a departure takes no room and is kept even when full
  queue.push("b", stamps(100, 1));
  std::vector<TimestampBatch> first = queue.take();
  ASSERT_EQ(first.size(), 2u);
  EXPECT_EQ(first[0].t_ns, stamps(0, 4));
  EXPECT_TRUE(first[1].gone);
  EXPECT_EQ(queue.dropped(), 3u);
  queue.push("b", stamps(200, 4));
  std::vector<TimestampBatch> second = queue.take();
  ASSERT_EQ(second.size(), 1u);
  EXPECT_EQ(second[0].t_ns, stamps(200, 4));
  EXPECT_EQ(queue.dropped(), 3u);  // counted since the queue was made
}

}  // namespace
}  // namespace qvn::report_timing
