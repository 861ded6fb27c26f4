// The ring queue under the capture engine's points and samples.
#include "common/ring_queue.h"

#include <gtest/gtest.h>

#include <utility>
#include <vector>

namespace qvn {
namespace {

// Order through wrap-around, growth and copies.
TEST(RingQueueTest, KeepsFifoOrderThroughWrapAndGrowth) {
  RingQueue<int> q;
  q.reserve(4);
  std::vector<int> model;
  int next = 0;
  // Interleave pushes and pops so the head wraps before and after each growth.
  for (int round = 0; round < 50; ++round) {
    for (int i = 0; i < round % 7 + 1; ++i) {
      q.push_back(next);
      model.push_back(next++);
    }
    for (int i = 0; i < round % 5 && !model.empty(); ++i) {
      ASSERT_EQ(q.front(), model.front());
      q.pop_front();
      model.erase(model.begin());
    }
    ASSERT_EQ(q.size(), model.size());
    std::vector<int> got;
    RingQueue<int> copy = q;
    copy.append_to(got);
    ASSERT_EQ(got, model);
    if (!model.empty()) {
      ASSERT_EQ(q.back(), model.back());
    }
  }
  RingQueue<int> moved = std::move(q);
  EXPECT_EQ(moved.size(), model.size());
  EXPECT_TRUE(q.empty());  // NOLINT: a moved-from queue is empty by design
}

TEST(RingQueueTest, BoundedPushOverwritesOldestWithoutGrowing) {
  RingQueue<int> q;
  for (int i = 0; i < 10; ++i) q.push_bounded(i, 4);
  EXPECT_EQ(q.capacity(), 4u);
  std::vector<int> got;
  q.append_to(got);
  EXPECT_EQ(got, (std::vector<int>{6, 7, 8, 9}));
}

}  // namespace
}  // namespace qvn
