// The snapshot: rate bookkeeping driven by explicit instants and report counts, the nearest
// standard rate, stability, the drain, the window position and the fixed texts.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "common/standard_rate.h"
#include "engine/snapshot.h"
#include "events.h"

namespace qvn {
namespace {

using namespace qvn::test;

// Tests run on an invented clock that counts from the default Instant, so no result depends on
// real time.
Instant at_ns(int64_t ns) { return Instant{} + std::chrono::nanoseconds(ns); }
// Rounds to the nearest nanosecond instead of truncating, since a product such as 300.6 * 1000000
// may land just below the whole number and lose 1 ns, which matters to the cases that sit exactly
// on a limit.
constexpr int64_t ms(double v) {
  return static_cast<int64_t>(v * 1'000'000.0 + (v < 0 ? -0.5 : 0.5));
}

// One capture state and one DPI state live through a whole test, so each snapshot sees what the
// earlier ones recorded; the next test starts with new ones.
class SnapshotFixture : public ::testing::Test {
 protected:
  CaptureSnapshot take(int64_t now_ns, uint64_t count) {
    SnapshotInputs in;
    in.now = at_ns(now_ns);
    in.report_count = count;
    // Status 1 reads as granted.
    in.access_status = 1;
    auto result = take_capture_snapshot(in, capture, dpi);
    // A fatal assertion cannot be used in a function that returns a value, so a failure is noted
    // here and an empty snapshot is returned in place of reading a value that is not there.
    EXPECT_TRUE(result.ok()) << result.error();
    return result.ok() ? result.value() : CaptureSnapshot{};
  }

