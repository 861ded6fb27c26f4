// The sensor analysis on synthetic mice: each test's verdict both ways (an honest sensor passes,
// a faulty one is caught) on every real report shape, and the rules the verdicts stand on
// (rests, speed windows, bounded memory, the JSON form).
#include "diagnostics/sensor.h"

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <iterator>
#include <nlohmann/json.hpp>
#include <numbers>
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
      {"the fast stroke out comes back 1.08 times as long (two slow ways back are too few to "
       "judge snapping by)",
       accelerating,
       acceleration_pairs,
       {{Check::Acceleration, kFault}, {Check::Snapping, kNotRun}}},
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

// ---- only what is shaped like a test's procedure is judged ----

// A hand's freehand stroke: `counts` long, turning by `bend_deg` along the way (an arc), from
// `start_deg` off the x axis, over `ms`, bell-shaped.
void arc(Hand &h, double counts, double start_deg, double bend_deg, double ms) {
  const int pieces = 24;
  for (int i = 0; i < pieces; ++i) {
    const double deg = start_deg + bend_deg * (i + 0.5) / pieces;
    const double a = deg * std::numbers::pi / 180;
    h.move(counts / pieces * std::cos(a), counts / pieces * std::sin(a), ms / pieces);
  }
}

// Four slow strokes of 2400 counts back and forth along x, each bending by `bend_deg` about it.
void bent_strokes(Hand &h, double bend_deg) {
  for (int i = 0; i < 4; ++i) {
    arc(h, 2400, (i % 2 ? 180 : 0) - bend_deg / 2, bend_deg, 2000);
    h.rest(300);
  }
}

// Ruler strokes 6 degrees off the x axis, out and back, `n` times in all.
void ruler_strokes(Hand &h, int n, double ms = 2000) {
  const double a = 6 * std::numbers::pi / 180;
  for (int i = 0; i < n; ++i) {
    const double sign = i % 2 ? -1 : 1;
    h.move(sign * 2400 * std::cos(a), -sign * 2400 * std::sin(a), ms);
    h.rest(400);
  }
}

// What no recording of a real mouse shows: strokes made the test's way, and freehand strokes
// that look like them in one respect only. A verdict comes only from several strokes shaped
// like the procedure; anything else is not run, with its reason.
TEST(SensorVerdicts, OnlyProcedureShapedStrokesAreJudged) {
  struct Case {
    const char *name;
    Mouse (*mouse)(Mouse);
    void (*hand)(Hand &);
    SensorVerdict verdict;
    const char *reason;  // of a test not run, or of every stroke not judged; "" for neither
  };
  const std::vector<Case> cases = {
      {"three ruler strokes, honest", honest, [](Hand &h) { ruler_strokes(h, 3); }, kClean, ""},
      {"three ruler strokes on a snapping sensor", staircase, [](Hand &h) { ruler_strokes(h, 3); },
       kFault, ""},
      {"two ruler strokes on a snapping sensor: too few to agree", staircase,
       [](Hand &h) { ruler_strokes(h, 2); }, kNotRun, "fewer than 3 slow, straight strokes"},
      {"slow freehand strokes near an axis that bend 40 degrees", staircase,
       [](Hand &h) { bent_strokes(h, 40); }, kNotRun, "not straight"},
      {"slow freehand strokes that bend 80 degrees", honest, [](Hand &h) { bent_strokes(h, 80); },
       kNotRun, "not straight"},
      {"quick straight flicks a few degrees off an axis, snapping sensor", staircase,
       [](Hand &h) { ruler_strokes(h, 4, 300); }, kNotRun, "faster than 5000 counts/s"},
      {"short straight strokes", staircase,
       [](Hand &h) {
         for (int i = 0; i < 4; ++i) {
           h.move(i % 2 ? -600 : 600, i % 2 ? 60 : -60, 600);
           h.rest(300);
         }
       },
       kNotRun, "shorter than 1000 counts"},
  };
  for (const Shape &shape : real_shapes()) {
    for (const Case &c : cases) {
      SCOPED_TRACE(std::string(shape.name) + ": " + c.name);
      Hand h(c.mouse(shape.mouse));
      c.hand(h);
      const SensorResults r = analyse(h);
      EXPECT_EQ(r.snapping.verdict, c.verdict) << describe(r);
      if (*c.reason == '\0') continue;
      if (r.snapping.judged > 0) {  // judged strokes, too few or at odds: the test says why
        EXPECT_EQ(std::string(r.snapping.reason).rfind(c.reason, 0), 0u) << r.snapping.reason;
        continue;
      }
      for (const SensorStroke &s : r.listed) {  // none judged: each stroke says why
        EXPECT_EQ(std::string(s.snap.reason).rfind(c.reason, 0), 0u) << s.snap.reason;
      }
    }
  }

  // A pointing stick is never told it snaps, whatever it sends.
  Hand h(staircase(Mouse{}));
  ruler_strokes(h, 4);
  SensorAnalysis a;
  a.set_mouse_sensor(false);
  for (const Report &r : h.reports()) a.report(r.t_ns, r.dx, r.dy);
  a.finish();
  EXPECT_EQ(a.results().snapping.verdict, kNotRun);
  EXPECT_EQ(std::string(a.results().snapping.reason).rfind("not a mouse sensor", 0), 0u);
  EXPECT_TRUE(names_pointing_stick("TPPS/2 IBM TrackPoint"));
  EXPECT_TRUE(names_pointing_stick("/data/ibm-trackpoint-ps2.evdev"));
  EXPECT_FALSE(names_pointing_stick("Logitech USB Optical Mouse"));
}

