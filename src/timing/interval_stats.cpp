#include "timing/interval_stats.h"

#include <algorithm>
#include <cmath>
#include <numbers>

#include "common/standard_rate.h"

namespace qvn::report_timing {

uint64_t IntervalHistogram::bucket_low(size_t index) {
  if (index < 2 * kSub) return index;
  const uint64_t shift = (index >> kSubBits) - 1;
  const uint64_t mantissa = (index & (kSub - 1)) | kSub;
  return mantissa << shift;
}

uint64_t IntervalHistogram::bucket_width(size_t index) {
  if (index < 2 * kSub) return 1;
  return uint64_t{1} << ((index >> kSubBits) - 1);
}

double IntervalHistogram::count_between(double low, double high) const {
  double sum = 0;
  for (size_t i = 0; i < kBuckets; ++i) {
    if (counts_[i] == 0) continue;
    const double b_low = static_cast<double>(bucket_low(i));
    const double b_high = b_low + static_cast<double>(bucket_width(i));
    const double overlap = std::min(high, b_high) - std::max(low, b_low);
    if (overlap <= 0) continue;
    sum += counts_[i] * (overlap / (b_high - b_low));
  }
  return sum;
}

double IntervalHistogram::quantile(double share, uint64_t total) const {
  if (total == 0) return 0;
  // The nearest-rank percentile: the interval at rank ⌈share × total⌉ counted from the
  // shortest. Its bucket is known exactly; the middle of the bucket is off by at most half a
  // bucket's width (256 ns at 125 µs).
  const double rank =
      std::max(1.0, std::ceil(std::clamp(share, 0.0, 1.0) * static_cast<double>(total)));
  double below = 0;
  size_t last = 0;
  for (size_t i = 0; i < kBuckets; ++i) {
    if (counts_[i] == 0) continue;
    last = i;
    below += counts_[i];
    if (below >= rank) break;
  }
  return static_cast<double>(bucket_low(last)) + static_cast<double>(bucket_width(last)) / 2.0;
}

namespace {

// Counts and sums of a pace below any bound in constant time, a bucket that straddles the
// bound split in proportion to its width, for the many bands the nominal search weighs.
class PaceBelow {
 public:
  explicit PaceBelow(const PaceHistogram &pace) : pace_(pace) {
    constexpr size_t kBuckets = IntervalHistogram::kBuckets;
    counts_.assign(kBuckets + 1, 0.0);
    sums_.assign(kBuckets + 1, 0.0);
    for (size_t i = 0; i < kBuckets; ++i) {
      counts_[i + 1] = counts_[i] + pace.counts.count(i);
      sums_[i + 1] = sums_[i] + static_cast<double>(pace.sums[i]);
    }
  }
  struct Part {
    double count = 0, sum = 0;
  };
  Part below(double ns) const {
    constexpr size_t kLast = IntervalHistogram::kBuckets - 1;
    if (!(ns > 0)) return {};
    const double end = static_cast<double>(IntervalHistogram::bucket_low(kLast) +
                                           IntervalHistogram::bucket_width(kLast));
    if (ns >= end) return {counts_.back(), sums_.back()};
    const size_t b = IntervalHistogram::bucket_of(static_cast<uint64_t>(ns));
    const double low = static_cast<double>(IntervalHistogram::bucket_low(b));
    const double share = (ns - low) / static_cast<double>(IntervalHistogram::bucket_width(b));
    return {counts_[b] + share * pace_.counts.count(b),
            sums_[b] + share * static_cast<double>(pace_.sums[b])};
  }
  // What lies nearer `center` than half or twice it, in ratio: within a factor of √2.
  Part band(double center) const {
    const Part high = below(std::nextafter(center * std::numbers::sqrt2, INFINITY));
    const Part low = below(center / std::numbers::sqrt2);
    return {high.count - low.count, high.sum - low.sum};
  }

