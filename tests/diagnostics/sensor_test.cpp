// The sensor analysis on synthetic mice: each test's verdict both ways (an honest sensor passes,
// a faulty one is caught) on every real report shape, and the rules the verdicts stand on
// (rests, speed windows, bounded memory, the JSON form).
#include "diagnostics/sensor.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "diagnostics/sensor_streams.h"

namespace {

using namespace qvn::diagnostics;
using namespace qvn::sensor_streams;

constexpr int64_t kMs = 1'000'000;

SensorResults analyse(const std::vector<Report> &reports,
                      SensorAnalysis::Settings settings = SensorAnalysis::Settings{}) {
  SensorAnalysis a(settings);
  for (const Report &r : reports) a.report(r.t_ns, r.dx, r.dy);
  a.finish();
  return a.results();
}

// As the command runs live: told the time at the start and at the end, on the reports' clock.
SensorResults analyse(const Hand &hand) {
  SensorAnalysis a;
  a.time_passed(hand.start_ns());
  for (const Report &r : hand.reports()) a.report(r.t_ns, r.dx, r.dy);
  a.time_passed(hand.now_ns());
  a.finish();
  return a.results();
}

// The figures without the strokes' detail, then each stroke's length, peak and largest count.
std::string describe(const SensorResults &r) {
  std::string out;
  append_sensor_json(out, r, false);
  for (const SensorStroke &s : r.listed) {
    out += "\n  stroke " + std::to_string(s.number) + ": " + std::to_string(s.distance_counts()) +
           " counts, peak " + std::to_string(s.peak_counts_per_s.value_or(-1)) + "/s, largest " +
           std::to_string(s.largest_count) + ", snap " + s.snap.reason;
  }
  return out;
}

// ---- every test's verdict, both ways, on every shape ----

enum class Check { Snapping, Acceleration, Skipping, Cap, Jitter };

SensorVerdict verdict_of(const SensorResults &r, Check t) {
  switch (t) {
    case Check::Snapping: return r.snapping.verdict;
    case Check::Acceleration: return r.acceleration.verdict;
    case Check::Skipping: return r.skipping.verdict;
    case Check::Cap: return r.cap.verdict;
    case Check::Jitter: return r.jitter.verdict;
  }
  return SensorVerdict::NotRun;
}

const char *test_name(Check t) {
  switch (t) {
    case Check::Snapping: return "snapping";
    case Check::Acceleration: return "acceleration";
    case Check::Skipping: return "skipping";
    case Check::Cap: return "cap";
    case Check::Jitter: return "jitter";
  }
  return "";
}

struct Expect {
  Check test;
  SensorVerdict verdict;
  // An 8 kHz mouse's reports never reach 64 counts at a hand's speed: no cap to judge.
  std::optional<SensorVerdict> at_8khz = std::nullopt;
};

struct VerdictCase {
  const char *name;
  Mouse (*fault)(Mouse);
  void (*procedure)(Hand &);
  std::vector<Expect> expect;
  bool skip_8khz = false;  // an 8 kHz report never fills to 127 counts at a hand's speed
};

Mouse honest(Mouse m) { return m; }

void snapping_and_acceleration_then_still(Hand &h) {
  snapping_strokes(h);
  acceleration_pairs(h);
  lie_still(h);
}

constexpr SensorVerdict kClean = SensorVerdict::Clean;
constexpr SensorVerdict kFault = SensorVerdict::Fault;
constexpr SensorVerdict kNotRun = SensorVerdict::NotRun;

TEST(SensorVerdicts, EveryTestBothWaysOnEveryShape) {
  const std::vector<VerdictCase> cases = {
      {"an honest sensor through the snapping and acceleration procedures, then lying still",
       honest,
       snapping_and_acceleration_then_still,
       {{Check::Snapping, kClean}, {Check::Acceleration, kClean}, {Check::Jitter, kClean}}},
      {"a diagonal quantised into axis-only runs",
       staircase,
       snapping_strokes,
       {{Check::Snapping, kFault}}},
      {"slow diagonals straightened to 0 degrees",
       straightening,
       snapping_strokes,
       {{Check::Snapping, kFault}}},
      {"the fast stroke out comes back 1.08 times as long",
       accelerating,
       acceleration_pairs,
       {{Check::Acceleration, kFault}, {Check::Snapping, kClean}}},
      {"an honest sensor through strokes of rising speed over one distance",
       honest,
       rising_series,
       {{Check::Skipping, kClean}, {Check::Cap, kClean, kNotRun}}},
      {"counts capped at 127 a report above a speed",
       capped,
       rising_series,
       {{Check::Skipping, kFault}, {Check::Cap, kFault}},
       true},
      {"a sensor that loses track above 60000 counts/s",
       skipping,
       rising_series,
       {{Check::Skipping, kFault}, {Check::Cap, kClean, kNotRun}}},
      {"one count and back every 500 ms while the mouse lies still",
       jittery,
       lie_still,
       {{Check::Jitter, kFault}}},
      {"lying still for less than the test needs",
       honest,
       [](Hand &h) { h.rest(5000); },
       {{Check::Jitter, kNotRun}, {Check::Snapping, kNotRun}, {Check::Skipping, kNotRun}}},
  };
  for (const Shape &shape : real_shapes()) {
    for (const VerdictCase &c : cases) {
      if (c.skip_8khz && shape.mouse.period_ns < kMs) continue;
      SCOPED_TRACE(std::string(shape.name) + ": " + c.name);
      Hand hand(c.fault(shape.mouse));
      c.procedure(hand);
      const SensorResults r = analyse(hand);
      for (const Expect &e : c.expect) {
        const SensorVerdict want =
            shape.mouse.period_ns < kMs && e.at_8khz ? *e.at_8khz : e.verdict;
        EXPECT_EQ(verdict_of(r, e.test), want) << test_name(e.test) << "\n" << describe(r);
      }
    }
  }
}

// ---- the rules the verdicts stand on ----

// Rests split strokes; motion that stays within a count of where it began is the sensor at
// rest; the time a caller passes ends a stroke once its rest has begun, never sooner.
TEST(SensorRules, RestsStrokesAndStillness) {
  struct Case {
    const char *name;
    std::vector<Report> reports;
    std::vector<int64_t> passed;  // times passed after the reports, in order
    uint64_t strokes;
    uint64_t jitter;
  };
  const auto line = [](int64_t from_ms, int n, int32_t dx) {
    std::vector<Report> r;
    for (int i = 0; i < n; ++i) r.push_back({(from_ms + i) * kMs, dx, 0});
    return r;
  };
  const auto join = [](std::vector<Report> a, const std::vector<Report> &b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
  };
  const std::vector<Case> cases = {
      {"a pause of exactly 100 ms is no rest", join(line(0, 10, 5), line(109, 10, 5)), {}, 1, 0},
      {"a pause of 101 ms is", join(line(0, 10, 5), line(110, 10, 5)), {}, 2, 0},
      {"a count and back is jitter, not a stroke",
       {{0, 1, 0}, {8 * kMs, -1, 0}, {500 * kMs, 0, -1}, {502 * kMs, 0, 1}},
       {},
       0,
       2},
      {"two counts away is a stroke, even if it comes back",
       {{0, 1, 0}, {2 * kMs, 1, 0}, {4 * kMs, -2, 0}},
       {},
       1,
       0},
      {"a drift of one count that never comes back is neither", {{0, 1, 0}}, {}, 0, 0},
      {"a report stamped before the last one counts at the last one's time",
       join(line(0, 10, 5), {{3 * kMs, 5, 0}, {200 * kMs, 5, 0}, {201 * kMs, 5, 0}}),
       {},
       2,
       0},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    const SensorResults r = analyse(c.reports);
    EXPECT_EQ(r.strokes, c.strokes);
    EXPECT_EQ(r.jitter.events, c.jitter);
  }

  // Told the time: the stroke ends after its rest, and only then.
  SensorAnalysis a;
  for (const Report &r : line(0, 10, 5)) a.report(r.t_ns, r.dx, r.dy);
  a.time_passed(109 * kMs);
  EXPECT_EQ(a.stroke_count(), 0u);
  a.time_passed(110 * kMs);
  ASSERT_EQ(a.stroke_count(), 1u);
  EXPECT_EQ(a.strokes()[0].dx, 50);
  // The run spans the times passed: 10 s of stillness after it is rest.
  a.time_passed(10'110 * kMs);
  EXPECT_NEAR(a.results().jitter.rest_s, 10.101, 1e-9);
  EXPECT_EQ(a.results().jitter.verdict, SensorVerdict::Clean);
}

// Peak speeds over the window hold on every shape: an even stroke's peak is its speed, slow or
// fast, whatever the rate, the bursts or a clock of whole milliseconds; a hand's bell-shaped
// stroke peaks at 1.875 times its mean, less what 20 ms of averaging takes off the top.
TEST(SensorRules, PeakSpeedOnEveryShape) {
  struct Case {
    const char *name;
    double counts, ms;
    bool bell;
    double peak_cps, tolerance;
  };
  const std::vector<Case> cases = {
      {"slow and even", 2000, 1000, false, 2000, 0.05},
      {"fast and even", 8000, 200, false, 40000, 0.05},
      {"a hand's fast stroke (PS/2 averages 24 ms of its top)", 6000, 150, true, 75000, 0.08},
  };
  for (const Shape &shape : real_shapes()) {
    for (const Case &c : cases) {
      SCOPED_TRACE(std::string(shape.name) + ": " + c.name);
      Hand h(shape.mouse);
      h.move(c.counts, 0, c.ms, c.bell);
      const SensorResults r = analyse(h);
      ASSERT_EQ(r.strokes, 1u);
      ASSERT_TRUE(r.peak_counts_per_s);
      EXPECT_NEAR(*r.peak_counts_per_s, c.peak_cps, c.peak_cps * c.tolerance);
    }
  }
  // Under 20 ms: the stroke's own span from 10 ms; shorter, no speed at all rather than a wild
  // one (two reports stamped the same millisecond).
  SensorResults r = analyse({{0, 10, 0}, {5 * kMs, 10, 0}, {15 * kMs, 10, 0}});
  ASSERT_TRUE(r.listed.at(0).peak_counts_per_s);
  EXPECT_DOUBLE_EQ(*r.listed[0].peak_counts_per_s, 20 / 0.015);
  r = analyse({{0, 10, 0}, {0, 10, 0}, {2 * kMs, 10, 0}});
  EXPECT_FALSE(r.listed.at(0).peak_counts_per_s);
  EXPECT_FALSE(r.peak_counts_per_s);
}

// The way back, paused on, is one way back: without that, its first part alone would read
// as a sensor that counts 50 % more when fast.
TEST(SensorRules, AWayBackPausedOnIsOneStroke) {
  Hand h{Mouse{}};
  h.move(3000, 0, 120, true);
  h.rest(400);
  h.move(-2000, 0, 1600);
  h.rest(300);
  h.move(-1000, 0, 800);
  h.rest(400);
  const SensorResults r = analyse(h);
  ASSERT_EQ(r.strokes, 3u);
  ASSERT_EQ(r.acceleration.pairs.size(), 1u) << describe(r);
  EXPECT_EQ(r.acceleration.pairs[0].slow_strokes, 2u);
  EXPECT_NEAR(*r.acceleration.ratio, 1.0, 0.002);
  EXPECT_EQ(r.acceleration.verdict, SensorVerdict::Clean);
}

// Days of use keep a bounded memory: strokes past the list and samples past their cap are
// counted, not kept.
TEST(SensorRules, BoundedMemory) {
  SensorAnalysis::Settings settings;
  settings.max_samples = 100;
  SensorAnalysis a(settings);
  int64_t t = 0;
  for (size_t stroke = 0; stroke < kMaxListedStrokes + 500; ++stroke) {
    for (int i = 0; i < 3; ++i) a.report(t += kMs, stroke % 2 ? -4 : 4, 0);
    t += 200 * kMs;
  }
  a.finish();
  EXPECT_EQ(a.stroke_count(), kMaxListedStrokes + 500);
  EXPECT_EQ(a.strokes().size(), kMaxListedStrokes);
  EXPECT_EQ(a.samples().size(), 100u);
  EXPECT_EQ(a.samples_dropped(), 3 * (kMaxListedStrokes + 500) - 100);
  EXPECT_EQ(a.results().reports, 3 * (kMaxListedStrokes + 500));
}

// The JSON form: its keys in order, speeds in m/s only with a CPI, unknowns as null.
TEST(SensorJson, KeysNullsAndMetres) {
  Hand h{Mouse{}};
  h.move(1600, 0, 1000);
  SensorAnalysis a;
  for (const Report &r : h.reports()) a.report(r.t_ns, r.dx, r.dy);
  a.finish();
  std::string out;
  append_sensor_json(out, a.results());
  nlohmann::ordered_json j = nlohmann::ordered_json::parse(out);
  std::vector<std::string> keys;
  for (const auto &item : j.items()) keys.push_back(item.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"run", "strokes", "snapping", "acceleration",
                                            "skipping", "cap", "jitter"}));
  EXPECT_EQ(j["run"]["cpi"], nullptr);
  EXPECT_EQ(j["run"]["peak_mps"], nullptr);
  EXPECT_EQ(j["strokes"].size(), 1u);
  EXPECT_EQ(j["strokes"][0]["dx"], 1600);
  EXPECT_EQ(j["acceleration"]["verdict"], "not_run");
  EXPECT_EQ(j["acceleration"]["ratio"], nullptr);
  EXPECT_TRUE(j["acceleration"]["reason"].is_string());

  // 1600 counts a second at 1600 CPI is an inch a second.
  a.set_cpi(1600);
  out.clear();
  append_sensor_json(out, a.results(), false);
  j = nlohmann::ordered_json::parse(out);
  EXPECT_FALSE(j.contains("strokes"));
  EXPECT_EQ(j["run"]["cpi"], 1600.0);
  EXPECT_NEAR(j["run"]["peak_mps"].get<double>(), 0.0254, 0.0254 * 0.05);
  out.clear();
  append_stroke_json(out, a.strokes()[0], a.results().first_ns, 1600.0);
  EXPECT_EQ(out.rfind("{\"stroke\":1,\"start_s\":0.0,", 0), 0u) << out;
}

}  // namespace
