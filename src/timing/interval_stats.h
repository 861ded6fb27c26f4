// Report-interval statistics of one mouse, fed one timestamp at a time.
//
// Taking a report in is a handful of integer operations and two histogram increments, so that a
// mouse at 8000 Hz costs a negligible share of a core. Everything derived (mean, deviation,
// percentiles, nominal rate, early/late shares) is computed only when asked for.
//
// The nominal rate is the mouse's own pace, not the mean over the run: a mouse reports only
// when something changed, so one moved slowly sends bursts at its interval with gaps between
// them, and PS/2 and Bluetooth mice keep intervals of no standard rate (about 12 ms, 11.25 ms).
// The nominal interval is the one that most back-to-back intervals lie near, snapped
// to a standard rate only when it is within kStandardRateTolerance of one.
#pragma once

#include <array>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace qvn::report_timing {

// An interval longer than this is the mouse resting, not a report interval: it starts a new
// run of motion instead. 40 ms is five intervals at 125 Hz, the slowest standard rate, so
// up to four missed reports in a row at any standard rate still count as late intervals.
inline constexpr int64_t kIdleGapNs = 40'000'000;

// Intervals more than this share off the nominal interval are late or early.
inline constexpr double kOffNominalShare = 0.25;

// No mouse reports faster than 8000 Hz (125 µs). A shorter interval is a report that came with
// the next one: a clock that ticks in whole milliseconds gives a 2000 Hz mouse intervals of 0
// and 1 ms, and a host that reads reports in pairs gives 50 µs and 1950 µs at 1000 Hz. For the
// mouse's pace such intervals count together with the next as one span, spread evenly.
inline constexpr int64_t kShortestPaceNs = 100'000;

// A rate is named only from this many back-to-back intervals near it: a dozen wheel steps or
// a few clicks say nothing about how often the mouse polls. A 500 Hz mouse gives this many in
// a tenth of a second of movement; a recording of 300 reports of any mouse holds them.
inline constexpr double kMinNominalIntervals = 50;

// A second with fewer intervals than this is shown with its count and no rate.
inline constexpr uint64_t kMinWindowIntervals = 10;

// A pace within this share of a standard rate is that rate; farther from every one (a PS/2
// mouse at 83 Hz, Bluetooth at 11.25 ms or 7.5 ms) it is named as measured, non-standard.
inline constexpr double kStandardRateTolerance = 0.05;

// A histogram of intervals in nanoseconds with 128 linear buckets per power of two: below
// 256 ns one bucket per nanosecond, above that a bucket is at most 1/128 (0.8 %) of its value
// wide (512 ns at 125 µs). Intervals above kIdleGapNs never reach it.
inline constexpr int kHistogramSubBits = 7;
constexpr size_t histogram_bucket_of(uint64_t ns) {
  constexpr uint64_t kSub = uint64_t{1} << kHistogramSubBits;
  if (ns > static_cast<uint64_t>(kIdleGapNs)) ns = static_cast<uint64_t>(kIdleGapNs);
  if (ns < 2 * kSub) return static_cast<size_t>(ns);
  const int shift = 63 - __builtin_clzll(ns) - kHistogramSubBits;
  return static_cast<size_t>((static_cast<uint64_t>(shift) << kHistogramSubBits) + (ns >> shift));
}

class IntervalHistogram {
 public:
  static constexpr int kSubBits = kHistogramSubBits;
  static constexpr uint64_t kSub = uint64_t{1} << kSubBits;
  static constexpr size_t bucket_of(uint64_t ns) { return histogram_bucket_of(ns); }
  static constexpr size_t kBuckets = histogram_bucket_of(static_cast<uint64_t>(kIdleGapNs)) + 1;
  static uint64_t bucket_low(size_t index);
  static uint64_t bucket_width(size_t index);

  void add(uint64_t ns, uint32_t n = 1) { counts_[bucket_of(ns)] += n; }
  void clear() { counts_.fill(0); }
  uint32_t count(size_t index) const { return counts_[index]; }

