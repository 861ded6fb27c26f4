// The chatter, wheel-reversal and CPI-stroke rules against synthetic timelines shaped like real
// mice: whole-millisecond clocks, bursts 2 ms apart, a PS/2 mouse's 11.25 ms reports.
#include "diagnostics/diagnostics.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <numbers>
#include <optional>
#include <vector>

namespace qvn::diagnostics {
namespace {

// One input record of a timeline: a button press (P) or release (R) of button `code`, whole
// wheel steps on the vertical (V) or horizontal (H) axis, or high-resolution units (v).
struct Ev {
  double ms;
  char kind;
  int64_t value;  // P/R: the button; V/H/v: signed steps or units
};

// Rounds instead of truncating, as a decimal such as 3.401 has no exact double and could land one
// nanosecond low. The tests compare gaps exactly: 8.433 - 3.401 ms must be 5032000 ns.
int64_t ns(double ms) { return static_cast<int64_t>(std::llround(ms * 1e6)); }

// Replays the records in the order listed, without sorting by time, so a timeline can hold a clock
// that runs backwards. A kind that is not known fails the test but the replay goes on.
DeviceDiagnostics run(const std::vector<Ev> &timeline, DeviceDiagnostics::Settings settings = {}) {
  DeviceDiagnostics d(settings);
  for (const Ev &e : timeline) {
    switch (e.kind) {
      case 'P': d.button(static_cast<uint32_t>(e.value), true, ns(e.ms)); break;
      case 'R': d.button(static_cast<uint32_t>(e.value), false, ns(e.ms)); break;
      case 'V': d.wheel(Axis::Vertical, e.value, ns(e.ms)); break;
      case 'H': d.wheel(Axis::Horizontal, e.value, ns(e.ms)); break;
      case 'v': d.wheel_hi_res(Axis::Vertical, e.value, ns(e.ms)); break;
      default: ADD_FAILURE() << "bad kind " << e.kind;
    }
  }
  return d;
}

// Expected figures of button 1. A bounce gap runs from a release to the next press, while the
// press gap runs from press to press: for P 0, R 3, P 8 these are 5 and 8 ms.
struct ChatterCase {
  const char *name;
  std::vector<Ev> timeline;
  double threshold_ms;
  uint64_t presses, releases;
  std::vector<double> gaps_ms;  // the bounces of button 1, in order
  // Empty when there were fewer than two presses to measure between.
  std::optional<double> shortest_press_gap_ms;
};

TEST(Chatter, TimelinesOfOneButton) {
  const double r = 11.25;  // a PS/2 mouse's report interval, about 89 Hz
  // Times are in ms. A gap equal to the threshold is a bounce: release at 40 and press at 65
  // counts at 25 ms, release at 100 and press at 126 does not. A repeated press or release changes
  // no count, and a press stamped before its release gives no bounce, though the press gap is
  // still taken from the presses themselves (105 - 100 = 5).
  const std::vector<ChatterCase> cases = {
      {"clean 120 ms double click",
       {{0, 'P', 1}, {60, 'R', 1}, {120, 'P', 1}, {180, 'R', 1}},
       25,
       2,
       2,
       {},
       120},
      {"press, release 3 ms later, press 5 ms later",
       {{0, 'P', 1}, {3, 'R', 1}, {8, 'P', 1}, {70, 'R', 1}},
       25,
       2,
       2,
       {5},
       8},
      {"same on a microsecond clock",
       {{0.412, 'P', 1}, {3.401, 'R', 1}, {8.433, 'P', 1}, {70, 'R', 1}},
       25,
       2,
       2,
       {5.032},
       8.021},
      {"whole-ms clock stamps release and press alike",
       {{0, 'P', 1}, {4, 'R', 1}, {4, 'P', 1}, {50, 'R', 1}},
       25,
       2,
       2,
       {0},
       4},
      {"a burst of bounces 1 ms apart",
       {{0, 'P', 1}, {2, 'R', 1}, {3, 'P', 1}, {4, 'R', 1}, {5, 'P', 1}, {90, 'R', 1}},
       25,
       3,
       3,
       {1, 1},
       2},
      {"the threshold itself bounces, 1 ms more does not",
       {{0, 'P', 1}, {40, 'R', 1}, {65, 'P', 1}, {100, 'R', 1}, {126, 'P', 1}, {200, 'R', 1}},
       25,
       3,
       3,
       {25},
       61},
      {"a settable threshold",
       {{0, 'P', 1}, {3, 'R', 1}, {15, 'P', 1}, {70, 'R', 1}},
       10,
       2,
       2,
       {},
       15},
      {"PS/2 reports: the press one report after the release",
       {{0, 'P', 1}, {4 * r, 'R', 1}, {5 * r, 'P', 1}, {12 * r, 'R', 1}},
       25,
       2,
       2,
       {r},
       5 * r},
      {"PS/2 reports: a clean double click",
       {{0, 'P', 1}, {7 * r, 'R', 1}, {11 * r, 'P', 1}, {18 * r, 'R', 1}},
       25,
       2,
       2,
       {},
       11 * r},
      {"a press while down and a release while up repeat nothing",
       {{0, 'P', 1}, {2, 'P', 1}, {50, 'R', 1}, {52, 'R', 1}, {100, 'P', 1}},
       25,
       2,
       1,
       {},
       100},
      {"held before the first record: its release counts and so does a bounce after it",
       {{10, 'R', 1}, {15, 'P', 1}},
       25,
       1,
       1,
       {5},
       std::nullopt},
      {"a clock that went back tells nothing",
       {{100, 'P', 1}, {110, 'R', 1}, {105, 'P', 1}},
       25,
       2,
       1,
       {},
       5},
      {"other buttons do not bounce this one",
       {{0, 'P', 1},
        {3, 'R', 1},
        {5, 'P', 2},
        {6, 'R', 2},
        {60, 'P', 1},
        {61, 'P', 6},
        {62, 'R', 0}},
       25,
       2,
       1,
       {},
       60},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    const DeviceDiagnostics d = run(c.timeline, {.chatter_threshold_ns = ns(c.threshold_ms)});
    const ButtonFigures &f = d.button_figures(1);
    EXPECT_EQ(f.presses, c.presses);
    EXPECT_EQ(f.releases, c.releases);
    EXPECT_EQ(f.bounce_count, c.gaps_ms.size());
    // Stops here on a mismatch, since the loop below indexes both lists by the expected size.
    ASSERT_EQ(f.bounces.size(), c.gaps_ms.size());
    for (size_t i = 0; i < c.gaps_ms.size(); ++i)
      EXPECT_EQ(f.bounces[i].gap_ns(), ns(c.gaps_ms[i]));
    // Without a bounce the shortest one must be absent, not zero: zero is a real gap when a coarse
    // clock stamps release and press alike.
    if (c.gaps_ms.empty()) {
      EXPECT_FALSE(f.shortest_bounce_ns);
    } else {
      EXPECT_EQ(f.shortest_bounce_ns, ns(*std::min_element(c.gaps_ms.begin(), c.gaps_ms.end())));
    }
    EXPECT_EQ(f.shortest_press_gap_ns, c.shortest_press_gap_ms
                                           ? std::optional<int64_t>(ns(*c.shortest_press_gap_ms))
                                           : std::nullopt);
  }
}

// Two buttons interleave, and each gap must come from its own button's last release. Button 5 is
// released at 10 and 31 and pressed at 30 and 40, so its gaps are 20 and 9 ms, kept in the order
// they happened while the shortest is the later one. A button that never appeared still has
// figures, all at zero presses.
TEST(Chatter, BouncesKeepTheirTimesAndButtons) {
  const DeviceDiagnostics d = run({{0, 'P', 2},
                                   {3, 'R', 2},
                                   {8, 'P', 2},
                                   {9, 'P', 5},
                                   {10, 'R', 5},
                                   {30, 'P', 5},
                                   {31, 'R', 5},
                                   {40, 'P', 5}});
  const ButtonFigures &right = d.button_figures(2);
  ASSERT_EQ(right.bounces.size(), 1u);
  EXPECT_EQ(right.bounces[0].release_ns, ns(3));
  EXPECT_EQ(right.bounces[0].press_ns, ns(8));
  const ButtonFigures &x2 = d.button_figures(5);
  ASSERT_EQ(x2.bounces.size(), 2u);
  EXPECT_EQ(x2.bounces[0].gap_ns(), ns(20));
  EXPECT_EQ(x2.bounces[1].gap_ns(), ns(9));
  EXPECT_EQ(x2.shortest_bounce_ns, ns(9));
  EXPECT_EQ(d.button_figures(1).presses, 0u);
}

TEST(Chatter, AListKeptBoundedWhileTheCountGoesOn) {
  DeviceDiagnostics d;
  // Goes 500 presses past the list's limit. Each press comes 2 ms after the previous release and
  // so bounces, except the first, which has no release before it; hence n - 1 bounces below. Only
  // the list stops growing, not the counters.
  const uint64_t n = kMaxListed + 500;
  for (uint64_t i = 0; i < n; ++i) {
    d.button(1, true, ns(static_cast<double>(i) * 4));
    d.button(1, false, ns(static_cast<double>(i) * 4 + 2));
  }
  const ButtonFigures &f = d.button_figures(1);
  EXPECT_EQ(f.bounce_count, n - 1);
  EXPECT_EQ(f.bounces.size(), kMaxListed);
  EXPECT_EQ(f.presses, n);
}

// Expected figures of the vertical axis, plus the number of horizontal reversals. The up and down
// counts include the slipped steps themselves: three up, one back and three up are 6 and 1.
struct ReversalCase {
  const char *name;
  std::vector<Ev> timeline;
  uint64_t up, down;
  std::vector<double> reversal_ms;  // vertical axis, each a step against an upward run
  uint64_t horizontal_reversals = 0;
};

// `n` steps of `value` from `from_ms`, `every_ms` apart.
std::vector<Ev> steps(double from_ms, double every_ms, int n, int64_t value, char kind = 'V') {
  std::vector<Ev> out;
  for (int i = 0; i < n; ++i) out.push_back({from_ms + every_ms * i, kind, value});
  return out;
}

// Appends the parts in the order given and does not sort them, so callers must list them by time.
std::vector<Ev> join(std::initializer_list<std::vector<Ev>> parts) {
  std::vector<Ev> out;
  for (const auto &p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

// The rows fix the rule: a single step back is a reversal when at least one step of the run lies
// on each side of it, three in all, with neighbours no more than 100 ms away. One before and two
// after is enough, one and one is not. Exactly 100 ms still counts, and two steps back are a
// change of direction.
TEST(WheelReversal, Timelines) {
  // High-resolution rows use 120 units to a step. A piece of -30 never makes a whole step, so
  // nothing slips. Three pieces of -40 at 18, 20 and 22 ms do, and the reversal bears the time of
  // the piece that completed it, 22. In whole-step rows, a record of 3 counts as three steps of
  // the run.
  const std::vector<ReversalCase> cases = {
      {"one step back inside a run",
       join({steps(0, 10, 3, 1), {{30, 'V', -1}}, steps(40, 10, 3, 1)}),
       6,
       1,
       {30}},
      {"two before, one after",
       {{0, 'V', 1}, {10, 'V', 1}, {20, 'V', -1}, {30, 'V', 1}},
       3,
       1,
       {20}},
      {"one before, two after",
       {{0, 'V', 1}, {10, 'V', -1}, {20, 'V', 1}, {30, 'V', 1}},
       3,
       1,
       {10}},
      {"a run of two is too short", {{0, 'V', 1}, {10, 'V', -1}, {20, 'V', 1}}, 2, 1, {}},
      {"turning round is no fault", join({steps(0, 10, 3, 1), steps(30, 10, 3, -1)}), 3, 3, {}},
      {"nothing within 100 ms before",
       join({steps(0, 10, 3, 1), {{200, 'V', -1}}, steps(210, 10, 3, 1)}),
       6,
       1,
       {}},
      {"nothing within 100 ms after",
       join({steps(0, 10, 3, 1), {{30, 'V', -1}}, steps(200, 10, 3, 1)}),
       6,
       1,
       {}},
      {"exactly 100 ms each side",
       {{10, 'V', 1}, {10, 'V', 1}, {110, 'V', -1}, {210, 'V', 1}},
       3,
       1,
       {110}},
      {"a spinning wheel's bursts 2 ms apart",
       join({steps(0, 2, 5, 1), {{12, 'V', -1}}, steps(14, 2, 5, 1), steps(60, 2, 5, 1)}),
       15,
       1,
       {12}},
      {"a whole-ms clock stamps several steps alike",
       {{0, 'V', 1}, {0, 'V', 1}, {1, 'V', -1}, {1, 'V', 1}},
       3,
       1,
       {1}},
      {"a record of three steps, one back, one on",
       {{0, 'V', 3}, {8, 'V', -1}, {16, 'V', 1}},
       4,
       1,
       {8}},
      {"a record of two steps back turns round",
       {{0, 'V', 3}, {8, 'V', -2}, {16, 'V', 1}},
       4,
       2,
       {}},
      {"two slips in one long run",
       join({steps(0, 10, 3, 1),
             {{30, 'V', -1}},
             steps(40, 10, 2, 1),
             {{60, 'V', -1}},
             steps(70, 10, 2, 1)}),
       7,
       2,
       {30, 60}},
      {"a downward run slips upward",
       join({steps(0, 10, 3, -1), {{30, 'V', 1}}, steps(40, 10, 3, -1)}),
       1,
       6,
       {30}},
      {"axes are judged apart",
       join({steps(0, 10, 3, 1),
             {{30, 'H', -1}},
             steps(40, 10, 3, 1),
             steps(100, 10, 2, 1, 'H'),
             {{120, 'H', -1}},
             {{130, 'H', 1}}}),
       6,
       0,
       {},
       1},
      {"high resolution: a part step back is no step",
       join({steps(0, 2, 12, 30, 'v'), {{24, 'v', -30}}, steps(26, 2, 13, 30, 'v')}),
       6,
       0,
       {}},
      {"high resolution: a whole step back is one",
       join({steps(0, 5, 3, 120, 'v'), {{15, 'v', -120}}, steps(20, 5, 3, 120, 'v')}),
       6,
       1,
       {15}},
      {"high resolution: steps made of pieces",
       join({steps(0, 2, 9, 40, 'v'), steps(18, 2, 3, -40, 'v'), steps(24, 2, 9, 40, 'v')}),
       6,
       1,
       {22}},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    const DeviceDiagnostics d = run(c.timeline);
    const AxisFigures &v = d.axis_figures(Axis::Vertical);
    EXPECT_EQ(v.positive_steps, c.up);
    EXPECT_EQ(v.negative_steps, c.down);
    EXPECT_EQ(v.reversal_count, c.reversal_ms.size());
    // Must stop on a mismatch, because the loop below reads as many entries as expected.
    ASSERT_EQ(v.reversals.size(), c.reversal_ms.size());
    for (size_t i = 0; i < c.reversal_ms.size(); ++i) {
      EXPECT_EQ(v.reversals[i].time_ns, ns(c.reversal_ms[i]));
      // The direction is that of the slipped step, so it opposes the run. The run is taken to be
      // the way with more steps, which holds in each row that expects a reversal: 6 up and 1 down
      // gives -1.
      EXPECT_EQ(v.reversals[i].direction, c.up > c.down ? -1 : 1);
    }
    // Checked for each row, so vertical steps that leaked into the other axis would show; rows
    // that name no figure expect zero.
    EXPECT_EQ(d.axis_figures(Axis::Horizontal).reversal_count, c.horizontal_reversals);
  }
}

// A stroke as a mouse sends it: many small reports summing to (dx, dy).
void stroke(StrokeMeter &m, uint32_t device, int64_t dx, int64_t dy, int reports = 97) {
  int64_t done_x = 0, done_y = 0;
  for (int i = 1; i <= reports; ++i) {
    // Each report sends the difference between two cumulative targets, so the rounding of integer
    // division never adds up and the total is exact. With 99 counts in 97 reports, 95 reports
    // carry 1 and two carry 2, the 49th and the last.
    const int64_t x = dx * i / reports, y = dy * i / reports;
    m.motion(device, static_cast<int32_t>(x - done_x), static_cast<int32_t>(y - done_y));
    done_x = x, done_y = y;
  }
}

TEST(CpiStroke, Strokes) {
  using V = StrokeMeter::Verdict;
  // Ten centimetres in inches, about 3.937, since CPI is counts per inch: 6299 / 3.937 is about
  // 1600.
  const double ten_cm = 10 / 2.54;
  // 6299 counts at 30 degrees, drawn up and to the right (device y grows downward).
  const int64_t dx = std::llround(6299 * std::cos(std::numbers::pi / 6));
  const int64_t dy = -std::llround(6299 * std::sin(std::numbers::pi / 6));
  // One meter serves the whole test, and the checks on its results go by index, so the strokes
  // below must stay in this order.
  StrokeMeter m(ten_cm);
  m.motion(1, 500, 500);  // before the press: not part of the stroke
  m.button(1, 1, true, 0);
  stroke(m, 1, dx, dy);
  m.button(1, 1, false, 0);
  m.motion(1, 500, 500);  // after the release: neither

  m.button(1, 1, true, 0);  // too short: 99 counts
  stroke(m, 1, 99, 0);
  m.button(1, 1, false, 0);

  m.button(1, 1, true, 0);  // exactly 100 counts: measured
  // A 3-4-5 triangle: 60 and 80 counts make a distance of exactly 100, the shortest that is
  // measured. The 99 before it falls one short.
  stroke(m, 1, 60, 80);
  m.button(1, 1, false, 0);

  m.button(1, 1, true, 0);  // another mouse moved during the stroke
  stroke(m, 1, 3000, 0);
  m.motion(2, 5, 0);
  m.button(1, 1, false, 0);

  m.button(1, 1, true, 0);  // back and forth: the net distance counts
  // Net 3000 - 1000 = 2000 counts, where the path travelled would be 4000; the expected CPI is
  // therefore 2000 / ten_cm.
  stroke(m, 1, 3000, 0);
  stroke(m, 1, -1000, 0);
  m.button(1, 1, false, 0);

  m.button(1, 1, true, 0);  // the mouse was unplugged mid-stroke
  stroke(m, 1, 3000, 0);
  // Losing the device ends the stroke with a verdict of its own, so no release follows. The next
  // press of the left button must start afresh.
  m.device_lost(1);
  m.button(1, 2, true, 0);  // not the left button: nothing
  m.button(1, 2, false, 0);
  m.button(1, 1, true, 0);  // a click: pressed and released without motion, no stroke at all
  // A report of zero counts is not motion, so this press and release add no result.
  m.motion(1, 0, 0);
  m.button(1, 1, false, 0);

  const auto &r = m.results();
  // Six results from seven presses of the left button: the click leaves none, nor does the other
  // button. The checks below index up to 5, so the test stops here if the size differs.
  ASSERT_EQ(r.size(), 6u);
  EXPECT_EQ(r[0].verdict, V::Measured);
  EXPECT_NEAR(r[0].cpi, 1600, 0.5);
  // The angle is positive though dy is negative, because angles are measured with y upward. The
  // tolerance covers rounding dx and dy to whole counts.
  EXPECT_NEAR(r[0].stroke.angle_degrees(), 30, 0.01);
  EXPECT_EQ(r[0].stroke.sum_dx, dx);
  EXPECT_EQ(r[1].verdict, V::TooShort);
  EXPECT_EQ(r[2].verdict, V::Measured);
  EXPECT_DOUBLE_EQ(r[2].stroke.counts(), 100);
  EXPECT_EQ(r[3].verdict, V::DeviceChanged);
  EXPECT_EQ(r[4].verdict, V::Measured);
  EXPECT_DOUBLE_EQ(r[4].cpi, 2000 / ten_cm);
  EXPECT_EQ(r[5].verdict, V::DeviceChanged);
  EXPECT_FALSE(m.holding());

  // Pressed and moving when the run ends: holding, and nothing measured.
  m.button(1, 1, true, 0);
  // A result is added only when the stroke ends, so the six from before are still all there is.
  stroke(m, 1, 3000, 0);
  EXPECT_TRUE(m.holding());
  EXPECT_EQ(m.results().size(), 6u);
}

TEST(CpiStroke, SummaryOfMeasuredStrokesOnly) {
  using V = StrokeMeter::Verdict;
  // The refused strokes hold figures that would show if they were used: a CPI of 0 would pull the
  // mean down, and 9000 counts would bend the angle if lengths carried weight.
  std::vector<StrokeMeter::Result> results = {
      {V::Measured, {1600, 0}, 1600},  {V::TooShort, {50, 0}, 0},
      {V::Measured, {0, -1580}, 1580}, {V::DeviceChanged, {9000, 0}, 0},
      {V::Measured, {1620, 0}, 1620},
  };
  const CpiSummary s = summarise(results, 1500);
  EXPECT_EQ(s.strokes, 3u);
  EXPECT_DOUBLE_EQ(s.mean, 1600);
  // The deviations are 0, -20 and 20, whose squares sum to 800. The sum is divided by the number
  // of strokes, 3, not by 2, which gives about 16.3.
  EXPECT_NEAR(s.spread, std::sqrt(800.0 / 3), 1e-9);
  // 0, 90 and 0 degrees: the direction of the mean of their unit vectors.
  EXPECT_NEAR(s.mean_angle_degrees, std::atan2(1.0, 2.0) * 180 / std::numbers::pi, 1e-9);
  ASSERT_TRUE(s.deviation_percent);
  // (1600 - 1500) / 1500 is 6.67 percent, relative to the reported DPI and positive when more was
  // measured.
  EXPECT_NEAR(*s.deviation_percent, 100.0 / 15, 1e-9);
  // Without a reported DPI there is no deviation at all, and a list of refused strokes alone gives
  // a summary of zero strokes.
  EXPECT_FALSE(summarise(results, std::nullopt).deviation_percent);
  EXPECT_EQ(summarise({results[1]}, 1600).strokes, 0u);
}

// Angles average around the circle: strokes either side of 180 degrees point left, not right.
TEST(CpiStroke, MeanAngleIsCircular) {
  using V = StrokeMeter::Verdict;
  const struct {
    const char *name;
    std::vector<std::pair<int64_t, int64_t>> strokes;  // dx, dy
    // Degrees with y upward, while the strokes are in device counts with y downward: dy of -1000
    // is 90. A plain mean of 170 and -170 would be 0, the opposite direction.
    double angle;
  } cases[] = {
      {"170 and -170 degrees", {{-1000, -176}, {-1000, 176}}, 180},
      {"-10 and 10 degrees", {{1000, 176}, {1000, -176}}, 0},
      {"straight up three times", {{0, -1000}, {0, -1000}, {0, -1000}}, 90},
      {"-100 and -80 degrees (down)", {{-174, 985}, {174, 985}}, -90},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<StrokeMeter::Result> results;
    for (const auto &[dx, dy] : c.strokes) results.push_back({V::Measured, {dx, dy}, 1600});
    // The remainder folds the difference into -180 to 180, so a result of -180 against an expected
    // 180 compares as 0 instead of 360.
    const double got = summarise(results, std::nullopt).mean_angle_degrees;
    // 180 and -180 are one direction.
    EXPECT_NEAR(std::remainder(got - c.angle, 360.0), 0, 0.05) << got;
  }
}

// The CPI check line: measured strokes pass with their figure; a verdict against the reported
// DPI needs strokes that agree; nothing measured says why, in both languages.
TEST(CpiStroke, CheckLine) {
  using V = StrokeMeter::Verdict;
  using O = CheckOutcome;
  // Makes one measured stroke per figure, c * 4 counts along x as if drawn over four inches, so
  // that counts and CPI agree.
  const auto measured = [](std::vector<double> cpis) {
    std::vector<StrokeMeter::Result> r;
    for (double c : cpis) r.push_back({V::Measured, {static_cast<int64_t>(c * 4), 0}, c});
    return r;
  };
  // With no reported DPI one stroke is enough to pass. Against a DPI, a single stroke 25 % off
  // gives no verdict, and neither do strokes that scatter, as 400, 1600 and 900 do; only three
  // that agree bring a fault. A button still held adds a note to measured strokes and does not
  // undo their pass.
  const struct {
    const char *name;
    std::vector<StrokeMeter::Result> results;
    std::optional<double> reported;
    bool held;
    O outcome;
    const char *reason;  // the English reason begins so
  } cases[] = {
      {"one stroke", measured({1600}), std::nullopt, false, O::Pass,
       "measured 1600 CPI over 1 stroke"},
      {"three agreeing with the DPI", measured({1590, 1600, 1610}), 1600, false, O::Pass,
       "measured 1600 CPI over 3 strokes, +0.0 % from what it reports"},
      {"three agreeing, 25 % under the DPI", measured({1190, 1200, 1210}), 1600, false, O::Fault,
       "measured 1200 CPI over 3 strokes, -25.0 %"},
      {"one stroke 25 % under: measured again first", measured({1200}), 1600, false, O::NotRun,
       "one stroke measured 1200 CPI"},
      {"freehand drags that disagree", measured({400, 1600, 900}), 1600, false, O::NotRun,
       "the 3 strokes disagree"},
      {"nothing", {}, std::nullopt, false, O::NotRun, "no stroke"},
      {"only refused strokes",
       {{V::TooShort, {50, 0}, 0}},
       std::nullopt,
       false,
       O::NotRun,
       "every stroke was refused"},
      {"ended mid-stroke",
       {},
       std::nullopt,
       true,
       O::NotRun,
       "the run ended with the left button held"},
      {"measured, then ended mid-stroke", measured({1600}), std::nullopt, true, O::Pass,
       "measured 1600 CPI over 1 stroke; the run ended with the left button held"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    const CheckLine l = cpi_check_line(summarise(c.results, c.reported), c.held);
    EXPECT_EQ(l.outcome, c.outcome);
    // Searching backwards from position 0 can match only at the start, so this is a prefix test:
    // the rest of the sentence may change without breaking the row.
    EXPECT_EQ(l.reason_en.rfind(c.reason, 0), 0u) << l.reason_en;
    EXPECT_EQ(l.check_en, "CPI");
    EXPECT_FALSE(l.reason_zh.empty());
    EXPECT_NE(l.reason_zh, l.reason_en);
  }
}

TEST(CpiStroke, Lengths) {
  const struct {
    const char *text;
    // Empty when the text must be refused. A number needs a unit, with a space allowed between
    // them and nothing after; 1 mm and 1000 cm are both still accepted, and just outside them is
    // not.
    std::optional<double> inches;
  } cases[] = {
      {"10cm", 10 / 2.54},
      {"100mm", 100 / 25.4},
      {"4in", 4},
      {"12.5 cm", 12.5 / 2.54},
      {"10", std::nullopt},
      {"cm", std::nullopt},
      {"0cm", std::nullopt},
      {"-4in", std::nullopt},
      {"10km", std::nullopt},
      {"10cmx", std::nullopt},
      {"inf in", std::nullopt},
      {"", std::nullopt},
      // The range holds once converted: 1e-323mm is a number but no length in inches.
      {"1mm", 1 / 25.4},
      {"0.99mm", std::nullopt},
      {"1e-323mm", std::nullopt},
      {"1000cm", 1000 / 2.54},
      {"1001cm", std::nullopt},
      {"1e308in", std::nullopt},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.text);
    const auto got = parse_length_inches(c.text);
    // Must hold before the values are compared, as the expected length is dereferenced once a
    // result is present.
    ASSERT_EQ(got.has_value(), c.inches.has_value());
    if (got) {
      EXPECT_DOUBLE_EQ(*got, *c.inches);
    }
  }
}

}  // namespace
}  // namespace qvn::diagnostics