  CaptureState capture;
  DpiState dpi;
};

// ---- Arithmetic -------------------------------------------------------------------------------

TEST(RateArithmeticTest, NearestStandardRateTiesGoLower) {
  struct Case {
    double rate;
    uint32_t expected;
  };
  // The cases sit on and just past the midpoints between neighbouring rates: 187.5 is halfway from
  // 125 to 250 and goes down to 125, 187.500001 goes up. Rates outside the range end at 125 or
  // 8000.
  const Case cases[] = {
      {0.001, 125}, {125, 125},   {187.5, 125},     {187.500001, 250}, {375, 250},
      {375.1, 500}, {750, 500},   {999, 1000},      {1500, 1000},      {1500.01, 2000},
      {3000, 2000}, {6000, 4000}, {6000.001, 8000}, {8000, 8000},      {1e9, 8000},
  };
  for (const Case &c : cases) {
    EXPECT_EQ(nearest_standard_rate(c.rate), c.expected) << c.rate;
  }
}

TEST(RateArithmeticTest, StabilityIsOneDecimalPercentCappedAt100) {
  struct Case {
    uint32_t observed;
    uint32_t polling;
    double expected;
  };
  // The result is observed / polling in percent, rounded to a tenth and limited to 100: 124 of 125
  // is 99.2. A polling rate of 0 gives 0.0 instead of a division by zero.
  const Case cases[] = {
      {998, 1000, 99.8}, {1004, 1000, 100.0}, {1000, 1000, 100.0}, {900, 1000, 90.0},
      {1, 8000, 0.0},  // 0.0125 % rounds to 0.0
      {4, 8000, 0.1},  // 0.05 % rounds half away from zero to 0.1
      {124, 125, 99.2},  {0, 1000, 0.0},      {1000, 0, 0.0},      {4294967295u, 125, 100.0},
  };
  for (const Case &c : cases) {
    EXPECT_EQ(compute_stability(c.observed, c.polling), c.expected)
        << c.observed << " of " << c.polling;
  }
}

// ---- Rate bookkeeping over sequences of snapshots -----------------------------------------------

struct Sample {
  int64_t t_ns;
  uint64_t count;
};

// The expected values describe the last snapshot of the sequence; the earlier ones just build up
// the history.
struct RateCase {
  std::string name;
  std::vector<Sample> samples;
  bool active;
  uint32_t observed;
  uint32_t polling;
  double stability;
};

// Snapshots every `step` ms from `from` to `to` (inclusive) of a stream of `hz` reports per second
// that started at 0 with count `base`.
std::vector<Sample> stream(double hz, int from_ms, int to_ms, int step_ms, uint64_t base = 0) {
  std::vector<Sample> out;
  for (int t = from_ms; t <= to_ms; t += step_ms) {
    // Counts are whole reports, so a report that is due but not complete is left out: 1000 per
    // second gives 16 at 16 ms.
    out.push_back({ms(t), base + static_cast<uint64_t>(std::floor(hz * t / 1000.0))});
  }
  return out;
}

std::vector<Sample> operator+(std::vector<Sample> a, const std::vector<Sample> &b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// An inactive snapshot at 0, one at 340 ms and one at 500 ms: the last measures over 160 ms.
std::vector<Sample> measured_over_160ms(uint64_t reports) {
  // At 500 ms the sample from 0 is too old to measure from, which leaves the one at 340 ms. With
  // 30 reports the rate is 30 / 0.16 s = 187.5 per second.
  return {{0, 0}, {ms(340), 10}, {ms(500), 10 + reports}};
}

std::vector<RateCase> rate_cases() {
  // Snapshots come every 16 ms, so the first one at or past the 500 ms period is at 512 ms. Its
  // oldest sample within 200 ms is at 320 ms: 192 reports in 192 ms, or 1000 per second.
  const auto kThousand = stream(1000, 0, 512, 16);  // measured at 512 ms
  // The count reached at 512 ms; repeating it means no new reports. Activity lasts 180 ms from the
  // last growth, hence the limit at 692 ms.
  const uint64_t kStopped = 512;
  // A measurement needs 500 ms since the last one and a sample 50 to 200 ms old, both ends
  // included. The standard rate is chosen from the unrounded value: 187.5 is shown as 188 but maps
  // to 125, although 188 itself would map to 250. For 998, 199 reports in 199.4 ms give 997.99.
  // When reports stop or the counter falls, the observed rate drops to 0 while the polling rate
  // stays.
  return {
      {"FirstSnapshotOnlyRecordsTheCount", {{0, 5000}}, false, 0, 0, 0.0},
      {"SecondSeesGrowthAndIsActiveBeforeAnyMeasurement", {{0, 0}, {ms(16), 16}}, true, 0, 0, 0.0},
      {"ThousandHzNotYetMeasuredAt496ms", stream(1000, 0, 496, 16), true, 0, 0, 0.0},
      {"ThousandHzMeasuredAt512ms", kThousand, true, 1000, 1000, 100.0},
      {"ReportsStopStillActiveAt180ms",
       kThousand + std::vector<Sample>{{ms(600), kStopped}, {ms(692), kStopped}}, true, 1000, 1000,
       100.0},
      {"ReportsStopInactiveJustPast180ms",
       kThousand + std::vector<Sample>{{ms(600), kStopped}, {ms(692) + 1, kStopped}}, false, 0,
       1000, 0.0},
      {"CounterGoingDownStartsAfresh", kThousand + std::vector<Sample>{{ms(528), 10}}, false, 0,
       1000, 0.0},
      {"AfterCounterWentDownGrowthIsActiveButUnmeasured",
       kThousand + std::vector<Sample>{{ms(528), 10}, {ms(544), 26}}, true, 0, 1000, 0.0},
      {"MeasurementDueWithoutRecentSampleKeepsRateAndRestartsPeriod",
       // Measured 1000 at 500 ms; the snapshot at 1100 ms is due but alone in its 200 ms, so it
       // changes nothing yet restarts the period: the 3000/s burst at 1200 ms is not measured.
       stream(1000, 0, 500, 100) + std::vector<Sample>{{ms(1100), 1700}, {ms(1200), 2000}}, true,
       1000, 1000, 100.0},
      {"Measures187_5As125", measured_over_160ms(30), true, 188, 125, 100.0},
      {"Measures375As250", measured_over_160ms(60), true, 375, 250, 100.0},
      {"Measures750As500", measured_over_160ms(120), true, 750, 500, 100.0},
      {"Measures3000As2000", measured_over_160ms(480), true, 3000, 2000, 100.0},
      {"Measures6000As4000", measured_over_160ms(960), true, 6000, 4000, 100.0},
      {"Measures7000As8000", measured_over_160ms(1120), true, 7000, 8000, 87.5},
      {"Observed998Gives99_8", {{0, 0}, {ms(300.6), 10}, {ms(500), 209}}, true, 998, 1000, 99.8},
      {"Observed1004CapsAt100", {{0, 0}, {ms(300.8), 10}, {ms(500), 210}}, true, 1004, 1000, 100.0},
      {"MeasuresExactly500msAfterLastUpdate",
       {{0, 0}, {ms(340), 10}, {ms(500), 40}},
       true,
       188,
       125,
       100.0},
      {"DoesNotMeasure1nsBefore500ms", {{0, 0}, {ms(340), 10}, {ms(500) - 1, 40}}, true, 0, 0, 0.0},
      {"SpanBelow50msIsNotMeasured", {{0, 0}, {ms(460) + 1, 10}, {ms(510), 40}}, true, 0, 0, 0.0},
      {"SpanOfExactly50msIsMeasured",
       {{0, 0}, {ms(450), 10}, {ms(500), 40}},
       true,
       600,
       500,
       100.0},
      {"SampleExactly200msOldIsUsed",
       {{0, 0}, {ms(300), 10}, {ms(500), 210}},
       true,
       1000,
       1000,
       100.0},
      {"SampleJustOver200msOldIsNot", {{0, 0}, {ms(300) - 1, 10}, {ms(500), 210}}, true, 0, 0, 0.0},
      {"ClockGoingBackwardsCountsAsNoTimePassed", kThousand + std::vector<Sample>{{ms(100), 600}},
       true, 1000, 1000, 100.0},
  };
}

// WithParamInterface adds the parameter without a second Test base, which TestWithParam would
// bring in beside the fixture's.
class RateTest : public SnapshotFixture, public ::testing::WithParamInterface<RateCase> {};

TEST_P(RateTest, LastSnapshotShowsExpectedRate) {
  CaptureSnapshot snap;
  // Every sample has to be taken, as the bookkeeping advances with each snapshot; just the last
  // result is kept.
  for (const Sample &s : GetParam().samples) snap = take(s.t_ns, s.count);
  EXPECT_EQ(snap.active, GetParam().active);
  EXPECT_EQ(snap.observed_rate, GetParam().observed);
  EXPECT_EQ(snap.polling_rate, GetParam().polling);
  EXPECT_EQ(snap.stability, GetParam().stability);
}

INSTANTIATE_TEST_SUITE_P(Cases, RateTest, ::testing::ValuesIn(rate_cases()),
                         [](const auto &info) { return info.param.name; });

TEST_F(SnapshotFixture, SamplesOlderThan500msAreDropped) {
  // The run is four times as long as the history kept, so old samples must have been dropped along
  // the way.
  for (const Sample &s : stream(1000, 0, 2000, 16)) take(s.t_ns, s.count);
  std::lock_guard guard(capture.lock);
  // 2000 ms back to 1504 ms: 32 samples of age at most 496 ms.
  EXPECT_EQ(capture.inner.rate_samples.size(), 32u);
  // The sample before this one, at 1488 ms, is 512 ms old and already gone.
  EXPECT_EQ(capture.inner.rate_samples.front().instant, at_ns(ms(1504)));
}

TEST_F(SnapshotFixture, ClearResetsPollingRateAndFirstSnapshotAfterIsInactive) {
  for (const Sample &s : stream(1000, 0, 512, 16)) take(s.t_ns, s.count);
  capture.clear();
  // The count has grown by 16 since the last snapshot, but the clear forgot that earlier count, so
  // this one is merely recorded and shows no activity.
  CaptureSnapshot snap = take(ms(528), 528);
  EXPECT_FALSE(snap.active);
  EXPECT_EQ(snap.polling_rate, 0u);
  EXPECT_EQ(snap.observed_rate, 0u);
}

TEST_F(SnapshotFixture, RateFollowsCounterWhileCaptureIsDisabled) {
  capture.set_enabled(false);
  // Dropped because capture is disabled, which the empty points and metrics below confirm.
  feed(capture, motion_event(4, 4, 1, 1));
  CaptureSnapshot snap;
  // Report counts arrive with the snapshot's inputs and not as events, so switching capture off
  // does not stop the rate.
  for (const Sample &s : stream(1000, 0, 512, 16)) snap = take(s.t_ns, s.count);
  EXPECT_EQ(snap.polling_rate, 1000u);
  EXPECT_TRUE(snap.points.empty());
  EXPECT_EQ(snap.metrics, MouseMetrics{});
}

// ---- Drain and metrics ------------------------------------------------------------------------

TEST_F(SnapshotFixture, DrainsPointsOldestFirstExactlyOnce) {
  // Each event has its own values in all four fields, so a lost, repeated or reordered point is
  // noticed.
  for (int i = 1; i <= 1500; ++i) feed(capture, motion_event(i, 2 * i, i, -i));
  feed(capture, button_event(kRight, true));
  feed(capture, wheel_event(-4));
  feed(capture, wheel_event(6, true));
  CaptureSnapshot first = take(0, 0);
  ASSERT_EQ(first.points.size(), 1500u);
  EXPECT_EQ(first.points.capacity(), 1500u);  // allocated at its exact length
  for (int i = 0; i < 1500; ++i) {
    // Index i holds event i + 1, since the events are numbered from 1.
    ASSERT_EQ(first.points[i], (PointDelta{i + 1, -(i + 1), i + 1, 2 * (i + 1), ButtonState{}}));
  }
  MouseMetrics expected;
  expected.buttons.right = true;
  expected.button_counts.right_down = 1;
  expected.position = {1500, 3000};
  expected.max_x = 1500;
  expected.max_y = 3000;
  expected.wheel_delta = -4;
  expected.wheel_down_count = 4;
  expected.side_wheel_delta = 6;
  expected.side_wheel_right_count = 6;
  EXPECT_EQ(first.metrics, expected);

  // The first snapshot took the points away, so with no new events there are none to hand out.
  CaptureSnapshot second = take(ms(16), 0);
  EXPECT_TRUE(second.points.empty());
  EXPECT_EQ(second.metrics, expected);  // metrics are copied, not drained

  feed(capture, motion_event(7, 7, 3, 3));
  CaptureSnapshot third = take(ms(32), 0);
  ASSERT_EQ(third.points.size(), 1u);
  EXPECT_EQ(third.points[0].dx, 3);
  // Right has been down since before the first snapshot; draining the points does not release held
  // buttons, so a new point still carries it.
  EXPECT_EQ(third.points[0].buttons.right, true);
}

TEST_F(SnapshotFixture, CarriesClearSignalAndFixedFields) {
  // Left and right go down, then right and left come up: one complete clear gesture.
  for (uint32_t b : {kLeft, kRight}) feed(capture, button_event(b, true));
  for (uint32_t b : {kRight, kLeft}) feed(capture, button_event(b, false));
  CaptureSnapshot snap = take(0, 0);
  EXPECT_EQ(snap.clear_signal, 1u);
  EXPECT_EQ(snap.scale_factor, 1.0);
  // Compares the characters, as the field is a plain C string.
  EXPECT_STREQ(snap.coordinate_space, "quartz");
}

// A button's switch chatter reaches the snapshot from the records' own times (a bridge that
// reads the mouse's node stamps each one); a clear forgets it, and records with no time (0)
// are never judged.
TEST_F(SnapshotFixture, BouncedButtonsFromTheRecordsTimes) {
  struct Step {
    uint32_t button;
    bool pressed;
    double at_ms;  // 0: the record carries no time
  };
  struct Case {
    const char *name;
    std::vector<Step> steps;
    // Entries follow the button numbers less one: left, right, middle, x1, x2. This differs from
    // ButtonState, where middle comes before right.
    std::vector<std::pair<uint64_t, double>> want;  // per record button: count, shortest ms
  };
  // A bounce is judged by the gap from a release to the next press of the same button. Released at
  // 1003 and pressed at 1008 gives 5 ms and counts; the double click's gap of 60 ms does not. x2
  // has gaps of 11 and 9 ms, so its count is 2 and its shortest 9. The middle button's gap of 0 ms
  // counts as well.
  const std::vector<Case> cases = {
      {"press, release 3 ms later, press 5 ms later",
       {{kLeft, true, 1000}, {kLeft, false, 1003}, {kLeft, true, 1008}, {kLeft, false, 1070}},
       {{1, 5}, {0, 0}, {0, 0}, {0, 0}, {0, 0}}},
      {"a clean 120 ms double click",
       {{kRight, true, 1000}, {kRight, false, 1060}, {kRight, true, 1120}, {kRight, false, 1180}},
       {{0, 0}, {0, 0}, {0, 0}, {0, 0}, {0, 0}}},
      {"whole-ms clock: release and press in one ms; the side button twice",
       {{kMiddle, true, 1000},
        {kMiddle, false, 1004},
        {kMiddle, true, 1004},
        {kMiddle, false, 1030},
        {kX2, true, 1000},
        {kX2, false, 1010},
        {kX2, true, 1021},
        {kX2, false, 1040},
        {kX2, true, 1049}},
       {{0, 0}, {0, 0}, {1, 0}, {0, 0}, {2, 9}}},
      {"records without a time are not judged",
       {{kLeft, true, 0}, {kLeft, false, 0}, {kLeft, true, 0}, {kLeft, false, 0}},
       {{0, 0}, {0, 0}, {0, 0}, {0, 0}, {0, 0}}},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    // Each case starts without the bounces, held buttons and release times of the one before.
    capture.clear();
    for (const Step &step : c.steps) {
      NativeMouseEvent e = button_event(step.button, step.pressed);
      // Record times are in nanoseconds; 0 ms stays 0, the mark of a record without a time.
      e.timestamp = static_cast<uint64_t>(ms(step.at_ms));
      feed(capture, e);
    }
    const CaptureSnapshot snap = take(0, 0);
    for (size_t i = 0; i < c.want.size(); ++i) {
      EXPECT_EQ(snap.bounces[i].count, c.want[i].first) << "button " << i + 1;
      EXPECT_DOUBLE_EQ(snap.bounces[i].shortest_ms, c.want[i].second) << "button " << i + 1;
    }
  }
  capture.clear();
  EXPECT_EQ(take(0, 0).bounces[0].count, 0u);
}

// ---- Window position, permission, DPI ---------------------------------------------------------

TEST_F(SnapshotFixture, WindowPositionIsInPointsRoundedAndSaturated) {
  struct Case {
    int32_t x, y;
    double scale;
    int32_t wx, wy;
  };
  const double kNaN = std::nan("");
  const int32_t kMax = std::numeric_limits<int32_t>::max();
  const int32_t kMin = std::numeric_limits<int32_t>::min();
  // Physical pixels are divided by the scale, and halves round away from zero: -3 / 2.0 = -1.5
  // becomes -2, and 1000 / 3.0 becomes 333.
  const Case cases[] = {
      {2880, 900, 2.0, 1440, 450},
      {-3, 5, 2.0, -2, 3},
      {3, -5, 2.0, 2, -3},
      {100, -100, 1.0, 100, -100},
      {1000, 1000, 3.0, 333, 333},
      {kMax, kMin, 0.5, kMax, kMin},  // beyond the int32 range after division
      {1, -1, 0.0, kMax, kMin},       // infinities saturate
      {0, 0, 0.0, 0, 0},              // 0/0 is NaN: 0
      {5, 5, kNaN, 0, 0},
  };
  for (const Case &c : cases) {
    SnapshotInputs in;
    // The position is given as pixels and the scale separately, so the division happens inside the
    // snapshot.
    in.inner_position = std::pair<int32_t, int32_t>{c.x, c.y};
    in.scale_factor = c.scale;
    auto r = take_capture_snapshot(in, capture, dpi);
    ASSERT_TRUE(r.ok());
    EXPECT_EQ(r.value().window_x, c.wx) << c.x << " @" << c.scale;
    EXPECT_EQ(r.value().window_y, c.wy) << c.y << " @" << c.scale;
  }
}

TEST_F(SnapshotFixture, WindowErrorsAnswerTheirTextAndLeaveStateUntouched) {
  struct Case {
    bool position_fails;
    std::string expected;
  };
  const Case cases[] = {
      {true, "failed to read window position: window not found"},
      {false, "failed to read window scale factor: monitor gone"},
  };
  for (const Case &c : cases) {
    // Leaves one point in the queue, which a failed snapshot must not drain.
    feed(capture, motion_event(9, 9, 1, 1));
    SnapshotInputs in;
    if (c.position_fails) {
      in.inner_position = make_error("window not found");
      // Both reads fail in this case, yet the position's error is the one expected, so the
      // position has to be examined first.
      in.scale_factor = make_error("never read");
    } else {
      in.scale_factor = make_error("monitor gone");
    }
    // A non-zero count would show up as the last report count if the bookkeeping ran before the
    // window checks.
    in.report_count = 77;
    auto r = take_capture_snapshot(in, capture, dpi);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error(), c.expected);
    std::lock_guard guard(capture.lock);
    EXPECT_EQ(capture.inner.points.size(), 1u);
    EXPECT_TRUE(capture.inner.rate_samples.empty());
    EXPECT_FALSE(capture.inner.last_report_count.has_value());
    // Empties the queue so that the next case again finds exactly the one point it feeds.
    capture.inner.points.clear();
  }
}

TEST_F(SnapshotFixture, PermissionTextFollowsAccessStatus) {
  // Values outside the known ones, negative included, fall back to unknown instead of failing the
  // snapshot.
  const std::pair<int32_t, std::string> cases[] = {
      {0, "unknown"}, {1, "granted"}, {2, "denied"}, {3, "unknown"}, {-1, "unknown"},
  };
  for (const auto &[status, text] : cases) {
    SnapshotInputs in;
    in.access_status = status;
    auto r = take_capture_snapshot(in, capture, dpi);
    ASSERT_TRUE(r.ok());
    EXPECT_EQ(r.value().capture_permission, text) << status;
  }
}

// The bridge's reason names the snapshot's capture_access_reason; a reason it does not know, or
// none, is null, and no source for it reads as none.
TEST_F(SnapshotFixture, AccessReasonNamesTheBridgesReason) {
  const std::pair<int32_t, const char *> cases[] = {
      {0, nullptr},      {1, "no_mouse"},         {2, "nodes_unreadable"},
      {3, "no_display"}, {4, "input_monitoring"}, {5, nullptr},
      {-1, nullptr},
  };
  for (const auto &[reason, name] : cases) {
    SnapshotInputs in;
    in.access_reason = reason;
    auto r = take_capture_snapshot(in, capture, dpi);
    ASSERT_TRUE(r.ok());
    // This comparison accepts null pointers and treats null as equal to null alone, so a missing
    // name and an empty text stay distinct.
    EXPECT_STREQ(r.value().capture_access_reason, name) << reason;
  }
  // The access reason's source is left out of the initialiser, so reading the inputs must cope
  // with its absence.
  const SnapshotSources without_reason{
      .now = [] { return Instant{}; },
      .report_count = [] { return uint64_t{0}; },
      .access_status = [] { return int32_t{1}; },
  };
  EXPECT_EQ(
      read_snapshot_inputs(without_reason, std::pair<int32_t, int32_t>{0, 0}, 1.0).access_reason,
      0);
}

TEST_F(SnapshotFixture, DpiIsNullWithoutValueWhateverTheConnection) {
  CaptureSnapshot snap = take(0, 0);
  EXPECT_FALSE(snap.dpi.has_value());
  EXPECT_FALSE(snap.dpi_connected);

  // Connecting does not supply a value; the flag and the DPI are reported independently.
  dpi.set_connected(true);
  snap = take(1, 0);
  EXPECT_FALSE(snap.dpi.has_value());
  EXPECT_TRUE(snap.dpi_connected);

  // A published value appears in the next snapshot and leaves the connection flag as it was.
  dpi.publish_dpi(1600);
  snap = take(2, 0);
  EXPECT_EQ(snap.dpi, std::optional<uint16_t>(1600));
  EXPECT_TRUE(snap.dpi_connected);
}

}  // namespace
}  // namespace qvn
