/*
 * Turns the report times of several devices into figures per one-second window, figures per run
 * and, on request, a list of intervals to plot. Times enter through add_reports, which closes a
 * window the report has passed, opens the next one on the device's own grid and then feeds the
 * device's timeline. A departure, a clock that moves on and a final flush close windows through
 * the same close_window, so a window is handed out once. State is kept by name in devices_, while
 * order_ remembers first appearance and decides the order of output; device() keeps the two in
 * step.
 */
#include "timing/timing_tracker.h"

#include <algorithm>

#include "common/saturate.h"

namespace qvn::report_timing {

// The range is in nanoseconds: a nominal of 1000 µs gives 2,000,000. Without a nominal, the added
// 1 keeps the range above zero even if the longest interval is 0. With no intervals at all,
// coarse_histogram is given a range of 0.
CoarseHistogram compact_histogram(const IntervalStats &stats, const IntervalSummary &summary) {
  double upper = 0;
  if (summary.nominal_us > 0) {
    upper = 2000.0 * summary.nominal_us;
  } else if (stats.intervals > 0) {
    upper = 2.0 * static_cast<double>(stats.max_ns) + 1;
  }
  return coarse_histogram(stats.histogram, upper, kCompactBins);
}

// Makes one pass over points that must be in time order, since `i` only moves forward and the
// slice bounds come from the first and last time.
std::vector<IntervalPoint> thin_points(const std::vector<IntervalPoint> &points,
                                       size_t max_points) {
  // Below 2 there would be no slices and so an empty result; the input is returned whole instead.
  if (points.size() <= max_points || max_points < 2) return points;
  const size_t slices = max_points / 2;
  const int64_t t_first = points.front().t_ns;
  const int64_t span = std::max<int64_t>(1, points.back().t_ns - t_first + 1);
  std::vector<IntervalPoint> out;
  out.reserve(max_points);
  size_t i = 0;
  for (size_t slice = 0; slice < slices && i < points.size(); ++slice) {
    // For times 0 to 99 and 4 slices the ends are 25, 50, 75 and 100. The product needs 128 bits:
    // a day of 8.64e13 ns times 500,000 slices is about 4.3e19, past what int64_t holds.
    const int64_t end =
        t_first + static_cast<int64_t>((static_cast<__int128>(span) * (slice + 1)) / slices);
    size_t lo = i, hi = i;
    size_t n = 0;
    // The last slice takes whatever is left. The strict comparisons keep the first of equal
    // intervals, so a slice of equal ones has lo == hi and yields one point.
    for (; i < points.size() && (points[i].t_ns < end || slice + 1 == slices); ++i, ++n) {
      if (points[i].interval_ns < points[lo].interval_ns) lo = i;
      if (points[i].interval_ns > points[hi].interval_ns) hi = i;
    }
    // In an empty slice lo and hi still name the first point of a later slice, which would
    // otherwise be added twice.
    if (n == 0) continue;
    // In time order, so the path still runs left to right.
    out.push_back(points[std::min(lo, hi)]);
    if (lo != hi) out.push_back(points[std::max(lo, hi)]);
  }
  return out;
}

// Finds or creates the device. The reference stays valid while other devices are added, because
// std::map does not move its elements.
TimingTracker::Device &TimingTracker::device(const std::string &name) {
  auto [it, inserted] = devices_.try_emplace(name);
  if (inserted) order_.push_back(name);
  return it->second;
}

// Does nothing for a closed window, so callers need not check. The summary and histogram are read
// before start_window begins the next window.
void TimingTracker::close_window(const std::string &name, Device &d,
                                 std::vector<DeviceFigures> &out) {
  if (!d.window_open) return;
  d.window_open = false;
  if (d.timeline.window_reports() == 0) return;
  DeviceFigures f;
  f.device = name;
  f.second = d.window_second;
  f.summary = d.timeline.window_summary();
  f.histogram = compact_histogram(d.timeline.window(), f.summary);
  out.push_back(std::move(f));
  d.timeline.start_window();
}

void TimingTracker::add_reports(const std::string &name, std::span<const int64_t> t_ns,
                                std::vector<DeviceFigures> &out) {
  // Returns before device() is called, so an empty list does not create a device that would show
  // up in totals().
  if (t_ns.empty()) return;
  Device &d = device(name);
  if (!d.seen) {
    d.seen = true;
    // Set once and kept when the device leaves and returns, so window numbers and plot times go on
    // counting from its very first report.
    d.first_ns = bounded_time_ns(t_ns.front());
  }
  for (const int64_t raw : t_ns) {
    // Held within ±2^62 before any sum or difference: no window end or interval can overflow.
    const int64_t t = bounded_time_ns(raw);
    // However long the gap, one window closes. With a first report at 0 s and then reports at 0.2
    // s and 3.4 s, second 0 is handed out and the next window is second 3, starting at 3.0 s.
    if (d.window_open && t >= d.window_start + kWindowNs) close_window(name, d, out);
    if (!d.window_open) {
      // Windows stay on the device's one-second grid; seconds without reports are skipped.
      // The whole second, rounded down, computed so that nothing overflows when `since` lies
      // at the far end of its range (a time 2^63 - 1 ns before the first).
      const int64_t since = t - d.first_ns;
      // C++ division rounds towards zero, so times before the first report need the correction.
      // For `since` = -0.3 s, `into` is 0.7 s and the second is -1, a window that starts 1 s
      // before the first report.
      const int64_t into = (since % kWindowNs + kWindowNs) % kWindowNs;
      d.window_second = since >= 0 ? since / kWindowNs : (since + 1) / kWindowNs - 1;
      d.window_start = t - into;
      d.window_open = true;
    }
    const int64_t interval = d.timeline.add_report(t);
    // A negative result means the report ended no interval, so there is nothing to plot.
    if (keep_points_ && interval >= 0) {
      d.points.push_back({t - d.first_ns, interval});
      if (d.points.size() >= kMaxKeptPoints) d.points = thin_points(d.points, kMaxKeptPoints / 2);
    }
    d.last_ns = t;
  }
}

// An unknown name is ignored and creates nothing. The window is closed before the run is broken,
// so its figures go out with the reports that came before the departure.
void TimingTracker::device_gone(const std::string &name, std::vector<DeviceFigures> &out) {
  auto it = devices_.find(name);
  if (it == devices_.end()) return;
  close_window(name, it->second, out);
  it->second.timeline.break_run();
}

bool TimingTracker::add_batches(std::span<const TimestampBatch> batches,
                                std::vector<DeviceFigures> &out) {
  bool any_reports = false;
  for (const TimestampBatch &b : batches) {
    if (b.gone) {
      device_gone(b.device, out);
    } else {
      any_reports = any_reports || !b.t_ns.empty();
      add_reports(b.device, b.t_ns, out);
    }
  }
  return any_reports;
}

// The time is compared as given: a caller that wants the margin for late reads has to subtract it
// first.
void TimingTracker::advance_to(int64_t t_ns, std::vector<DeviceFigures> &out) {
  for (const std::string &name : order_) {
    Device &d = devices_.at(name);
    if (d.window_open && t_ns >= d.window_start + kWindowNs) close_window(name, d, out);
  }
}

// A second call adds nothing, as the windows are closed by then.
void TimingTracker::flush(std::vector<DeviceFigures> &out) {
  for (const std::string &name : order_) close_window(name, devices_.at(name), out);
}

std::vector<DeviceFigures> TimingTracker::totals() const {
  std::vector<DeviceFigures> out;
  for (const std::string &name : order_) {
    const Device &d = devices_.at(name);
    DeviceFigures f;
    f.device = name;
    f.total = true;
    // A device with a single report has a span of 0 seconds.
    f.seconds = static_cast<double>(d.last_ns - d.first_ns) / 1e9;
    f.summary = d.timeline.total_summary();
    f.histogram = compact_histogram(d.timeline.total(), f.summary);
    out.push_back(std::move(f));
  }
  return out;
}

// The pointers lead into the tracker and last as long as it does, but later reports change the
// lists behind them.
std::vector<std::pair<std::string, const std::vector<IntervalPoint> *>> TimingTracker::points()
    const {
  std::vector<std::pair<std::string, const std::vector<IntervalPoint> *>> out;
  for (const std::string &name : order_) out.emplace_back(name, &devices_.at(name).points);
  return out;
}

const IntervalStats *TimingTracker::total_stats(const std::string &device) const {
  auto it = devices_.find(device);
  return it == devices_.end() ? nullptr : &it->second.timeline.total();
}

}  // namespace qvn::report_timing