  // How many intervals lie in [low, high) ns, splitting a bucket that straddles a bound in
  // proportion to its width.
  double count_between(double low, double high) const;
  // The interval at the `share` (0 … 1) of the `total` intervals, as the middle of its bucket.
  double quantile(double share, uint64_t total) const;

 private:
  std::array<uint32_t, kBuckets> counts_{};
};

// The mouse's pace: intervals with those shorter than kShortestPaceNs spread over the span
// they make with the next, counted and summed exactly per bucket so that the nominal interval
// is the exact mean of the intervals it stands for.
struct PaceHistogram {
  IntervalHistogram counts;
  std::array<uint64_t, IntervalHistogram::kBuckets> sums{};

  void add(uint64_t ns, uint32_t n) {
    counts.add(ns, n);
    sums[IntervalHistogram::bucket_of(ns)] += ns * n;
  }
  void clear() {
    counts.clear();
    sums.fill(0);
  }
};

// The nominal interval (ns) of a pace: the interval that the most of them lie within a factor
// of √2 of (nearer it than half or twice it), ties going to the shorter, refined to the mean
// of those; 0 for an empty pace. `weight`, when given, receives how many lie in that band.
double pace_interval_ns(const PaceHistogram &pace, double *weight = nullptr);

// The rate a mouse is judged against: none (hz 0) until enough intervals name it.
struct Nominal {
  uint32_t hz = 0;
  double interval_ns = 0;  // the standard rate's interval, or the measured one exactly
  bool standard = false;
};
Nominal nominal_of(const PaceHistogram &pace);

// Exact sums and extremes beside the histogram.
struct IntervalStats {
  uint64_t intervals = 0;
  uint64_t sum_ns = 0;
  unsigned __int128 sum_sq = 0;  // exact: 40 ms squared is 1.6e15, far below 2^128 / 2^64
  uint64_t min_ns = UINT64_MAX;
  uint64_t max_ns = 0;
  IntervalHistogram histogram;
  PaceHistogram pace;

  void add(uint64_t ns) {
    ++intervals;
    sum_ns += ns;
    sum_sq += static_cast<unsigned __int128>(ns) * ns;
    if (ns < min_ns) min_ns = ns;
    if (ns > max_ns) max_ns = ns;
    histogram.add(ns);
  }
  void clear();
};

// The figures of a stretch of reports. Times are in microseconds; every figure is 0 when
// there was no interval.
struct IntervalSummary {
  uint64_t reports = 0;    // reports taken in
  uint64_t intervals = 0;  // intervals between reports of one run of motion
  uint64_t idle_gaps = 0;  // rests between runs of motion (not intervals)
  double rate_hz = 0;      // reports per second while moving: 1 / mean interval
  // The mouse's own rate: a standard rate (nominal_standard) or, for a pace farther than
  // kStandardRateTolerance from every one, the measured rate rounded to the Hz; 0 while too
  // few intervals name one. nominal_us is its interval: the standard one, or the measured one
  // exactly.
  uint32_t nominal_hz = 0;
  double mean_us = 0, min_us = 0, max_us = 0, stddev_us = 0;
  double p1_us = 0, p50_us = 0, p99_us = 0;
  // Counted from the histogram: a bucket that straddles a bound (under 1 % wide) is split in
  // proportion, which matters only for intervals within 1 % of a bound.
  // An interval above 1.25 × nominal within a quarter of the nominal interval of a whole
  // multiple of it is a skipped poll: the mouse had nothing to send (normal when it moves
  // slowly). Off that grid it is late: a delayed report.
  uint64_t late = 0;   // above 1.25 × nominal, off the poll grid
  uint64_t early = 0;  // intervals below 0.75 × nominal: bunched reports
  double late_pct = 0, early_pct = 0;
  double nominal_us = 0;
  bool nominal_standard = false;
  uint64_t skipped = 0;  // above 1.25 × nominal, on the poll grid
  double skipped_pct = 0;
};

