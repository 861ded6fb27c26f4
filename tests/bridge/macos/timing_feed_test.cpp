// The macOS report-time source end to end: the real feed on its real thread against the
// stand-in platform's HID manager. Report timestamps are mach absolute time, which stops while
// the Mac sleeps; the times the feed gives out must be on the clock that steady_clock reads
// (mach continuous time), or every figure after a sleep is made an hour late.
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "macos_standin/control.h"
#include "report_timing/timing_feed.h"
#include "report_timing/timing_tracker.h"

namespace qvn::report_timing {
namespace {

namespace sim = macos_standin;

const std::vector<std::pair<int32_t, int32_t>> kMouse = {{1, 2}};
constexpr int64_t kHourNs = 3'600'000'000'000;

class MacosTimingFeed : public ::testing::Test {
 protected:
  void SetUp() override {
    sim::reset();
    sim::set_access(kIOHIDAccessTypeGranted);
  }
  void TearDown() override {
    sim::end_run_loops();
    EXPECT_TRUE(sim::wait_until([&] { return queue->finished(); }))
        << "the feed's thread never ended";
    EXPECT_EQ(sim::objects().live, 0);
  }

  // Starts the feed with one mouse attached and waits until its manager delivers.
  int start() {
    const int mouse = sim::attach_device(kMouse, false, {"Mouse", 0x14200000});
    const auto started = start_timing_feed(queue, {});
    EXPECT_TRUE(started.ok()) << (started ? "" : started.error());
    EXPECT_TRUE(sim::wait_until(sim::counting_loop_running));
    return mouse;
  }

  std::vector<int64_t> times() {
    std::vector<int64_t> all;
    for (const TimestampBatch &b : queue->take())
      all.insert(all.end(), b.t_ns.begin(), b.t_ns.end());
    return all;
  }

  std::shared_ptr<TimestampQueue> queue = std::make_shared<TimestampQueue>();
};

TEST_F(MacosTimingFeed, ReportTimesAreOnSteadyClocksClockAfterASleep) {
  struct Case {
    const char *name;
    uint32_t numer, denom;
    uint64_t slept_ticks;
    uint64_t first_ticks, step_ticks;
    std::vector<int64_t> want;
  };
  const std::vector<Case> cases = {
      {"Intel, never asleep",
       1,
       1,
       0,
       5'000'000'000,
       1'000'000,
       {5'000'000'000, 5'001'000'000, 5'002'000'000}},
      {"Intel, an hour asleep",
       1,
       1,
       3'600'000'000'000,
       5'000'000'000,
       1'000'000,
       {kHourNs + 5'000'000'000, kHourNs + 5'001'000'000, kHourNs + 5'002'000'000}},
      {"Apple silicon (125/3), an hour asleep: 86.4e9 ticks",
       125,
       3,
       86'400'000'000,
       120'000'000,
       24'000,
       {kHourNs + 5'000'000'000, kHourNs + 5'001'000'000, kHourNs + 5'002'000'000}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    sim::reset();
    sim::set_access(kIOHIDAccessTypeGranted);
    sim::set_timebase(c.numer, c.denom);
    sim::set_mach_clocks(c.first_ticks, c.slept_ticks);
    queue = std::make_shared<TimestampQueue>();
    const int mouse = start();
    EXPECT_EQ(sim::deliver_reports(mouse, 3, 0, kIOHIDReportTypeInput, c.first_ticks, c.step_ticks),
              3);
    EXPECT_EQ(times(), c.want);
    sim::end_run_loops();
    ASSERT_TRUE(sim::wait_until([&] { return queue->finished(); }));
  }
}

// What `rate` does with them: 3 s of a 1000 Hz mouse read after an hour asleep, with "now" from
// the clock steady_clock reads, make three one-second figures, not one per look at the clock.
TEST_F(MacosTimingFeed, ThreeSecondsOfReportsAfterASleepAreThreeSeconds) {
  constexpr uint64_t kStart = 10'000'000'000;  // ticks (1/1): mach absolute time at the first
  sim::set_mach_clocks(kStart + 3'000'000'000, 3'600'000'000'000);
  const int mouse = start();
  TimingTracker tracker;
  std::vector<DeviceFigures> closed;
  int64_t now_ns = 0;
  // Read as `rate` reads: a batch of reports, then the clock, every 50 ms.
  for (int look = 0; look < 60; ++look) {
    EXPECT_EQ(sim::deliver_reports(mouse, 50, 0, kIOHIDReportTypeInput,
                                   kStart + static_cast<uint64_t>(look) * 50'000'000, 1'000'000),
              50);
    now_ns = static_cast<int64_t>(kStart + 3'600'000'000'000) + (look + 1) * 50'000'000;
    tracker.add_batches(queue->take(), closed);
    tracker.advance_to(now_ns - kLateReadMarginNs, closed);
  }
  tracker.flush(closed);
  int seconds = 0;
  for (const DeviceFigures &f : closed) seconds += f.total ? 0 : 1;
  EXPECT_EQ(seconds, 3);
}

}  // namespace
}  // namespace qvn::report_timing
