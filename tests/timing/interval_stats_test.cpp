// The interval statistics against synthetic streams whose figures are known, and the tracker
// that cuts several mice's streams into one-second windows.
#include "timing/interval_stats.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <functional>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "timing/figures_format.h"
#include "timing/timing_tracker.h"

namespace qvn::report_timing {
namespace {

// Timestamps from a first report at 5 s and the given intervals (ns).
std::vector<int64_t> times_from(const std::vector<int64_t> &intervals) {
  std::vector<int64_t> t{5'000'000'000};
  for (int64_t d : intervals) t.push_back(t.back() + d);
  return t;
}

std::vector<int64_t> repeat(int64_t interval, size_t n) {
  return std::vector<int64_t>(n, interval);
}

// The exact percentile that the histogram approximates: the value at fractional rank
// share × n of the sorted intervals.
double exact_percentile_us(std::vector<int64_t> v, double share) {
  std::sort(v.begin(), v.end());
  const size_t rank = static_cast<size_t>(std::ceil(share * v.size()));
  return v[std::max<size_t>(rank, 1) - 1] / 1000.0;
}

struct Stream {
  const char *name;
  std::function<std::vector<int64_t>()> times;
  uint32_t nominal_hz;
  uint64_t intervals;
  uint64_t idle_gaps;
  uint64_t late, early;
  uint64_t skipped;  // intervals of whole missing polls: on the grid, not late
  double mean_us;
  double stddev_us;
  double min_us, max_us;
};

std::vector<int64_t> jittered_8000hz() {
  // 125 µs with jitter spread evenly over ±10 µs; a fixed seed keeps the stream the same.
  std::mt19937 rng(7);
  std::uniform_int_distribution<int64_t> jitter(-10'000, 10'000);
  std::vector<int64_t> intervals;
  for (int i = 0; i < 8000; ++i) intervals.push_back(125'000 + jitter(rng));
  return intervals;
}

std::vector<int64_t> one_missed_in_100() {
  std::vector<int64_t> intervals;
  for (int i = 1; i <= 1000; ++i) intervals.push_back(i % 100 == 0 ? 2'000'000 : 1'000'000);
  return intervals;
}

std::vector<int64_t> bunched_pairs() {
  // Every other report held back until it arrives just before the next: 50 µs, then 1950 µs.
  std::vector<int64_t> intervals;
  for (int i = 0; i < 500; ++i) {
    intervals.push_back(50'000);
    intervals.push_back(1'950'000);
  }
  return intervals;
}

std::vector<int64_t> bursts_with_rests() {
  // Five bursts of 101 reports at 1 ms, with rests of 0.5 s between them.
  std::vector<int64_t> t;
  int64_t now = 0;
  for (int burst = 0; burst < 5; ++burst) {
    if (burst > 0) now += 500'000'000;
    for (int i = 0; i <= 100; ++i) {
      if (i > 0) now += 1'000'000;
      t.push_back(now);
    }
  }
  return t;
}

TEST(IntervalStats, SyntheticStreams) {
  const std::vector<int64_t> jitter = jittered_8000hz();
  double jitter_mean = 0;
  for (int64_t v : jitter) jitter_mean += v / 1000.0;
  jitter_mean /= jitter.size();
  double jitter_var = 0;
  for (int64_t v : jitter) jitter_var += (v / 1000.0 - jitter_mean) * (v / 1000.0 - jitter_mean);
  const double jitter_sd = std::sqrt(jitter_var / (jitter.size() - 1));

  const Stream streams[] = {
      {"steady 1000 Hz", [] { return times_from(repeat(1'000'000, 1000)); }, 1000, 1000, 0, 0, 0, 0,
       1000, 0, 1000, 1000},
      {"8000 Hz with ±10 µs jitter", [&] { return times_from(jitter); }, 8000, 8000, 0, 0, 0, 0,
       jitter_mean, jitter_sd, 115, 135},
      // A poll with nothing to send is a whole interval on the grid: skipped, not late.
      {"one missed report in every hundred", [] { return times_from(one_missed_in_100()); }, 1000,
       1000, 0, 0, 0, 10, 1010, std::sqrt(10 * 1000.0 * 1000.0 * 990 / 1000 / 999), 1000, 2000},
      {"bunched pairs", [] { return times_from(bunched_pairs()); }, 1000, 1000, 0, 0, 500, 500,
       1000, std::sqrt(950.0 * 950.0 * 1000 / 999), 50, 1950},
      // 4 rests are not intervals: 5 × 100 intervals of exactly 1 ms remain.
      {"idle gaps between bursts", bursts_with_rests, 1000, 500, 4, 0, 0, 0, 1000, 0, 1000, 1000},
  };
  for (const Stream &s : streams) {
    SCOPED_TRACE(s.name);
    ReportTimeline timeline;
    const std::vector<int64_t> t = s.times();
    for (int64_t v : t) timeline.add_report(v);
    const IntervalSummary sum = timeline.total_summary();
    EXPECT_EQ(sum.reports, t.size());
    EXPECT_EQ(sum.intervals, s.intervals);
    EXPECT_EQ(sum.idle_gaps, s.idle_gaps);
    EXPECT_EQ(sum.nominal_hz, s.nominal_hz);
    EXPECT_EQ(sum.late, s.late);
    EXPECT_EQ(sum.early, s.early);
    EXPECT_EQ(sum.skipped, s.skipped);
    EXPECT_NEAR(sum.late_pct, 100.0 * s.late / s.intervals, 1e-9);
    EXPECT_NEAR(sum.skipped_pct, 100.0 * s.skipped / s.intervals, 1e-9);
    EXPECT_NEAR(sum.early_pct, 100.0 * s.early / s.intervals, 1e-9);
    EXPECT_NEAR(sum.mean_us, s.mean_us, 1e-6);
    EXPECT_NEAR(sum.rate_hz, 1e6 / s.mean_us, 1e-3);
    EXPECT_NEAR(sum.stddev_us, s.stddev_us, 1e-6);
    EXPECT_NEAR(sum.min_us, s.min_us, 0.5);
    EXPECT_NEAR(sum.max_us, s.max_us, 0.5);

    // The percentiles agree with the sorted intervals to within half a histogram bucket.
    std::vector<int64_t> intervals;
    for (size_t i = 1; i < t.size(); ++i) {
      if (t[i] - t[i - 1] <= kIdleGapNs) intervals.push_back(t[i] - t[i - 1]);
    }
    for (auto [share, got] : {std::pair{0.01, sum.p1_us}, {0.50, sum.p50_us}, {0.99, sum.p99_us}}) {
      const double exact = exact_percentile_us(intervals, share);
      const double half_bucket_us =
          IntervalHistogram::bucket_width(IntervalHistogram::bucket_of(exact * 1000)) / 2000.0;
      EXPECT_NEAR(got, exact, half_bucket_us) << "percentile " << share * 100;
    }
  }
}

// ---- The nominal rate of real-shaped streams -----------------------------------------------

constexpr int64_t kMs = 1'000'000;

// Reports every `period_ns` from 0, each moved by normally distributed jitter (seeded).
std::vector<int64_t> periodic(double period_ns, size_t n, double jitter_ns = 0, uint32_t seed = 1) {
  std::mt19937 rng(seed);
  std::normal_distribution<double> jitter(0.0, jitter_ns > 0 ? jitter_ns : 1.0);
  std::vector<int64_t> t;
  for (size_t i = 0; i < n; ++i) {
    const double j = jitter_ns > 0 ? jitter(rng) : 0.0;
    t.push_back(1'000 * kMs + static_cast<int64_t>(std::llround(i * period_ns + j)));
  }
  return t;
}

// A mouse moved slowly: on its grid of `period_ns`, bursts of 2 to 9 reports back to back, then
// a gap of `gap_min` to `gap_max` periods while nothing changed (seeded).
std::vector<int64_t> motion_bursts(double period_ns, double seconds, int gap_min, int gap_max,
                                   double jitter_ns = 0, uint32_t seed = 3) {
  std::mt19937 rng(seed);
  std::uniform_int_distribution<int> burst(2, 9), gap(gap_min, gap_max);
  std::normal_distribution<double> jitter(0.0, jitter_ns > 0 ? jitter_ns : 1.0);
  std::vector<int64_t> t;
  int64_t slot = 0;
  while (slot * period_ns < seconds * 1e9) {
    for (int n = burst(rng); n > 0; --n, ++slot) {
      const double j = jitter_ns > 0 ? jitter(rng) : 0.0;
      t.push_back(1'000 * kMs + static_cast<int64_t>(std::llround(slot * period_ns + j)));
    }
    slot += gap(rng) - 1;
  }
  return t;
}

// The same times as a clock that ticks in whole milliseconds reads them.
std::vector<int64_t> on_ms_clock(std::vector<int64_t> t) {
  for (int64_t &v : t) v = v / kMs * kMs;
  return t;
}

// Every `every`-th report lost, or sent twice `after_ns` apart.
std::vector<int64_t> drop_every(std::vector<int64_t> t, size_t every) {
  std::vector<int64_t> out;
  for (size_t i = 0; i < t.size(); ++i)
    if (i % every != every - 1) out.push_back(t[i]);
  return out;
}
std::vector<int64_t> double_every(std::vector<int64_t> t, size_t every, int64_t after_ns) {
  std::vector<int64_t> out;
  for (size_t i = 0; i < t.size(); ++i) {
    out.push_back(t[i]);
    if (i % every == every - 1) out.push_back(t[i] + after_ns);
  }
  return out;
}

// Steps of a wheel turned by hand, each its own report 8 to 12 ms after the last.
std::vector<int64_t> wheel_steps(size_t n) {
  std::vector<int64_t> t{1'000 * kMs};
  for (size_t i = 1; i < n; ++i)
    t.push_back(t.back() + (8 + static_cast<int64_t>(i * 7 % 5)) * kMs);
  return t;
}

TEST(NominalRate, RealShapedStreams) {
  struct Case {
    std::string name;
    std::vector<int64_t> times;
    uint32_t nominal_hz;
    bool standard;
    double nominal_us;  // the measured interval for a non-standard rate, within 0.5 %
  };
  std::vector<Case> cases;
  for (uint32_t hz : {125u, 250u, 500u, 1000u, 2000u, 4000u, 8000u}) {
    cases.push_back({"steady " + std::to_string(hz) + " Hz", periodic(1e9 / hz, size_t{hz} * 2), hz,
                     true, 1e6 / hz});
    // Jitter of a twentieth of the interval, as the host's interrupt latency adds.
    cases.push_back({"jittered " + std::to_string(hz) + " Hz",
                     periodic(1e9 / hz, size_t{hz} * 2, 5e7 / hz), hz, true, 1e6 / hz});
  }
  // A clock in whole ms cannot tell reports 125 µs apart: 0 ms seven times, then 1 ms.
  for (uint32_t hz : {125u, 500u, 1000u, 2000u, 4000u, 8000u}) {
    cases.push_back({"1 ms clock, " + std::to_string(hz) + " Hz",
                     on_ms_clock(periodic(1e9 / hz, size_t{hz} * 2, 2e7 / hz)), hz, true,
                     1e6 / hz});
  }
  const std::vector<Case> shapes = {
      // Reports only while something changes: 2 ms apart in bursts, 4 to 38 ms between them.
      // The mean over the run is about 5 ms, which the nearest standard rate calls 250 Hz or
      // slower, with most intervals early.
      {"500 Hz moved slowly", motion_bursts(2 * kMs, 4, 2, 19), 500, true, 2000},
      {"500 Hz moved slowly, jittered", motion_bursts(2 * kMs, 4, 2, 19, 30'000), 500, true, 2000},
      {"500 Hz moved slowly, 1 ms clock", on_ms_clock(motion_bursts(2 * kMs, 4, 2, 19, 100'000)),
       500, true, 2000},
      {"1000 Hz moved slowly", motion_bursts(kMs, 3, 2, 38, 20'000), 1000, true, 1000},
      {"125 Hz moved slowly", motion_bursts(8 * kMs, 6, 2, 4), 125, true, 8000},
      // PS/2 at about 83 Hz and Bluetooth at 11.25 ms are nearer 125 Hz than any other standard
      // rate, yet 30 % off it: named as measured.
      {"PS/2 at 83 Hz", periodic(12.048 * kMs, 300, 150'000), 83, false, 12048},
      {"PS/2 at 83 Hz moved slowly", motion_bursts(12.048 * kMs, 6, 2, 3, 150'000), 83, false,
       12048},
      {"PS/2 at 83 Hz, 1 ms clock", on_ms_clock(periodic(12.048 * kMs, 300, 150'000)), 83, false,
       12048},
      {"Bluetooth at 11.25 ms", periodic(11.25 * kMs, 300, 400'000), 89, false, 11250},
      {"Bluetooth at 11.25 ms, 1 ms clock", on_ms_clock(periodic(11.25 * kMs, 300)), 89, false,
       11250},
      {"Bluetooth LE at 7.5 ms", periodic(7.5 * kMs, 400, 200'000), 133, false, 7500},
      // A crystal 2 % fast is still its standard rate.
      {"1000 Hz running 2 % fast", periodic(1e6 / 1.02, 2000), 1000, true, 1000},
      {"1000 Hz, every 25th report lost", drop_every(periodic(kMs, 2000, 20'000), 25), 1000, true,
       1000},
      {"1000 Hz, every 50th report doubled", double_every(periodic(kMs, 2000, 20'000), 50, 30'000),
       1000, true, 1000},
      {"125 Hz, every 10th report lost", drop_every(periodic(8 * kMs, 400, 100'000), 10), 125, true,
       8000},
      // Very short runs name no rate: a few intervals say nothing of how often a mouse polls.
      {"two reports 1 ms apart", {0, kMs}, 0, false, 0},
      {"three reports 8 ms apart", {0, 8 * kMs, 16 * kMs}, 0, false, 0},
      {"2 ms, then a 30 ms gap", {0, 2 * kMs, 32 * kMs}, 0, false, 0},
      {"a dozen wheel steps at 500 to 1000 Hz", wheel_steps(12), 0, false, 0},
      // Just enough back-to-back intervals name it.
      {"51 reports 8 ms apart", periodic(8 * kMs, 51), 125, true, 8000},
  };
  cases.insert(cases.end(), shapes.begin(), shapes.end());

  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    ReportTimeline timeline;
    for (int64_t v : c.times) timeline.add_report(v);
    const IntervalSummary sum = timeline.total_summary();
    EXPECT_EQ(sum.nominal_hz, c.nominal_hz);
    EXPECT_EQ(sum.nominal_standard, c.standard);
    EXPECT_NEAR(sum.nominal_us, c.nominal_us, c.standard ? 1e-9 : 0.005 * c.nominal_us);
    // Late (off the poll grid), skipped polls (on it) and early are judged against that
    // interval; without one nothing is judged.
    uint64_t late = 0, skipped = 0, early = 0;
    for (size_t i = 1; sum.nominal_hz != 0 && i < c.times.size(); ++i) {
      const double d = static_cast<double>(c.times[i] - c.times[i - 1]);
      if (d > kIdleGapNs) continue;
      const double polls = d / (1000.0 * sum.nominal_us);
      const bool on_grid = std::fabs(polls - std::round(polls)) <= 0.25;
      if (polls > 1.25) ++(on_grid ? skipped : late);
      early += polls < 0.75 ? 1 : 0;
    }
    EXPECT_NEAR(static_cast<double>(sum.late), static_cast<double>(late), 1 + 0.002 * late);
    EXPECT_NEAR(static_cast<double>(sum.skipped), static_cast<double>(skipped),
                1 + 0.002 * skipped);
    EXPECT_NEAR(static_cast<double>(sum.early), static_cast<double>(early), 1 + 0.002 * early);
  }
}

TEST(NominalRate, WatchWindowsNameTheSameRate) {
  // watch's per-second lines come from the same tracker: every second of a 500 Hz mouse moved
  // slowly, and of a Bluetooth mouse, names that mouse's rate.
  TimingTracker tracker;
  std::vector<DeviceFigures> out;
  tracker.add_reports("slow", motion_bursts(2 * kMs, 5, 2, 19, 30'000), out);
  tracker.add_reports("bt", periodic(11.25 * kMs, 440, 400'000), out);
  tracker.flush(out);
  size_t windows = 0;
  for (const DeviceFigures &f : out) {
    if (f.summary.intervals < 20) continue;  // a second cut short at the end of a stream
    SCOPED_TRACE(f.device + " second " + std::to_string(f.second));
    ++windows;
    EXPECT_EQ(f.summary.nominal_hz, f.device == "slow" ? 500u : 89u);
    // Moved slowly, the mouse skips polls; none of its reports is late.
    EXPECT_EQ(f.summary.late, 0u);
    if (f.device == "slow") EXPECT_GT(f.summary.skipped, 0u);
    EXPECT_EQ(f.summary.nominal_standard, f.device == "slow");
    // The compact histogram spans twice the nominal interval.
    EXPECT_NEAR(f.histogram.upper_ns, 2000.0 * f.summary.nominal_us, 1e-6);
  }
  EXPECT_GE(windows, 8u);
}

TEST(NominalRate, SecondsWithFewIntervalsNameNoRate) {
  // A 500 Hz mouse: one busy second, then seconds of one report and of five back to back.
  TimingTracker tracker;
  std::vector<DeviceFigures> out;
  std::vector<int64_t> t = periodic(2 * kMs, 500);
  t.push_back(t.back() + 1500 * kMs);
  for (int i = 0; i < 6; ++i) t.push_back(4000 * kMs + i * 2 * kMs);
  tracker.add_reports("m", t, out);
  tracker.flush(out);
  ASSERT_EQ(out.size(), 3u);
  EXPECT_EQ(out[0].summary.nominal_hz, 500u);
  for (size_t i = 1; i < 3; ++i) {
    EXPECT_EQ(out[i].summary.nominal_hz, 0u) << i;
    EXPECT_EQ(out[i].summary.late + out[i].summary.skipped + out[i].summary.early, 0u) << i;
    EXPECT_NE(format_figures_text(out[i]).at(1).find("too few reports to name a rate"),
              std::string::npos);
  }
  EXPECT_EQ(out[2].summary.intervals, 5u);
  EXPECT_EQ(tracker.totals()[0].summary.nominal_hz, 500u);
}

TEST(OffNominal, IdlePollsOnTheGridAreSkippedOffItLate) {
  // A 1000 Hz mouse: intervals on its grid are polls with nothing to send (a whole number of
  // 1 ms, with the host's jitter); off it (1.5, 2.6 ms) a report came late.
  struct Case {
    const char *name;
    std::vector<int64_t> gaps_us;
    uint64_t late, skipped;
  };
  const Case cases[] = {
      {"whole polls", {2000, 3000, 5000, 10000, 39000}, 0, 5},
      {"whole polls with jitter", {2180, 2830, 4790, 7200}, 0, 4},
      {"off the grid", {1500, 2600, 3400, 1300}, 4, 0},
      {"both", {2000, 1600, 3000, 4500}, 2, 2},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<int64_t> intervals = repeat(1'000'000, 200);
    for (int64_t g : c.gaps_us) intervals.push_back(g * 1000), intervals.push_back(1'000'000);
    ReportTimeline timeline;
    for (int64_t v : times_from(intervals)) timeline.add_report(v);
    const IntervalSummary s = timeline.total_summary();
    EXPECT_EQ(s.nominal_hz, 1000u);
    EXPECT_EQ(s.late, c.late);
    EXPECT_EQ(s.skipped, c.skipped);
    EXPECT_EQ(s.early, 0u);
  }
}

TEST(NominalRate, NoneWithoutAnIntervalOfTheMouseItself) {
  // Reports read together (a single 20 µs interval) show no pace: no rate is named and nothing
  // is judged late or early.
  ReportTimeline timeline;
  timeline.add_report(0);
  timeline.add_report(20'000);
  const IntervalSummary s = timeline.total_summary();
  EXPECT_EQ(s.intervals, 1u);
  EXPECT_EQ(s.nominal_hz, 0u);
  EXPECT_EQ(s.nominal_us, 0.0);
  EXPECT_FALSE(s.nominal_standard);
  EXPECT_EQ(s.late + s.early, 0u);
  // A rest or a departure drops such intervals: they never join the next run's first one.
  timeline.add_report(20'000 + 2 * kIdleGapNs);
  for (int i = 1; i <= 50; ++i) timeline.add_report(20'000 + 2 * kIdleGapNs + i * 8 * kMs);
  EXPECT_EQ(timeline.total_summary().nominal_hz, 125u);
  EXPECT_EQ(timeline.total_summary().nominal_us, 8000.0);
}

TEST(IntervalStats, EdgesOfAStream) {
  ReportTimeline timeline;
  EXPECT_EQ(timeline.add_report(1'000'000), -1);  // the first report closes no interval
  const IntervalSummary none = timeline.total_summary();
  EXPECT_EQ(none.intervals, 0u);
  EXPECT_EQ(none.nominal_hz, 0u);
  EXPECT_EQ(none.p99_us, 0.0);

  EXPECT_EQ(timeline.add_report(2'000'000), 1'000'000);
  // A time before the previous one (a clock set back) starts a new run instead of an interval.
  EXPECT_EQ(timeline.add_report(1'500'000), -1);
  EXPECT_EQ(timeline.add_report(2'500'000), 1'000'000);
  // Exactly the idle limit is still an interval; beyond it is a rest.
  EXPECT_EQ(timeline.add_report(2'500'000 + kIdleGapNs), kIdleGapNs);
  EXPECT_EQ(timeline.add_report(2'500'000 + 2 * kIdleGapNs + 1), -1);
  // Two reports with one time (read together from hidraw) are an interval of 0.
  EXPECT_EQ(timeline.add_report(2'500'000 + 2 * kIdleGapNs + 1), 0);
  const IntervalSummary s = timeline.total_summary();
  EXPECT_EQ(s.intervals, 4u);
  EXPECT_EQ(s.idle_gaps, 1u);
  EXPECT_EQ(s.min_us, 0.0);
  EXPECT_EQ(s.max_us, kIdleGapNs / 1000.0);
}

TEST(IntervalHistogram, BucketsCoverEveryValueOnce) {
  // Bucket bounds are contiguous and every value falls in the bucket whose bounds hold it.
  for (size_t i = 0; i + 1 < IntervalHistogram::kBuckets; ++i) {
    ASSERT_EQ(IntervalHistogram::bucket_low(i) + IntervalHistogram::bucket_width(i),
              IntervalHistogram::bucket_low(i + 1))
        << i;
  }
  for (uint64_t v : {0ull, 1ull, 255ull, 256ull, 257ull, 125'000ull, 1'000'000ull, 39'999'999ull,
                     40'000'000ull}) {
    const size_t b = IntervalHistogram::bucket_of(v);
    EXPECT_LE(IntervalHistogram::bucket_low(b), v);
    EXPECT_GT(IntervalHistogram::bucket_low(b) + IntervalHistogram::bucket_width(b), v);
    EXPECT_LE(IntervalHistogram::bucket_width(b) * 128, std::max<uint64_t>(v, 256));
  }
  EXPECT_EQ(IntervalHistogram::bucket_of(1'000'000'000), IntervalHistogram::kBuckets - 1);
}

// ---- Several mice, one-second windows -----------------------------------------------------

std::vector<int64_t> steady(int64_t from_ns, int64_t to_ns, int64_t step_ns) {
  std::vector<int64_t> t;
  for (int64_t v = from_ns; v < to_ns; v += step_ns) t.push_back(v);
  return t;
}

TEST(TimingTracker, DevicesAppearAndDisappearMidRun) {
  constexpr int64_t s = 1'000'000'000;
  TimingTracker tracker(/*keep_points=*/true);
  std::vector<DeviceFigures> out;
  // A: 1000 Hz for 2.5 s, fed in slices as a reader would deliver them.
  // B: 500 Hz from 1.2 s to 1.7 s, gone, back at 2.0 s until 2.3 s.
  const std::vector<int64_t> a = steady(0, 5 * s / 2, 1'000'000);
  tracker.add_reports("A", std::span(a).subspan(0, 1200), out);
  const std::vector<int64_t> b1 = steady(12 * s / 10, 17 * s / 10, 2'000'000);
  tracker.add_reports("B", b1, out);
  tracker.device_gone("B", out);
  tracker.add_reports("A", std::span(a).subspan(1200, 800), out);
  const std::vector<int64_t> b2 = steady(2 * s, 23 * s / 10, 2'000'000);
  tracker.add_reports("B", b2, out);
  tracker.add_reports("A", std::span(a).subspan(2000), out);
  tracker.advance_to(4 * s, out);

  struct Row {
    const char *device;
    int64_t second;
    uint64_t reports, intervals;
    uint32_t nominal_hz;
  };
  const Row expected[] = {
      {"A", 0, 1000, 999, 1000},  // the first report of a run closes no interval
      {"B", 0, 250, 249, 500},    // closed when B left
      // B is back 0.8 s after its first report, so still in its second 0 (1.2 s to 2.2 s), in
      // a new run; its report at 2.2 s closes that window.
      {"B", 0, 100, 99, 500},
      {"A", 1, 1000, 1000, 1000},
      {"A", 2, 500, 500, 1000},
      {"B", 1, 50, 50, 500},
  };
  ASSERT_EQ(out.size(), std::size(expected));
  for (size_t i = 0; i < out.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(out[i].device, expected[i].device);
    EXPECT_FALSE(out[i].total);
    EXPECT_EQ(out[i].second, expected[i].second);
    EXPECT_EQ(out[i].summary.reports, expected[i].reports);
    EXPECT_EQ(out[i].summary.intervals, expected[i].intervals);
    EXPECT_EQ(out[i].summary.nominal_hz, expected[i].nominal_hz);
    EXPECT_EQ(out[i].summary.late + out[i].summary.early, 0u);
  }

  // Totals, in order of first appearance: B's absence is neither an interval nor a rest.
  const std::vector<DeviceFigures> totals = tracker.totals();
  ASSERT_EQ(totals.size(), 2u);
  EXPECT_EQ(totals[0].device, "A");
  EXPECT_EQ(totals[0].summary.intervals, 2499u);
  EXPECT_NEAR(totals[0].seconds, 2.499, 1e-9);
  EXPECT_EQ(totals[1].device, "B");
  EXPECT_EQ(totals[1].summary.reports, 400u);
  EXPECT_EQ(totals[1].summary.intervals, 398u);
  EXPECT_EQ(totals[1].summary.idle_gaps, 0u);
  EXPECT_EQ(totals[1].summary.max_us, 2000.0);
  const auto points = tracker.points();
  EXPECT_EQ(points[1].second->size(), 398u);

  // Nothing is left open, so a flush adds nothing.
  out.clear();
  tracker.flush(out);
  EXPECT_TRUE(out.empty());
}

TEST(TimingTracker, QuietSecondsAreSkippedAndWindowsStayOnTheGrid) {
  constexpr int64_t s = 1'000'000'000;
  TimingTracker tracker;
  std::vector<DeviceFigures> out;
  const std::vector<int64_t> t = {10 * s, 10 * s + 1'000'000, 13 * s + 500'000'000,
                                  13 * s + 501'000'000};
  tracker.add_reports("m", t, out);
  // The report at 13.5 s closed second 0; second 3 stays open until time passes its end.
  ASSERT_EQ(out.size(), 1u);
  EXPECT_EQ(out[0].second, 0);
  tracker.advance_to(14 * s - 1, out);
  EXPECT_EQ(out.size(), 1u);
  tracker.advance_to(14 * s, out);
  ASSERT_EQ(out.size(), 2u);
  EXPECT_EQ(out[1].second, 3);
  EXPECT_EQ(out[1].summary.reports, 2u);
  EXPECT_EQ(out[1].summary.idle_gaps, 1u);  // 3.5 s of rest, counted where it ended
}

// A recording's stamps are whatever its file says. Times at the ends of int64_t are held within
// the tracker's range before any difference is taken: a stamp far in the past after one far in
// the future starts a run (it is no interval of 1 ns), and windows stay on the grid.
TEST(TimingTracker, ExtremeTimesAreHeldInRange) {
  constexpr int64_t kMs = 1'000'000;
  constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
  constexpr int64_t kMin = std::numeric_limits<int64_t>::min();
  std::vector<int64_t> t;
  for (int i = 0; i <= 100; ++i) t.push_back(1'000 * kMs + i * kMs);
  t.push_back(kMax);
  t.push_back(kMin);
  for (int i = 0; i <= 100; ++i) t.push_back(2'000 * kMs + i * kMs);
  TimingTracker tracker;
  std::vector<DeviceFigures> out;
  tracker.add_reports("m", t, out);
  tracker.flush(out);
  const DeviceFigures total = tracker.totals().at(0);
  EXPECT_EQ(total.summary.intervals, 200u);
  EXPECT_DOUBLE_EQ(total.summary.min_us, 1000);
  EXPECT_DOUBLE_EQ(total.summary.max_us, 1000);
  EXPECT_DOUBLE_EQ(total.summary.rate_hz, 1000);
  for (const DeviceFigures &f : out) EXPECT_GE(f.second, 0) << f.second;

  // A first stamp at the far end, its window closed, then one at the other end: that one lies
  // 2^63 - 1 ns before the first, in the whole second rounded down from there.
  TimingTracker far;
  out.clear();
  const std::vector<int64_t> first = {kMax}, second = {kMin};
  far.add_reports("m", first, out);
  far.advance_to(kMax, out);
  far.add_reports("m", second, out);
  far.flush(out);
  ASSERT_EQ(out.size(), 2u);
  EXPECT_EQ(out[0].second, 0);
  EXPECT_EQ(out[1].second, -9'223'372'037);
  EXPECT_EQ(out[1].summary.intervals, 0u);
}

TEST(ThinPoints, KeepsEachSlicesShortestAndLongestInTimeOrder) {
  // Ten intervals over 0 … 9 ms; two slices of five.
  std::vector<IntervalPoint> points;
  const int64_t values[] = {100, 90, 300, 100, 100, 100, 100, 5, 100, 100};
  for (int i = 0; i < 10; ++i) points.push_back({i * 1'000'000LL, values[i]});
  struct {
    size_t max;
    std::vector<int64_t> kept_times_ms;
  } cases[] = {
      {10, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9}},  // fits: everything
      {4, {1, 2, 5, 7}},                     // 90 and 300, then 100 (first of the slice) and 5
      {2, {2, 7}},                           // one slice: the 300 and the 5
  };
  for (const auto &c : cases) {
    std::vector<int64_t> kept;
    for (const IntervalPoint &p : thin_points(points, c.max)) kept.push_back(p.t_ns / 1'000'000);
    EXPECT_EQ(kept, c.kept_times_ms) << c.max;
  }
}

}  // namespace
}  // namespace qvn::report_timing