 private:
  const PaceHistogram &pace_;
  std::vector<double> counts_, sums_;
};

}  // namespace

double pace_interval_ns(const PaceHistogram &pace, double *weight) {
  const PaceBelow below(pace);
  // Each bucket's own mean is a candidate; the heaviest band wins, the first (shortest) of
  // equal ones, so that a mouse's back-to-back interval beats the longer gaps between its
  // bursts, which spread over many values.
  double best = 0, best_weight = 0;
  for (size_t i = 0; i < IntervalHistogram::kBuckets; ++i) {
    const uint32_t n = pace.counts.count(i);
    if (n == 0) continue;
    const double center = static_cast<double>(pace.sums[i]) / n;
    const double weight = below.band(center).count;
    if (weight > best_weight + 1e-9) {
      best = center;
      best_weight = weight;
    }
  }
  if (weight != nullptr) *weight = best_weight;
  if (best_weight <= 0) return 0;
  // The mean of the band, moved until it holds still: a cluster of two values (11 and 12 ms
  // from a clock in whole ms) comes out as their exact mean, 11.25 ms. The band is wide enough
  // that such a clock's spans of a 4000 Hz mouse (a ms among 3, 4 or 5 reports: 333, 250,
  // 200 µs) all count, and narrow enough that a lost report (twice the interval) never does.
  for (int step = 0; step < 32; ++step) {
    const PaceBelow::Part in = below.band(best);
    if (!(in.count > 0)) break;
    const double mean = in.sum / in.count;
    if (weight != nullptr) *weight = in.count;
    if (std::fabs(mean - best) <= 1e-9 * best) break;
    best = mean;
  }
  return best;
}

Nominal nominal_of(const PaceHistogram &pace) {
  double weight = 0;
  const double pace_ns = pace_interval_ns(pace, &weight);
  if (!(pace_ns > 0) || weight + 1e-9 < kMinNominalIntervals) return {};
  const double pace_hz = 1e9 / pace_ns;
  const uint32_t standard = nearest_standard_rate(pace_hz);
  Nominal out;
  out.standard = std::fabs(pace_hz - standard) <= kStandardRateTolerance * standard;
  out.hz = out.standard ? standard : static_cast<uint32_t>(std::lround(pace_hz));
  out.interval_ns = out.standard ? 1e9 / standard : pace_ns;
  return out;
}

namespace {

// How much of [0, x) lies within a quarter period of a whole multiple of `period`.
double on_grid_below(double x, double period) {
  const double z = x / period + 0.25;
  const double whole = std::floor(z);
  return (whole * 0.5 + std::min(z - whole, 0.5) - 0.25) * period;
}

// How many intervals from `from` up lie on the poll grid of `period`, a bucket split in
// proportion to the share of its width on the grid.
double on_grid_from(const IntervalHistogram &h, double from, double period) {
  double sum = 0;
  for (size_t i = 0; i < IntervalHistogram::kBuckets; ++i) {
    if (h.count(i) == 0) continue;
    const double low = static_cast<double>(IntervalHistogram::bucket_low(i));
    const double high = low + static_cast<double>(IntervalHistogram::bucket_width(i));
    const double a = std::max(low, from);
    if (high <= a) continue;
    sum += h.count(i) * (on_grid_below(high, period) - on_grid_below(a, period)) / (high - low);
  }
  return sum;
}

}  // namespace

void IntervalStats::clear() {
  intervals = 0;
  sum_ns = 0;
  sum_sq = 0;
  min_ns = UINT64_MAX;
  max_ns = 0;
  histogram.clear();
  pace.clear();
}

IntervalSummary summarize(const IntervalStats &s, uint64_t reports, uint64_t idle_gaps) {
  return summarize(s, reports, idle_gaps, nominal_of(s.pace));
}

IntervalSummary summarize(const IntervalStats &s, uint64_t reports, uint64_t idle_gaps,
                          const Nominal &nominal) {
  IntervalSummary out;
  out.reports = reports;
  out.idle_gaps = idle_gaps;
  out.intervals = s.intervals;
  if (s.intervals == 0) return out;
  const double n = static_cast<double>(s.intervals);
  const double mean_ns = static_cast<double>(s.sum_ns) / n;
  out.mean_us = mean_ns / 1000.0;
  out.min_us = static_cast<double>(s.min_ns) / 1000.0;
  out.max_us = static_cast<double>(s.max_ns) / 1000.0;
  if (s.intervals > 1) {
    // n·Σx² − (Σx)² is exact in 128 bits for any run this program can see; dividing only at
    // the end keeps the deviation of a nearly steady stream free of cancellation.
    const unsigned __int128 n128 = s.intervals;
    const unsigned __int128 sum = s.sum_ns;
    const unsigned __int128 spread = n128 * s.sum_sq - sum * sum;
    const double variance_ns2 = static_cast<double>(spread) / (n * (n - 1));
    out.stddev_us = std::sqrt(variance_ns2) / 1000.0;
  }
  // Percentiles are clamped to the exact extremes, which the histogram only brackets.
  const auto percentile_us = [&](double share) {
    const double v = s.histogram.quantile(share, s.intervals);
    return std::clamp(v, static_cast<double>(s.min_ns), static_cast<double>(s.max_ns)) / 1000.0;
  };
  out.p1_us = percentile_us(0.01);
  out.p50_us = percentile_us(0.50);
  out.p99_us = percentile_us(0.99);
  if (s.sum_ns > 0) out.rate_hz = 1e9 / mean_ns;
  if (nominal.hz > 0) {
    out.nominal_standard = nominal.standard;
    out.nominal_hz = nominal.hz;
    const double nominal_ns = nominal.interval_ns;
    out.nominal_us = nominal_ns / 1000.0;
    const double late_from = nominal_ns * (1.0 + kOffNominalShare);
    const double early_below = nominal_ns * (1.0 - kOffNominalShare);
    // The histogram's buckets are under 1 % wide, so only a bucket right at a bound is split.
    const double after = std::nextafter(late_from, INFINITY);
    const auto above = static_cast<uint64_t>(std::llround(s.histogram.count_between(after, 1e18)));
    out.skipped = std::min(
        above, static_cast<uint64_t>(std::llround(on_grid_from(s.histogram, after, nominal_ns))));
    out.late = above - out.skipped;
    out.early = static_cast<uint64_t>(std::llround(s.histogram.count_between(0, early_below)));
    out.late_pct = 100.0 * static_cast<double>(out.late) / n;
    out.early_pct = 100.0 * static_cast<double>(out.early) / n;
    out.skipped_pct = 100.0 * static_cast<double>(out.skipped) / n;
  }
  return out;
}

CoarseHistogram coarse_histogram(const IntervalHistogram &h, double upper_ns, size_t bins) {
  CoarseHistogram out;
  out.upper_ns = upper_ns;
  out.bins.assign(bins, 0.0);
  if (bins == 0 || !(upper_ns > 0)) return out;
  const double step = upper_ns / static_cast<double>(bins);
  for (size_t b = 0; b < bins; ++b) out.bins[b] = h.count_between(b * step, (b + 1) * step);
  out.above = h.count_between(upper_ns, 1e18);
  return out;
}

}  // namespace qvn::report_timing
