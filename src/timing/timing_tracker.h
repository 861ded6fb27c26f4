// Report timing of every mouse at once: one timeline per device, cut into one-second windows of
// the reports' own time, with the figures of each closed window handed out as it closes.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "platform/timestamp_queue.h"
#include "timing/interval_stats.h"

namespace qvn::report_timing {

inline constexpr int64_t kWindowNs = 1'000'000'000;
// A report is read a little after its kernel time; a live window is closed only once this much
// later than its end, so that its last reports are in.
inline constexpr int64_t kLateReadMarginNs = 100'000'000;
// The terminal's and the JSON line's histogram: this many bins from 0 to twice the nominal
// interval. An odd number puts the nominal interval in the middle of a bin, not on an edge
// that would split the steady reports between two bins.
inline constexpr size_t kCompactBins = 17;

// The figures of one device over one window (`second` counts from the device's first report),
// or over its whole run (`total`).
struct DeviceFigures {
  std::string device;
  bool total = false;
  int64_t second = 0;
  double seconds = 0;  // total only: from the first to the last report
  IntervalSummary summary;
  CoarseHistogram histogram;  // kCompactBins bins up to twice the nominal interval
};

// One interval, for plotting: when it ended (ns since the device's first report) and how long.
struct IntervalPoint {
  int64_t t_ns;
  int64_t interval_ns;
};

// At most `max_points` of `points` (in time order): all of them when they fit, otherwise the
// shortest and the longest interval of each of max_points / 2 equal slices of time, so that
// bunched and late reports stay visible.
std::vector<IntervalPoint> thin_points(const std::vector<IntervalPoint> &points, size_t max_points);

// Kept intervals per device are thinned to half this when they reach it (32 MB at 16 bytes
// each: over four minutes at 8000 Hz before the first thinning).
inline constexpr size_t kMaxKeptPoints = 2'000'000;

class TimingTracker {
 public:
  // With `keep_points`, every interval is kept for plotting (16 bytes each).
  explicit TimingTracker(bool keep_points = false) : keep_points_(keep_points) {}

  // Takes reports of one device in time order; a report that lies past the device's open
  // window first closes that window into `out`.
  void add_reports(const std::string &name, std::span<const int64_t> t_ns,
                   std::vector<DeviceFigures> &out);
  // The device left: its open window closes, and its next report starts a new run.
  void device_gone(const std::string &name, std::vector<DeviceFigures> &out);
  // Hands each batch, in order, to add_reports or device_gone; true when any held reports.
  bool add_batches(std::span<const TimestampBatch> batches, std::vector<DeviceFigures> &out);
  // Closes every window that ends at or before `t_ns` (the reports' clock), so that a mouse
  // that stops moving still gets its last second reported.
  void advance_to(int64_t t_ns, std::vector<DeviceFigures> &out);
  // Closes every open window.
  void flush(std::vector<DeviceFigures> &out);

  // Each device's figures over everything it sent, in order of first appearance.
  std::vector<DeviceFigures> totals() const;
  // Each device's kept intervals (empty without keep_points), in the same order.
  std::vector<std::pair<std::string, const std::vector<IntervalPoint> *>> points() const;
  // One device's statistics over its whole run, or none for a device never seen.
  const IntervalStats *total_stats(const std::string &device) const;

 private:
  struct Device {
    ReportTimeline timeline;
    int64_t first_ns = 0;
    int64_t last_ns = 0;
    int64_t window_start = 0;
    int64_t window_second = 0;  // whole seconds from first_ns to window_start
    bool window_open = false;
    bool seen = false;
    std::vector<IntervalPoint> points;
  };
  Device &device(const std::string &name);
  void close_window(const std::string &name, Device &d, std::vector<DeviceFigures> &out);

  bool keep_points_;
  std::map<std::string, Device> devices_;
  std::vector<std::string> order_;  // first appearance
};

// The compact histogram of a figures record: kCompactBins bins up to twice the nominal
// interval (or twice the largest interval while no nominal rate is known).
CoarseHistogram compact_histogram(const IntervalStats &stats, const IntervalSummary &summary);

}  // namespace qvn::report_timing