// Freehand use between the tests: a hand resting on the mouse nudges it a count and back now
// and then, an out-and-back of different lengths, strokes back and forth of any speed. None of
// it is the procedure of acceleration, skipping or jitter, and none of it is a fault.
TEST(SensorVerdicts, FreehandUseIsNoFault) {
  for (const Shape &shape : real_shapes()) {
    SCOPED_TRACE(shape.name);
    Hand h(shape.mouse);
    // A fast throw out and a slow way back 10 % longer, once.
    h.move(3000, 40, 120, true);
    h.rest(400);
    h.move(-3300, -40, 2500);
    h.rest(400);
    // Back and forth over different lengths, quicker and shorter: a hand, not a series.
    const double lengths[] = {900, -950, 880, -400, 300, -350, 250};
    const double times[] = {900, 800, 700, 120, 90, 80, 60};
    for (size_t i = 0; i < std::size(lengths); ++i) {
      arc(h, std::abs(lengths[i]), lengths[i] > 0 ? 0 : 180, 10, times[i]);
      h.rest(300);
    }
    // Reading the screen, the hand on the mouse: a count and back twice in 8 s.
    for (int i = 0; i < 2; ++i) {
      h.rest(3000);
      h.move(1, 0, 8);
      h.move(-1, 0, 8);
      h.rest(1000);
    }
    h.move(700, 300, 400, true);
    h.rest(500);
    const SensorResults r = analyse(h);
    for (const CheckLine &l : sensor_check_lines(r)) {
      EXPECT_NE(l.outcome, CheckOutcome::Fault) << l.check_en << ": " << l.reason_en << "\n"
                                                << describe(r);
    }
  }
}

// The verdict lines: one per test, in the tests' order, outcomes as the verdicts, a reason in
// both languages on every line, and the wording a person reads first.
TEST(SensorVerdicts, CheckLines) {
  Hand snapping(staircase(Mouse{}));
  snapping_strokes(snapping);
  Hand honest{Mouse{}};
  snapping_and_acceleration_then_still(honest);
  const SensorResults faulty = analyse(snapping), clean = analyse(honest);
  const std::vector<CheckLine> f = sensor_check_lines(faulty), c = sensor_check_lines(clean);
  ASSERT_EQ(f.size(), 5u);
  const char *names[] = {"angle snapping", "acceleration", "skipping", "cap", "jitter at rest"};
  for (size_t i = 0; i < 5; ++i) {
    EXPECT_EQ(f[i].check_en, names[i]);
    for (const CheckLine *l : {&f[i], &c[i]}) {
      EXPECT_FALSE(l->reason_en.empty()) << l->check_en;
      EXPECT_FALSE(l->reason_zh.empty()) << l->check_en;
      EXPECT_NE(l->reason_zh, l->reason_en) << l->check_en << ": no Chinese for " << l->reason_en;
      EXPECT_FALSE(l->check_zh.empty());
    }
  }
  EXPECT_EQ(f[0].outcome, CheckOutcome::Fault);
  EXPECT_EQ(f[0].reason_en.rfind("4 of 4 straight strokes snapped: runs up to ", 0), 0u)
      << f[0].reason_en;
  EXPECT_EQ(c[0].outcome, CheckOutcome::Pass);
  EXPECT_EQ(c[0].reason_en, "0 of 6 straight strokes snapped");
  EXPECT_EQ(c[1].outcome, CheckOutcome::Pass);
  EXPECT_EQ(c[4].outcome, CheckOutcome::Pass);
  EXPECT_EQ(c[4].reason_en.rfind("0 moves of a count and back in 12.", 0), 0u) << c[4].reason_en;
  EXPECT_EQ(f[1].outcome, CheckOutcome::NotRun);
}

