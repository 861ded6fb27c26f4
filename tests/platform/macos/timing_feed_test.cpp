// The macOS report-time source end to end: the real feed on its real thread against the
// stand-in platform's HID manager. Report timestamps are mach absolute time, which stops while
// the Mac sleeps; the times the feed gives out must be on the clock that steady_clock reads
// (mach continuous time), or every figure after a sleep is made an hour late.
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include <IOKit/hid/IOHIDKeys.h>

#include "macos_standin/control.h"
#include "platform/timing_feed.h"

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
    sim::DeviceProperties properties;
    properties.product = "Mouse";
    properties.location = 0x14200000;
    properties.max_input_report_size = 8;
    const int mouse = sim::attach_device(kMouse, false, properties);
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

// Every mouse's connection is asked for a report buffer that outlasts the feed's thread held up
// for 100 ms at 8000 reports a second: the system tells of no report it drops.
TEST_F(MacosTimingFeed, EachMouseGetsADeepReportBuffer) {
  const int mouse = start();
  ASSERT_TRUE(sim::wait_until([&] { return sim::device_settings(mouse).size() == 2; }));
  const auto settings = sim::device_settings(mouse);
  EXPECT_EQ(settings.at(kIOHIDReportBufferEntrySizeKey), 8);
  EXPECT_GE(settings.at(kIOHIDMaxReportBufferCountKey), 800);
}

}  // namespace
}  // namespace qvn::report_timing
