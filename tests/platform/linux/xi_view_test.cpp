// XInput2 raw events → records, without an X server: each case plays a short sequence of raw
// events from one device (with the pointer position the server would answer) through
// view_raw_event and lists the records it gives.
#include "platform/linux/xi_view.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <optional>
#include <string>
#include <vector>

namespace qvn::bridge::linux_x11 {
namespace {

constexpr uint32_t kButton = 3, kWheel = 4, kSideWheel = 5, kMotion = 6;

struct Step {
  int evtype;
  int detail = 0;
  int flags = 0;
  std::vector<Valuator> valuators = {};
  std::optional<PointerPosition> pointer = std::nullopt;
  uint64_t time_ms = 1000;
};

Step press(int button, int flags = 0) { return {kXiRawButtonPress, button, flags}; }
Step release(int button, int flags = 0) { return {kXiRawButtonRelease, button, flags}; }
Step motion(std::vector<Valuator> v, std::optional<PointerPosition> at = PointerPosition{}) {
  return {kXiRawMotion, 0, 0, std::move(v), at};
}
Step emulated_motion(std::vector<Valuator> v) {
  return {kXiRawMotion, 0, kXiPointerEmulated, std::move(v), std::nullopt};
}

struct Expected {
  uint32_t kind;
  uint32_t button = 0;
  int64_t value = 0;
  double x = 0, y = 0;
  int32_t dx = 0, dy = 0;
};

struct Case {
  const char *name;
  std::vector<Step> steps;
  std::vector<Expected> records;
  DeviceAxes axes = {};
  int scale = 1;
};

// A smooth-scrolling mouse as libinput presents it: horizontal valuator 2, vertical 3, 15 per
// wheel detent.
DeviceAxes smooth_wheel() {
  DeviceAxes axes;
  axes.scroll = {{2, true, 15.0}, {3, false, 15.0}};
  return axes;
}

std::string show(const std::vector<NativeMouseEvent> &records) {
  std::string out;
  for (const auto &r : records) {
    out += "{kind " + std::to_string(r.kind) + " button " + std::to_string(r.button) + " value " +
           std::to_string(r.value) + " x " + std::to_string(r.x) + " y " + std::to_string(r.y) +
           " dx " + std::to_string(r.dx) + " dy " + std::to_string(r.dy) + "} ";
  }
  return out.empty() ? "none" : out;
}

// The raw event of a step, as the X connection copies it out of an XIRawEvent.
RawInput input_of(const Step &s) {
  RawInput input;
  input.evtype = s.evtype;
  input.detail = s.detail;
  input.flags = s.flags;
  input.time_ms = s.time_ms;
  input.valuators = s.valuators;
  return input;
}

std::vector<NativeMouseEvent> play(Case c) {
  std::vector<NativeMouseEvent> got;
  std::optional<PointerPosition> previous;
  for (const Step &s : c.steps) {
    const RawInput input = input_of(s);
    const std::optional<PointerPosition> pointer =
        needs_pointer_position(input) ? s.pointer : std::nullopt;
    const RawEventRecords records = view_raw_event(input, c.axes, pointer, previous, c.scale);
    if (pointer) previous = pointer;
    got.insert(got.end(), records.view().begin(), records.view().end());
  }
  return got;
}

class XiViewTest : public ::testing::TestWithParam<Case> {};

TEST_P(XiViewTest, GivesTheRecords) {
  const Case &c = GetParam();
  const std::vector<NativeMouseEvent> got = play(c);
  ASSERT_EQ(got.size(), c.records.size()) << show(got);
  for (size_t i = 0; i < got.size(); ++i) {
    const Expected &e = c.records[i];
    EXPECT_EQ(got[i].kind, e.kind) << i << ": " << show(got);
    EXPECT_EQ(got[i].button, e.button) << i << ": " << show(got);
    EXPECT_EQ(got[i].value, e.value) << i << ": " << show(got);
    EXPECT_DOUBLE_EQ(got[i].x, e.x) << i << ": " << show(got);
    EXPECT_DOUBLE_EQ(got[i].y, e.y) << i << ": " << show(got);
    EXPECT_EQ(got[i].dx, e.dx) << i << ": " << show(got);
    EXPECT_EQ(got[i].dy, e.dy) << i << ": " << show(got);
    EXPECT_EQ(got[i].timestamp, c.steps.front().time_ms * 1'000'000) << "X milliseconds in ns";
  }
}

PointerPosition at(double x, double y) { return {x, y}; }

INSTANTIATE_TEST_SUITE_P(
    Buttons, XiViewTest,
    ::testing::Values(Case{"left", {press(1), release(1)}, {{kButton, 1, 1}, {kButton, 1, 0}}},
                      Case{"right", {press(3), release(3)}, {{kButton, 2, 1}, {kButton, 2, 0}}},
                      Case{"middle", {press(2), release(2)}, {{kButton, 3, 1}, {kButton, 3, 0}}},
                      Case{"x1", {press(8), release(8)}, {{kButton, 4, 1}, {kButton, 4, 0}}},
                      Case{"x2", {press(9), release(9)}, {{kButton, 5, 1}, {kButton, 5, 0}}},
                      Case{"beyond_the_fifth", {press(10), release(10), press(12), press(0)}, {}}),
    [](const auto &info) { return std::string(info.param.name); });

INSTANTIATE_TEST_SUITE_P(
    Wheel, XiViewTest,
    ::testing::Values(
        // Buttons 4 to 7 without the emulation flag: XTEST and drivers without scroll valuators.
        Case{"button_steps_in_four_directions",
             {press(4), release(4), press(5), release(5), press(6), release(6), press(7),
              release(7)},
             {{kWheel, 0, 1}, {kWheel, 0, -1}, {kSideWheel, 0, -1}, {kSideWheel, 0, 1}}},
        // A detent of a smooth-scrolling wheel: the valuator moves and the server makes up a
        // flagged button 5 for old clients. One step, not two.
        Case{"valuator_step_and_its_emulated_button_count_once",
             {motion({{3, 15.0}}, std::nullopt), press(5, kXiPointerEmulated),
              release(5, kXiPointerEmulated)},
             {{kWheel, 0, -1}},
             smooth_wheel()},
        // A driver without scroll valuators: the server moves the valuators for it, flagged,
        // and the button press itself is not. Again one step per detent.
        Case{"emulated_valuator_step_and_its_button_count_once",
             {emulated_motion({{3, 15.0}}), press(5), release(5), emulated_motion({{2, -15.0}}),
              press(6), release(6)},
             {{kWheel, 0, -1}, {kSideWheel, 0, -1}},
             smooth_wheel()},
        Case{"valuator_up_and_right_are_positive",
             {motion({{3, -30.0}}, std::nullopt), motion({{2, 15.0}}, std::nullopt),
              motion({{2, -15.0}}, std::nullopt)},
             {{kWheel, 0, 2}, {kSideWheel, 0, 1}, {kSideWheel, 0, -1}},
             smooth_wheel()},
        Case{"valuator_both_axes_in_one_event",
             {motion({{2, -15.0}, {3, 15.0}}, std::nullopt)},
             {{kWheel, 0, -1}, {kSideWheel, 0, -1}},
             smooth_wheel()},
        // High-resolution wheels move in fractions of a detent; the rest carries over.
        Case{"fractions_add_up_to_whole_steps",
             {motion({{3, 5.0}}, std::nullopt), motion({{3, 5.0}}, std::nullopt),
              motion({{3, 5.0}}, std::nullopt), motion({{3, 7.5}}, std::nullopt),
              motion({{3, 7.5}}, std::nullopt)},
             {{kWheel, 0, -1}, {kWheel, 0, -1}},
             smooth_wheel()},
        Case{"negative_increment_inverts",
             {motion({{3, 15.0}}, std::nullopt)},
             {{kWheel, 0, 1}},
             DeviceAxes{{{3, false, -15.0}}}},
        Case{"scroll_only_event_is_no_motion",
             {motion({{3, 1.0}}, at(10, 10))},
             {},
             smooth_wheel()}),
    [](const auto &info) { return std::string(info.param.name); });

INSTANTIATE_TEST_SUITE_P(
    Motion, XiViewTest,
    ::testing::Values(
        Case{"raw_deltas_and_location",
             {motion({{0, 5.0}, {1, -3.0}}, at(640, 400))},
             {{kMotion, 0, 0, 640, 400, 5, -3}}},
        Case{"location_in_points_at_scale_2",
             {motion({{0, 1.0}, {1, 1.0}}, at(641, 401))},
             {{kMotion, 0, 0, 320.5, 200.5, 1, 1}},
             {},
             2},
        // Rounded half away from zero; what rounding left out goes with the next event.
        Case{"raw_values_rounded_half_away_from_zero",
             {motion({{0, 2.5}, {1, -2.5}}, at(1, 1)), motion({{0, 0.4}, {1, -1.6}}, at(1, 1))},
             {{kMotion, 0, 0, 1, 1, 3, -3}, {kMotion, 0, 0, 1, 1, 0, -1}}},
        // A touchpad moved slowly: each event is under half a pixel, together they are pixels.
        Case{"sub_pixel_movements_add_up",
             {motion({{0, 0.3}, {1, -0.2}}, at(1, 1)), motion({{0, 0.3}, {1, -0.2}}, at(1, 1)),
              motion({{0, 0.3}, {1, -0.2}}, at(1, 1)), motion({{0, 0.3}, {1, -0.2}}, at(1, 1))},
             {{kMotion, 0, 0, 1, 1, 0, 0},
              {kMotion, 0, 0, 1, 1, 1, 0},
              {kMotion, 0, 0, 1, 1, 0, -1},
              {kMotion, 0, 0, 1, 1, 0, 0}}},
        Case{"one_axis_only", {motion({{1, 7.0}}, at(3, 4))}, {{kMotion, 0, 0, 3, 4, 0, 7}}},
        Case{"motion_and_scroll_in_one_event",
             {motion({{0, 2.0}, {3, 15.0}}, at(5, 6))},
             {{kWheel, 0, -1}, {kMotion, 0, 0, 5, 6, 2, 0}},
             smooth_wheel()},
        // The fullest raw event: a record for each wheel and one for the motion.
        Case{"both_wheels_and_motion_in_one_event",
             {motion({{0, 2.0}, {2, 15.0}, {3, 15.0}}, at(5, 6))},
             {{kWheel, 0, -1}, {kSideWheel, 0, 1}, {kMotion, 0, 0, 5, 6, 2, 0}},
             smooth_wheel()},
        // Tablets and virtual-machine pointers send positions, not movements: the delta is the
        // pointer's own change, and the first event has none to compare with.
        Case{"absolute_device_moves_by_the_pointer_change",
             {motion({{0, 30000.0}, {1, 20000.0}}, at(100, 50)),
              motion({{0, 30500.0}, {1, 19000.0}}, at(110, 40))},
             {{kMotion, 0, 0, 100, 50, 0, 0}, {kMotion, 0, 0, 110, 40, 10, -10}},
             DeviceAxes{{}, true}},
        Case{"pointer_on_another_screen_gives_no_motion", {motion({{0, 5.0}}, std::nullopt)}, {}}),
    [](const auto &info) { return std::string(info.param.name); });

// A movement's whole pixels at the edges, from a relative device (its raw value) and from an
// absolute one (the pointer's change): halves round away from zero, values beyond int64_t hold
// at its ends before the delta is cut to 32 bits, and what is not a finite number moves nothing.
TEST(PixelRounding, EdgesOfTheDelta) {
  constexpr double kInf = std::numeric_limits<double>::infinity();
  constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
  constexpr int64_t kMin = std::numeric_limits<int64_t>::min();
  struct {
    double movement;
    int64_t pixels;  // before the 32-bit cut
  } cases[] = {
      {0.5, 1},
      {-0.5, -1},
      {1.4999999, 1},
      {2.5, 3},
      {-2.5, -3},
      {2147483648.0, 2147483648},  // cut to INT32_MIN
      {9.21e18, 9210000000000000000},
      {0x1p63, kMax},
      {-0x1p63, kMin},
      {1e300, kMax},
      {-1e300, kMin},
      {kInf, 0},
      {-kInf, 0},
      {std::numeric_limits<double>::quiet_NaN(), 0},
  };
  for (const auto &c : cases) {
    const int32_t expected = cut_delta(c.pixels);
    DeviceAxes relative;
    const Step step = motion({{0, c.movement}}, at(1, 1));
    RawEventRecords records = view_raw_event(input_of(step), relative, at(1, 1), std::nullopt, 1);
    ASSERT_EQ(records.view().size(), 1u) << c.movement;
    EXPECT_EQ(records.view()[0].dx, expected) << "relative " << c.movement;

    DeviceAxes absolute{{}, true};
    records = view_raw_event(input_of(step), absolute, at(c.movement, 1), at(0, 1), 1);
    ASSERT_EQ(records.view().size(), 1u) << c.movement;
    EXPECT_EQ(records.view()[0].dx, expected) << "absolute " << c.movement;
  }
}

// Wheel steps at the edges: a valuator value whose steps lie beyond int64_t holds at its ends,
// two axes of one direction add up without wrapping, a value that is no finite number (or whose
// steps are none) scrolls nothing, and none of them leaves a remainder that spoils the next
// detent.
TEST(ScrollSteps, EdgesOfTheSteps) {
  constexpr double kInf = std::numeric_limits<double>::infinity();
  constexpr double kMaxDouble = std::numeric_limits<double>::max();
  constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
  constexpr int64_t kMin = std::numeric_limits<int64_t>::min();
  DeviceAxes one = smooth_wheel();  // vertical valuator 3, 15 a step
  DeviceAxes two_vertical;
  two_vertical.scroll = {{3, false, 15.0}, {4, false, 15.0}};
  DeviceAxes two_horizontal;
  two_horizontal.scroll = {{2, true, 15.0}, {4, true, 15.0}};
  DeviceAxes tiny_increment;
  tiny_increment.scroll = {{3, false, 1e-300}};
  struct {
    const char *name;
    DeviceAxes axes;
    std::vector<Valuator> valuators;
    uint32_t kind;  // 0: no wheel record
    int64_t value;
  } cases[] = {
      {"one step", one, {{3, 15.0}}, kWheel, -1},
      {"steps beyond int64_t down", one, {{3, 1e300}}, kWheel, kMin + 1},
      {"steps beyond int64_t up", one, {{3, -1e300}}, kWheel, kMax},
      {"exactly 2^63 steps", one, {{3, 15.0 * 0x1p63}}, kWheel, kMin + 1},
      {"two vertical axes at the top", two_vertical, {{3, -1e300}, {4, -1e300}}, kWheel, kMax},
      {"two vertical axes at the bottom", two_vertical, {{3, 1e300}, {4, 1e300}}, kWheel, kMin},
      {"two horizontal axes at the top",
       two_horizontal,
       {{2, 1e300}, {4, 1e300}},
       kSideWheel,
       kMax},
      {"two horizontal axes at the bottom",
       two_horizontal,
       {{2, -1e300}, {4, -1e300}},
       kSideWheel,
       kMin},
      {"a step quotient beyond a double", tiny_increment, {{3, kMaxDouble}}, 0, 0},
      {"infinity", one, {{3, kInf}}, 0, 0},
      {"not a number", one, {{3, std::numeric_limits<double>::quiet_NaN()}}, 0, 0},
  };
  for (const auto &c : cases) {
    std::vector<NativeMouseEvent> got =
        play({c.name, {motion(c.valuators, std::nullopt)}, {}, c.axes});
    if (c.kind == 0) {
      EXPECT_TRUE(got.empty()) << c.name << ": " << show(got);
    } else {
      ASSERT_EQ(got.size(), 1u) << c.name << ": " << show(got);
      EXPECT_EQ(got[0].kind, c.kind) << c.name;
      EXPECT_EQ(got[0].value, c.value) << c.name;
    }
    // The same device's next detent is one step, whatever came before.
    DeviceAxes axes = c.axes;
    (void)view_raw_event(input_of(motion(c.valuators, std::nullopt)), axes, std::nullopt,
                         std::nullopt, 1);
    const Step detent = motion({{axes.scroll[0].number, 15.0}}, std::nullopt);
    const RawEventRecords next =
        view_raw_event(input_of(detent), axes, std::nullopt, std::nullopt, 1);
    const double increment = axes.scroll[0].increment;
    if (increment == 15.0) {
      ASSERT_EQ(next.view().size(), 1u) << c.name;
      EXPECT_EQ(next.view()[0].value, axes.scroll[0].horizontal ? 1 : -1) << c.name;
    }
  }
}

// Counting from the X stream: each case is a run of raw events and the number of device
// reports (frames) in it.
TEST(FrameTracker, CountsOneReportPerDeviceFrame) {
  struct Event {
    int source;
    Step step;
  };
  const std::vector<Valuator> xy = {{0, 1.0}, {1, 1.0}};
  const std::vector<Valuator> wheel = {{3, 15.0}};
  auto moved = [](std::vector<Valuator> v, uint64_t time, int flags = 0) {
    return Step{kXiRawMotion, 0, flags, std::move(v), std::nullopt, time};
  };
  auto button = [](int evtype, int number, uint64_t time, int flags = 0) {
    return Step{evtype, number, flags, {}, std::nullopt, time};
  };
  constexpr int kPress = kXiRawButtonPress, kRelease = kXiRawButtonRelease;
  struct {
    const char *name;
    std::vector<Event> events;
    int reports;
  } cases[] = {
      {"move and press in one report", {{7, moved(xy, 10)}, {7, button(kPress, 1, 10)}}, 1},
      {"move and scroll in one report, as two motion events",
       {{7, moved(xy, 10)}, {7, moved(wheel, 10)}},
       1},
      {"legacy wheel step: press and release of button 4 in one report",
       {{7, button(kPress, 4, 10)}, {7, button(kRelease, 4, 10)}},
       1},
      {"the server's emulated scroll and button are no reports",
       {{7, moved(wheel, 10)},
        {7, button(kPress, 5, 10, kXiPointerEmulated)},
        {7, button(kRelease, 5, 10, kXiPointerEmulated)},
        {7, moved(wheel, 11, kXiPointerEmulated)}},
       1},
      {"moves in successive milliseconds",
       {{7, moved(xy, 10)}, {7, moved(xy, 11)}, {7, moved(xy, 12)}},
       3},
      {"a backlog of moves handled within one millisecond",
       {{7, moved(xy, 10)}, {7, moved(xy, 10)}, {7, button(kPress, 1, 10)}, {7, moved(xy, 10)}},
       3},
      {"a second wheel step within one millisecond",
       {{7, button(kPress, 4, 10)}, {7, button(kRelease, 4, 10)}, {7, button(kPress, 4, 10)}},
       2},
      {"two mice in the same millisecond",
       {{7, moved(xy, 10)}, {9, moved(xy, 10)}, {7, button(kPress, 1, 10)}},
       3},
      {"a click: press and release in different reports",
       {{7, button(kPress, 1, 10)}, {7, button(kRelease, 1, 95)}},
       2},
  };
  for (const auto &c : cases) {
    FrameTracker frames;
    int reports = 0;
    for (const Event &e : c.events) {
      if (frames.begins_frame(e.source, input_of(e.step))) ++reports;
    }
    EXPECT_EQ(reports, c.reports) << c.name;
  }
}

TEST(WindowScale, TheShellsScaleAsAWholeDivisor) {
  constexpr double kInf = std::numeric_limits<double>::infinity();
  struct {
    double scale;
    int whole;
  } cases[] = {{1, 1},
               {2, 2},
               {3, 3},
               {0, 1},
               {-2, 1},
               {0.4, 1},
               {1.4, 1},
               {1.5, 2},
               {std::nan(""), 1},
               {-kInf, 1},
               {kInf, 2147483647},
               {1e300, 2147483647}};
  for (const auto &c : cases) EXPECT_EQ(whole_window_scale(c.scale), c.whole) << c.scale;
}

}  // namespace
}  // namespace qvn::bridge::linux_x11
