// The timestamp queue between a reading thread and the statistics: everything pushed arrives,
// once, in order per device, with a device's departure after its last reports.
#include "platform/timestamp_queue.h"

#include <gtest/gtest.h>

#include <map>
#include <thread>
#include <vector>

namespace qvn::report_timing {
namespace {

TEST(TimestampQueue, ReaderAndStatisticsThreadsMeetInOrder) {
  constexpr int64_t kReports = 20000;
  TimestampQueue queue;
  std::thread reader([&] {
    // Two mice in small batches, as poll hands them over; "b" leaves halfway and comes back.
    for (int64_t i = 0; i < kReports; i += 4) {
      const int64_t a[] = {i, i + 1, i + 2, i + 3};
      queue.push("a", a);
      const int64_t b[] = {i};
      queue.push("b", b);
      if (i == kReports / 2) queue.push_gone("b");
    }
    queue.finish();
  });
  std::map<std::string, std::vector<int64_t>> seen;
  int gone_at = -1;
  while (true) {
    const bool finished = queue.finished();  // read before the last take, as the readers do
    for (const TimestampBatch &batch : queue.take()) {
      if (batch.gone) {
        gone_at = static_cast<int>(seen["b"].size());
        continue;
      }
      auto &v = seen[batch.device];
      v.insert(v.end(), batch.t_ns.begin(), batch.t_ns.end());
    }
    if (finished) break;
  }
  reader.join();
  ASSERT_EQ(seen["a"].size(), static_cast<size_t>(kReports));
  for (int64_t i = 0; i < kReports; ++i) ASSERT_EQ(seen["a"][i], i);
  ASSERT_EQ(seen["b"].size(), static_cast<size_t>(kReports / 4));
  for (int64_t i = 0; i < kReports / 4; ++i) ASSERT_EQ(seen["b"][i], 4 * i);
  EXPECT_EQ(gone_at, kReports / 8 + 1);  // after b's report at kReports / 2
}

}  // namespace
}  // namespace qvn::report_timing
