// Accumulation of native events into the capture state: buttons and the clear gesture, wheels,
// motion and its coordinate conversion, the points cap, enabling and clearing.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "engine/capture_state.h"
#include "events.h"

namespace qvn {
namespace {

using namespace qvn::test;

// The integer limits drive the counters and the coordinate conversion to the edges where plain
// arithmetic would overflow.
constexpr uint64_t kU64Max = std::numeric_limits<uint64_t>::max();
constexpr int32_t kI32Max = std::numeric_limits<int32_t>::max();
constexpr int32_t kI32Min = std::numeric_limits<int32_t>::min();
constexpr int64_t kI64Max = std::numeric_limits<int64_t>::max();
constexpr int64_t kI64Min = std::numeric_limits<int64_t>::min();
const double kNaN = std::nan("");
const double kInf = std::numeric_limits<double>::infinity();

// One step of a case: an event, or one of the state operations of the commands.
struct Step {
  // The default makes a step an event; for the other three operations run_steps does not look at
  // the event field.
  enum Op { Event, Clear, Enable, Disable } op = Event;
  NativeMouseEvent event{};
};
Step down(uint32_t b) { return {Step::Event, button_event(b, true)}; }
Step up(uint32_t b) { return {Step::Event, button_event(b, false)}; }
// Positive values count as up and negative ones as down, by magnitude: wheel(3) is three steps up,
// not one event.
Step wheel(int64_t v) { return {Step::Event, wheel_event(v)}; }
// On the side wheel, positive values count as right and negative ones as left.
Step side(int64_t v) { return {Step::Event, wheel_event(v, true)}; }
// The deltas default to 1 because a motion with both deltas zero is dropped whole, location
// included; a case that cares just about coordinates still needs some movement.
Step move(double x, double y, int32_t dx = 1, int32_t dy = 1) {
  return {Step::Event, motion_event(x, y, dx, dy)};
}
// The location stays 0,0, so a state that wrongly took its position from such an event would show
// a jump to the origin.
Step device(int32_t dx, int32_t dy) {
  NativeMouseEvent e{};
  e.kind = static_cast<uint32_t>(NativeEventKind::DeviceMotion);
  e.dx = dx;
  e.dy = dy;
  return {Step::Event, e};
}
// Every field that some kind reads is non-zero here, so an event with a bad kind or button would
// leave a visible trace if it were taken for a press, a wheel step or a motion.
Step raw(uint32_t kind, uint32_t button, int64_t value) {
  NativeMouseEvent e{};
  e.kind = kind;
  e.button = button;
  e.value = value;
  e.x = 5;
  e.y = 5;
  e.dx = 1;
  e.dy = 1;
  return {Step::Event, e};
}
const Step kClear{Step::Clear, {}};
const Step kEnable{Step::Enable, {}};
const Step kDisable{Step::Disable, {}};

// A reference into the live state beside a copy of the signal, which sits outside the inner state;
// the reference must be used while the test holds the state's lock.
struct Outcome {
  const CaptureInner &inner;
  uint64_t clear_signal;
};

struct AccumulationCase {
  // The name becomes part of the generated test name, so it must be unique and made of letters,
  // digits and underscores.
  std::string name;
  std::vector<Step> steps;
  // Runs once, after the last step, so a case can judge the end state but not the moments in
  // between.
  std::function<void(const Outcome &)> check;
};

// Events go through the same callback a bridge calls, while clear and enable act on the state
// directly. The caller takes the state's lock after this returns.
void run_steps(CaptureState &state, const std::vector<Step> &steps) {
  for (const Step &s : steps) {
    switch (s.op) {
      case Step::Event: feed(state, s.event); break;
      case Step::Clear: state.clear(); break;
      case Step::Enable: state.set_enabled(true); break;
      case Step::Disable: state.set_enabled(false); break;
    }
  }
}

// Copies the queue into a vector so that cases can index it, and leaves the queue as it was.
std::vector<PointDelta> points_of(const CaptureInner &in) {
  std::vector<PointDelta> out;
  in.points.append_to(out);
  return out;
}

// Everything of a fresh accumulator apart from the rate bookkeeping and reserved room.
void expect_empty(const Outcome &o) {
  const CaptureInner &in = o.inner;
  EXPECT_EQ(in.metrics.button_counts, ButtonCounts{});
  EXPECT_EQ(in.metrics.buttons, ButtonState{});
  // The armed flag is separate from the held buttons, so it needs its own check: a state with no
  // button down could still be left armed.
  EXPECT_FALSE(in.clear_gesture_armed);
  // The extra parentheses keep the comma between the template arguments from splitting the macro's
  // arguments.
  EXPECT_EQ(in.metrics.position, (std::pair<int32_t, int32_t>{0, 0}));
  EXPECT_EQ(in.metrics.max_x, 0);
  EXPECT_EQ(in.metrics.max_y, 0);
  EXPECT_EQ(in.metrics.wheel_delta, 0);
  EXPECT_EQ(in.metrics.wheel_up_count, 0u);
  EXPECT_EQ(in.metrics.wheel_down_count, 0u);
  EXPECT_EQ(in.metrics.side_wheel_delta, 0);
  EXPECT_EQ(in.metrics.side_wheel_left_count, 0u);
  EXPECT_EQ(in.metrics.side_wheel_right_count, 0u);
  EXPECT_TRUE(in.points.empty());
  EXPECT_EQ(in.device_counts, DeviceCounts{});
}

// Two presses followed by two releases; gesture(kLeft, kRight, kRight, kLeft) is left down, right
// down, right up, left up.
std::vector<Step> gesture(uint32_t first_down, uint32_t second_down, uint32_t first_up,
                          uint32_t second_up) {
  return {down(first_down), down(second_down), up(first_up), up(second_up)};
}

std::vector<Step> concat(std::vector<std::vector<Step>> parts) {
  std::vector<Step> out;
  for (auto &p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

// The dx of each move doubles as its serial number, which lets a case tell which points survived.
// Counting starts at 1 because dy is 0, and a move with dx 0 as well would be dropped.
std::vector<Step> many_moves(int n) {
  std::vector<Step> out;
  for (int i = 1; i <= n; ++i) out.push_back(move(i, -i, i, 0));
  return out;
}

std::vector<AccumulationCase> accumulation_cases() {
  return {
      {"PressAndReleaseCountTransitionsOnly",
       {down(kLeft), down(kLeft), up(kLeft), up(kLeft), up(kRight)},
       [](const Outcome &o) {
         // A press of a held button and a release of one that is not held count nothing, so two
         // lefts down and two up give one each, and the lone right release leaves no mark.
         ButtonCounts expected;
         expected.left_down = 1;
         expected.left_up = 1;
         EXPECT_EQ(o.inner.metrics.button_counts, expected);
         EXPECT_EQ(o.inner.metrics.buttons, ButtonState{});
       }},
      {"ButtonNumbersMapRightBeforeMiddle",
       {down(kLeft), down(kRight), down(kMiddle), down(kX1), down(kX2), up(kMiddle)},
       [](const Outcome &o) {
         // The counts run left, middle, right, x1, x2, each as down then up, while button number 2
         // is right and 3 is middle. Only the middle button is released, so swapping the two
         // numbers would put the 1 in right_up instead of middle_up.
         ButtonCounts expected{1, 0, 1, 1, 1, 0, 1, 0, 1, 0};
         EXPECT_EQ(o.inner.metrics.button_counts, expected);
         // Everything but the released middle button is still held.
         EXPECT_EQ(o.inner.metrics.buttons, (ButtonState{true, false, true, true, true}));
       }},
      {"OutOfRangeButtonsAndUnknownKindsIgnored",
       {raw(3, 0, 1), raw(3, 6, 1), raw(3, 0xFFFFFFFF, 1), raw(0, 1, 1), raw(2, 1, 1), raw(8, 1, 1),
        raw(0xFFFFFFFF, 1, 1)},
       expect_empty},
      {"GestureLeftFirstRightLast", gesture(kLeft, kRight, kLeft, kRight),
       [](const Outcome &o) {
         // The signal goes up once when both buttons have been released, not once per release.
         EXPECT_EQ(o.clear_signal, 1u);
         EXPECT_FALSE(o.inner.clear_gesture_armed);
         // The gesture's own presses and releases are counted like any others.
         EXPECT_EQ(o.inner.metrics.button_counts, (ButtonCounts{1, 1, 0, 0, 1, 1, 0, 0, 0, 0}));
       }},
      {"GestureLeftFirstLeftLast", gesture(kLeft, kRight, kRight, kLeft),
       [](const Outcome &o) { EXPECT_EQ(o.clear_signal, 1u); }},
      {"GestureRightFirstRightLast", gesture(kRight, kLeft, kLeft, kRight),
       [](const Outcome &o) { EXPECT_EQ(o.clear_signal, 1u); }},
      {"GestureRightFirstLeftLast", gesture(kRight, kLeft, kRight, kLeft),
       [](const Outcome &o) { EXPECT_EQ(o.clear_signal, 1u); }},
      {"GestureTwiceFiresTwice",
       concat({gesture(kLeft, kRight, kLeft, kRight), gesture(kRight, kLeft, kLeft, kRight)}),
       [](const Outcome &o) { EXPECT_EQ(o.clear_signal, 2u); }},
      {"HalfReleasedGestureStaysArmedAndFiresOnce",
       {down(kLeft), down(kRight), up(kLeft), down(kLeft), up(kLeft), up(kRight), down(kLeft),
        up(kLeft)},
       [](const Outcome &o) { EXPECT_EQ(o.clear_signal, 1u); }},
      {"ClearDuringGestureDisarmsAndForgetsHeldButtons",
       {down(kLeft), down(kRight), kClear, up(kLeft), up(kRight)},
       [](const Outcome &o) {
         // The clear disarms the gesture, so the two releases that follow complete nothing. It
         // also forgets that the buttons were held, so those releases are not counted either and
         // the state stays empty.
         EXPECT_EQ(o.clear_signal, 0u);
         expect_empty(o);
       }},
      {"GestureWithMiddleHeldFiresAtRightRelease",
       {down(kLeft), down(kRight), down(kMiddle), up(kLeft), up(kRight), up(kMiddle)},
       [](const Outcome &o) {
         // The gesture looks at left and right alone: a middle button held across both releases
         // neither blocks it nor fires it again.
         EXPECT_EQ(o.clear_signal, 1u);
         EXPECT_EQ(o.inner.metrics.button_counts.middle_up, 1u);
       }},
      {"MiddleX1X2NeverArm",
       {down(kMiddle), down(kX1), down(kX2), up(kMiddle), up(kX1), up(kX2),  // alone
        down(kLeft), down(kMiddle), up(kLeft), up(kMiddle),                  // with left only
        down(kX2), down(kRight), up(kX2), up(kRight),                        // with right only
        down(kX1), down(kLeft), up(kLeft), up(kX1)},
       [](const Outcome &o) {
         // Arming needs left and right down together. Every group here has at most one of them
         // held at a time, left being released before right is pressed.
         EXPECT_EQ(o.clear_signal, 0u);
         EXPECT_FALSE(o.inner.clear_gesture_armed);
       }},
      {"WheelSumsAndCounts",
       {wheel(3), wheel(-1)},
       [](const Outcome &o) {
         // Each event adds its magnitude to the count of its direction, and the delta is the
         // signed sum: 3 up, 1 down, 3 - 1 = 2.
         EXPECT_EQ(o.inner.metrics.wheel_up_count, 3u);
         EXPECT_EQ(o.inner.metrics.wheel_down_count, 1u);
         EXPECT_EQ(o.inner.metrics.wheel_delta, 2);
         EXPECT_EQ(o.inner.metrics.side_wheel_delta, 0);
       }},
      {"WheelDeltaClampsWhileCountsGrow",
       {wheel(9000), wheel(2000), wheel(5), wheel(-30000)},
       [](const Outcome &o) {
         // The delta is kept within -9999 to 9999. It stops at 9999 after the first two events,
         // and -30000 then takes it to the lower bound.
         EXPECT_EQ(o.inner.metrics.wheel_delta, -9999);
         // The counts know no such bound: 9000 + 2000 + 5 = 11005.
         EXPECT_EQ(o.inner.metrics.wheel_up_count, 11005u);
         EXPECT_EQ(o.inner.metrics.wheel_down_count, 30000u);
       }},
      {"WheelExtremesSaturate",
       {wheel(kI64Min), wheel(kI64Min), wheel(kI64Max), wheel(kI64Max), wheel(kI64Max)},
       [](const Outcome &o) {
         // |INT64_MIN| counts 2^63; two of them reach 2^64 and stop at the maximum.
         EXPECT_EQ(o.inner.metrics.wheel_down_count, kU64Max);
         // Three events are needed on this side: INT64_MAX is 2^63 - 1, so two reach 2^64 - 2, one
         // short of the maximum, and the third must saturate rather than wrap.
         EXPECT_EQ(o.inner.metrics.wheel_up_count, kU64Max);
         // The delta can come back from its lower bound, so saturating does not pin it there.
         EXPECT_EQ(o.inner.metrics.wheel_delta, 9999);
       }},
      {"WheelZeroIgnored", {wheel(0), side(0)}, expect_empty},
      {"SideWheelUsesItsOwnFields",
       {side(2), side(-5), side(kI64Min)},
       [](const Outcome &o) {
         EXPECT_EQ(o.inner.metrics.side_wheel_right_count, 2u);
         // The magnitude of INT64_MIN is 2^63, which does not fit in an int64_t, so it has to be
         // taken in unsigned arithmetic.
         EXPECT_EQ(o.inner.metrics.side_wheel_left_count, 5u + (uint64_t{1} << 63));
         EXPECT_EQ(o.inner.metrics.side_wheel_delta, -9999);
         EXPECT_EQ(o.inner.metrics.wheel_delta, 0);
         // Side steps must not leak into the vertical wheel's counts.
         EXPECT_EQ(o.inner.metrics.wheel_up_count + o.inner.metrics.wheel_down_count, 0u);
       }},
      {"CoordinatesRoundHalvesAwayFromZero",
       {move(10.5, -10.5), move(2.4999, -2.5)},
       [](const Outcome &o) {
         auto pts = points_of(o.inner);
         ASSERT_EQ(pts.size(), 2u);
         // 10.5 becomes 11 and -10.5 becomes -11; adding a half and rounding down would give -10
         // for the second.
         EXPECT_EQ(pts[0].screen_x, 11);
         EXPECT_EQ(pts[0].screen_y, -11);
         // 2.4999 lies below the half and goes to 2, while -2.5 goes away from zero to -3.
         EXPECT_EQ(o.inner.metrics.position, (std::pair<int32_t, int32_t>{2, -3}));
         // The maxima hold the largest magnitude seen, so they keep 11 after the pointer has
         // returned to 2, -3.
         EXPECT_EQ(o.inner.metrics.max_x, 11);
         EXPECT_EQ(o.inner.metrics.max_y, 11);
       }},
      {"CoordinatesSaturate",
       {move(1e12, -1e12)},
       [](const Outcome &o) {
         // Casting a double beyond the int32_t range is undefined in C++, so the value must be
         // limited before the conversion.
         EXPECT_EQ(o.inner.metrics.position, (std::pair<int32_t, int32_t>{kI32Max, kI32Min}));
         EXPECT_EQ(o.inner.metrics.max_x, kI32Max);
         EXPECT_EQ(o.inner.metrics.max_y, kI32Max);  // |INT32_MIN| saturates
       }},
      {"NonFiniteCoordinatesGiveZero",
       {move(100, 100), move(kNaN, kInf), move(-kInf, kNaN)},
       [](const Outcome &o) {
         // Infinity gives 0 like NaN and does not saturate, unlike the large finite values of the
         // case before.
         EXPECT_EQ(o.inner.metrics.position, (std::pair<int32_t, int32_t>{0, 0}));
         // The zeros that replace the bad values leave the earlier maximum standing.
         EXPECT_EQ(o.inner.metrics.max_x, 100);
         // A bad location does not drop the event: its deltas are real movement, so it still adds
         // a point.
         EXPECT_EQ(o.inner.points.size(), 3u);
       }},
      {"NegativeLocationRaisesMaximum",
       {move(-300, 20), move(50, -7)},
       [](const Outcome &o) {
         // Maxima compare magnitudes, so -300 outranks the later 50, while the position keeps its
         // sign.
         EXPECT_EQ(o.inner.metrics.max_x, 300);
         EXPECT_EQ(o.inner.metrics.max_y, 20);
         EXPECT_EQ(o.inner.metrics.position, (std::pair<int32_t, int32_t>{50, -7}));
       }},
      {"MotionWithoutMovementChangesNothing",
       {move(5, 6, 1, 0), move(900, 900, 0, 0)},
       [](const Outcome &o) {
         // With both deltas zero the event is skipped before its location is read into the state,
         // so 900 reaches neither the position nor the maxima.
         EXPECT_EQ(o.inner.metrics.position, (std::pair<int32_t, int32_t>{5, 6}));
         EXPECT_EQ(o.inner.metrics.max_x, 5);
         EXPECT_EQ(o.inner.points.size(), 1u);
       }},
      {"PointCarriesDeltaAndButtonsOfItsMoment",
       {move(1, 2, -4, 0), down(kLeft), down(kX2), move(3, 4, 0, 7)},
       [](const Outcome &o) {
         auto pts = points_of(o.inner);
         ASSERT_EQ(pts.size(), 2u);
         // The first point was recorded before the presses and keeps its empty button state; later
         // presses do not alter it. One non-zero delta is enough for a point.
         EXPECT_EQ(pts[0], (PointDelta{-4, 0, 1, 2, ButtonState{}}));
         EXPECT_EQ(pts[1], (PointDelta{0, 7, 3, 4, ButtonState{true, false, false, false, true}}));
       }},
      {"PointsCapDropsOldest", many_moves(8193),
       [](const Outcome &o) {
         auto pts = points_of(o.inner);
         ASSERT_EQ(pts.size(), kPointsCapacity);
         // 8193 moves are one more than the cap of 8192, so move 1 is gone and the rest run from 2
         // to 8193.
         EXPECT_EQ(pts.front().dx, 2);
         EXPECT_EQ(pts.back().dx, 8193);
         // Consecutive serial numbers prove that nothing is lost or reordered; the assertion stops
         // at the first gap instead of reporting thousands.
         for (size_t i = 1; i < pts.size(); ++i) ASSERT_EQ(pts[i].dx, pts[i - 1].dx + 1);
         EXPECT_EQ(o.inner.points.capacity(), kPointsCapacity);  // never past the cap
       }},
      {"PointsCapKeepsOrderAcrossManyWraps", many_moves(3 * 8192 + 17),
       [](const Outcome &o) {
         auto pts = points_of(o.inner);
         ASSERT_EQ(pts.size(), kPointsCapacity);
         // 24593 moves leave the last 8192, whose first is 24593 - 8191 = 16402, which is 2 * 8192
         // + 18.
         EXPECT_EQ(pts.front().dx, 2 * 8192 + 18);
         for (size_t i = 1; i < pts.size(); ++i) ASSERT_EQ(pts[i].dx, pts[i - 1].dx + 1);
       }},
      {"DeviceCountsAddUpBesideThePositionWithoutMovingIt",
       {move(40, 30, 2, 2), device(3, -2), device(-1, 5), device(0, 0), device(kI32Max, kI32Min),
        device(kI32Max, kI32Min)},
       [](const Outcome &o) {
         // Just the device events add up: 3 - 1 = 2 and -2 + 5 = 3, with the move's own 2, 2 left
         // out. The two extreme events push both sums past the int32_t range, so the totals must
         // be 64 bits wide.
         EXPECT_EQ(o.inner.device_counts,
                   (DeviceCounts{2 + 2 * int64_t{kI32Max}, 3 + 2 * int64_t{kI32Min}}));
         // Position, maxima and trace are the pointer's alone.
         EXPECT_EQ(o.inner.metrics.position, (std::pair<int32_t, int32_t>{40, 30}));
         EXPECT_EQ(o.inner.metrics.max_x, 40);
         EXPECT_EQ(o.inner.points.size(), 1u);
       }},
      {"DeviceCountsClearedWithTheRest", {device(4, 4), kClear}, expect_empty},
      {"DisabledDropsEverythingIncludingTheGesture",
       concat({{kDisable, move(5, 5), wheel(3), side(-2), device(1, 1)},
               gesture(kLeft, kRight, kLeft, kRight)}),
       [](const Outcome &o) {
         // Buttons are dropped too while disabled, so a complete gesture cannot raise the signal.
         EXPECT_EQ(o.clear_signal, 0u);
         expect_empty(o);
       }},
      {"EnablingAgainWithSameValueStillClears",
       {move(5, 5), down(kLeft), wheel(2), kEnable},
       expect_empty},
      {"DisablingClearsAndEnablingResumes",
       {move(5, 5), kDisable, move(6, 6), kEnable, wheel(4)},
       [](const Outcome &o) {
         // The first point went with the disabling and the second was dropped while disabled;
         // enabling brings neither back.
         EXPECT_TRUE(o.inner.points.empty());
         EXPECT_EQ(o.inner.metrics.position, (std::pair<int32_t, int32_t>{0, 0}));
         EXPECT_EQ(o.inner.metrics.wheel_up_count, 4u);
       }},
      {"ClearKeepsClearSignal",
       concat({gesture(kLeft, kRight, kLeft, kRight), {move(1, 1), kClear}}),
       [](const Outcome &o) {
         // The signal is a running count that a clear leaves alone, so a reader comparing it with
         // an earlier value does not lose a gesture.
         EXPECT_EQ(o.clear_signal, 1u);
         expect_empty(o);
       }},
  };
}

class AccumulationTest : public ::testing::TestWithParam<AccumulationCase> {};

TEST_P(AccumulationTest, EndsInExpectedState) {
  CaptureState state;
  run_steps(state, GetParam().steps);
  // Taken after the steps have run and held while the check reads the inner state through its
  // reference.
  std::lock_guard guard(state.lock);
  GetParam().check(Outcome{state.inner, state.clear_signal.load()});
}

INSTANTIATE_TEST_SUITE_P(Cases, AccumulationTest, ::testing::ValuesIn(accumulation_cases()),
                         [](const auto &info) { return info.param.name; });

TEST(CaptureStateTest, NullContextOrEventIsIgnored) {
  CaptureState state;
  // The event carries movement, so it would leave a point if either call took it.
  NativeMouseEvent e = motion_event(1, 1, 1, 1);
  native_mouse_callback(nullptr, &e);
  native_mouse_callback(&state, nullptr);
  std::lock_guard guard(state.lock);
  EXPECT_TRUE(state.inner.points.empty());
}

TEST(CaptureStateTest, FreshAndClearedStateHaveTheirRoomReserved) {
  CaptureState state;
  {
    // The inner scope releases the lock before the feeding and the clear below.
    std::lock_guard guard(state.lock);
    EXPECT_GE(state.inner.points.capacity(), kPointsReserve);
    EXPECT_GE(state.inner.rate_samples.capacity(), kRateSamplesReserve);
    // Each rate field gets a value unlike its fresh one; otherwise the checks after the clear
    // would pass without any reset.
    state.inner.polling_rate = 1000;
    state.inner.measured_rate = 999.0;
    state.inner.last_report_count = 7;
    state.inner.last_report_increase = Instant{};
    state.inner.rate_samples.push_back(RateSample{Instant{}, 7});
  }
  for (const Step &s : many_moves(5000)) feed(state, s.event);
  state.clear();
  // Clearing does not switch capture off.
  EXPECT_TRUE(state.enabled.load());
  std::lock_guard guard(state.lock);
  const CaptureInner &in = state.inner;
  // The grown storage is given back; the fresh queue holds its usual room again.
  EXPECT_EQ(in.points.capacity(), kPointsReserve);
  EXPECT_TRUE(in.points.empty());
  EXPECT_TRUE(in.rate_samples.empty());
  EXPECT_FALSE(in.last_report_count.has_value());
  EXPECT_FALSE(in.last_report_increase.has_value());
  EXPECT_EQ(in.measured_rate, 0.0);
  EXPECT_EQ(in.polling_rate, 0u);
}

}  // namespace
}  // namespace qvn