// The figures, judged against the mouse's own nominal rate from these intervals' pace.
IntervalSummary summarize(const IntervalStats &stats, uint64_t reports, uint64_t idle_gaps);
// The figures, judged against a nominal rate named elsewhere (the mouse's whole run); none
// (hz 0) judges nothing late, early or skipped.
IntervalSummary summarize(const IntervalStats &stats, uint64_t reports, uint64_t idle_gaps,
                          const Nominal &nominal);

// A coarse view of the histogram for drawing: `bins` equal bins from 0 to `upper_ns`, and what
// lies at or above it.
struct CoarseHistogram {
  double upper_ns = 0;
  std::vector<double> bins;
  double above = 0;
};
CoarseHistogram coarse_histogram(const IntervalHistogram &histogram, double upper_ns, size_t bins);

// Timestamps of one mouse in, intervals out: splits runs of motion at idle gaps and ignores a
// timestamp that goes backwards (it starts a new run). `total` covers the whole run of the
// program, `window` the stretch since the last start_window().
class ReportTimeline {
 public:
  // Answers the interval that the report closed, or -1 when it started a run.
  int64_t add_report(int64_t t_ns) {
    ++reports_;
    ++window_reports_;
    int64_t interval = -1;
    if (has_last_) {
      const int64_t d = t_ns - last_ns_;
      if (d >= 0 && d <= kIdleGapNs) {
        interval = d;
        total_.add(static_cast<uint64_t>(d));
        window_.add(static_cast<uint64_t>(d));
        add_pace(d);
      } else if (d > kIdleGapNs) {
        ++idle_gaps_;
        ++window_idle_gaps_;
      }
    }
    if (interval < 0) drop_short();  // a new run: short intervals before it had no span
    has_last_ = true;
    last_ns_ = t_ns;
    return interval;
  }
  void start_window() {
    window_.clear();
    window_reports_ = 0;
    window_idle_gaps_ = 0;
  }
  // The mouse left: the next report starts a run.
  void break_run() {
    has_last_ = false;
    drop_short();
  }

  IntervalSummary total_summary() const { return summarize(total_, reports_, idle_gaps_); }
  // A second is judged against the mouse's one nominal rate, named once from its run so far
  // and named again only when the mouse's pace moves farther than kStandardRateTolerance from
  // it (a mouse switched to another rate); a second with too few intervals names no rate.
  IntervalSummary window_summary() {
    const Nominal now = nominal_of(total_.pace);
    if (now.hz != 0 && (named_.hz == 0 || std::fabs(now.interval_ns - named_.interval_ns) >
                                              kStandardRateTolerance * named_.interval_ns)) {
      named_ = now;
    }
    const Nominal nominal = window_.intervals >= kMinWindowIntervals ? named_ : Nominal{};
    return summarize(window_, window_reports_, window_idle_gaps_, nominal);
  }
  const IntervalStats &total() const { return total_; }
  const IntervalStats &window() const { return window_; }
  uint64_t window_reports() const { return window_reports_; }

 private:
  IntervalStats total_;
  IntervalStats window_;
  uint64_t reports_ = 0, idle_gaps_ = 0;
  uint64_t window_reports_ = 0, window_idle_gaps_ = 0;
  Nominal named_;  // what the seconds are judged against
  int64_t last_ns_ = 0;
  bool has_last_ = false;
  // Short intervals waiting for the next one of the run, to be spread over their span with it.
  uint32_t short_n_ = 0;
  uint64_t short_ns_ = 0;

  void add_pace(int64_t d) {
    if (d < kShortestPaceNs && short_n_ < UINT32_MAX - 1) {
      ++short_n_;
      short_ns_ += static_cast<uint64_t>(d);
      return;
    }
    const uint32_t n = short_n_ + 1;
    const uint64_t each = (short_ns_ + static_cast<uint64_t>(d)) / n;
    total_.pace.add(each, n);
    window_.pace.add(each, n);
    drop_short();
  }
  void drop_short() {
    short_n_ = 0;
    short_ns_ = 0;
  }
};

}  // namespace qvn::report_timing