// ---- real mice, used freehand ----

// An evdev node's bytes as the motion reports their frames carry.
std::vector<Report> evdev_motion(const std::string &path) {
  std::ifstream in(path, std::ios::binary);
  const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::vector<Report> out;
  Report frame;
  for (size_t at = 0; at + 24 <= bytes.size(); at += 24) {
    int64_t sec = 0, usec = 0;
    uint16_t type = 0, code = 0;
    int32_t value = 0;
    std::memcpy(&sec, &bytes[at], 8);
    std::memcpy(&usec, &bytes[at + 8], 8);
    std::memcpy(&type, &bytes[at + 16], 2);
    std::memcpy(&code, &bytes[at + 18], 2);
    std::memcpy(&value, &bytes[at + 20], 4);
    if (type == 2 && code <= 1) (code == 0 ? frame.dx : frame.dy) += value;  // EV_REL X, Y
    if (type == 0 && code == 0) {                                            // SYN_REPORT
      frame.t_ns = sec * 1'000'000'000 + usec * 1000;
      if (frame.dx != 0 || frame.dy != 0) out.push_back(frame);
      frame = Report{};
    }
  }
  return out;
}

// Healthy devices used normally, recorded by others: every sensor verdict is a pass or not run
// with its reason, also when the pointing stick is taken for a mouse.
TEST(SensorRealMice, FreehandRecordingsGiveNoFault) {
  for (const char *file : {"logitech-ultrathin-touch-mouse.evdev", "ibm-trackpoint-ps2.evdev",
                           "ibm-scrollpoint-mo18b.evdev"}) {
    const std::vector<Report> reports = evdev_motion(std::string(QVN_REAL_MICE) + "/" + file);
    for (const bool as_mouse : {false, true}) {
      SCOPED_TRACE(std::string(file) + (as_mouse ? " as a mouse" : ""));
      SensorAnalysis a;
      a.set_mouse_sensor(as_mouse || !names_pointing_stick(file));
      for (const Report &r : reports) a.report(r.t_ns, r.dx, r.dy);
      a.finish();
      const SensorResults r = a.results();
      for (const CheckLine &l : sensor_check_lines(r)) {
        EXPECT_NE(l.outcome, CheckOutcome::Fault) << l.check_en << ": " << l.reason_en << "\n"
                                                  << describe(r);
        EXPECT_FALSE(l.reason_en.empty());
        EXPECT_FALSE(l.reason_zh.empty());
      }
    }
  }
  // The recordings do hold motion: the table above judged something.
  EXPECT_GT(evdev_motion(std::string(QVN_REAL_MICE) + "/ibm-trackpoint-ps2.evdev").size(), 500u);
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
  h.move(3000, 0, 120, true);  // the test's second pair, back without a pause
  h.rest(400);
  h.move(-3000, 0, 2400);
  h.rest(400);
  const SensorResults r = analyse(h);
  ASSERT_EQ(r.strokes, 5u);
  ASSERT_EQ(r.acceleration.pairs.size(), 2u) << describe(r);
  EXPECT_EQ(r.acceleration.pairs[0].slow_strokes, 2u);
  EXPECT_EQ(r.acceleration.pairs[1].slow_strokes, 1u);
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
                                            "skipping", "cap", "jitter", "checks"}));
  ASSERT_EQ(j["checks"].size(), 5u);
  EXPECT_EQ(j["checks"][0]["check"], "angle snapping");
  EXPECT_EQ(j["checks"][1]["outcome"], "not_run");
  EXPECT_EQ(j["checks"][1]["reason"], j["acceleration"]["reason"]);
  EXPECT_TRUE(j["strokes"][0]["sideways_counts"].is_number());
  EXPECT_TRUE(j["jitter"]["still_s"].is_number());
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
