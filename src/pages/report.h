// The HTML report of a recorded run: per mouse, its report timing (intervals, histogram, rate
// per second), its buttons' presses with bounces marked, its wheel steps with reversals marked,
// the strokes made with the left button held, and its raw motion. Fed what the platform feeds
// give (report timestamps per device, device-level records per device), in any order between
// the two feeds but each in time order; keeps no clock of its own, so tests and benchmarks
// drive it with made-up streams. Platform-neutral.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "diagnostics/check_line.h"
#include "diagnostics/diagnostics.h"
#include "pages/motion_plot.h"
#include "pages/page.h"
#include "platform/device_feed.h"
#include "timing/timing_tracker.h"

namespace qvn::report_html {

struct ReportSettings {
  double seconds = 0;  // the run's length
  double threshold_ms = diagnostics::kDefaultChatterThresholdMs;
  // Strokes are read as CPI over this distance; without one they show counts and angle only.
  std::optional<double> distance_in;
  std::string distance_text;  // as the user gave it ("10cm")
};

// Timelines stop growing here per mouse (figures keep counting): a run left open against a
// broken switch or a spinning wheel keeps a bounded memory and a page a browser can draw.
inline constexpr size_t kMaxTimelineEvents = 100'000;
// Motion samples kept per mouse: about four minutes at 8000 Hz (16 bytes each).
inline constexpr size_t kMaxMotionSamples = 2'000'000;
// Rows of a table (the seconds, the strokes) and bars of the chart of seconds per mouse: an
// hour of seconds. The page says how many it left out; figures keep counting.
inline constexpr size_t kMaxTableRows = 3600;

class RunRecorder {
 public:
  explicit RunRecorder(ReportSettings settings);

  // Report times of one device (the timing feed), in time order.
  void add_reports(const std::string &device, std::span<const int64_t> t_ns);
  // The timing feed lost the device: its next report starts a new run.
  void timing_gone(const std::string &device);
  // One record of the device-level feed: Button, Wheel, SideWheel (whole steps) or Motion.
  void add_record(const std::string &device, const diagnostics::DeviceEvent &event);
  // The device-level feed lost the device: a stroke it was in is refused.
  void device_lost(const std::string &device);
  // The device is being read; it appears in the report even if it sends nothing.
  void opened(const std::string &device);
  // Ends the run (closes the last second of each mouse); nothing is added after it. The run's
  // length, when given, replaces the one asked for (a run that was ended early).
  void finish(std::optional<double> recorded_seconds = std::nullopt);

  size_t mice() const { return order_.size(); }
  // From the first to the last record or report of any mouse, in their own time: a
  // recording's span, however fast it was read.
  double span_seconds() const;
  const ReportSettings &settings() const { return settings_; }

  struct Edge {
    int64_t t_ns;
    uint32_t button;
    bool pressed;
  };
  struct Step {
    int64_t t_ns;
    diagnostics::Axis axis;
    int64_t steps;
  };
  struct StrokeSpan {
    int64_t start_ns, end_ns;
    diagnostics::StrokeMeter::Result result;
  };
  struct Mouse {
    explicit Mouse(const ReportSettings &s);
    std::string name;
    bool device_level = false;  // records came from the device-level feed
    bool timed = false;         // report times came from the timing feed
    std::optional<int64_t> first_ns, last_ns;
    diagnostics::DeviceDiagnostics diagnostics;
    diagnostics::StrokeMeter meter;
    std::optional<int64_t> stroke_start_ns;
    std::vector<StrokeSpan> strokes;
    std::array<bool, diagnostics::kButtons> down{};
    std::vector<Edge> edges;  // state changes of buttons 1..5
    uint64_t edges_left_out = 0;
    std::vector<Step> steps;  // one per wheel record
    uint64_t steps_left_out = 0;
    // A high-resolution wheel's units short of a whole step, per axis (vertical, horizontal).
    std::array<int64_t, 2> wheel_parts{};
    std::vector<MotionSample> motion;
    uint64_t motion_records = 0;
    int64_t sum_dx = 0, sum_dy = 0;
    std::vector<report_timing::DeviceFigures> seconds;  // closed one-second windows
    uint64_t seconds_left_out = 0;
  };
  const std::vector<std::unique_ptr<Mouse>> &order() const { return order_; }
  const report_timing::TimingTracker &tracker() const { return tracker_; }

 private:
  Mouse &mouse(const std::string &device);
  void seen(Mouse &m, int64_t t_ns);
  void take_closed();

  ReportSettings settings_;
  report_timing::TimingTracker tracker_{true};
  std::vector<report_timing::DeviceFigures> closed_;
  std::map<std::string, Mouse *> by_name_;
  std::vector<std::unique_ptr<Mouse>> order_;  // first appearance
  bool finished_ = false;
};

struct Report {
  std::string json;  // one line, as `quorvane-cli report --json` prints it
  std::string html;  // the whole page
  std::vector<diagnostics::CheckGroup> checks;  // the verdict lines, one group per mouse
};

// The run's report in `language`. `written` is the time the page names as its writing (UTC,
// "YYYY-MM-DD HH:MM:SS"). Every figure shown carries data-json (a JSON pointer into the
// embedded JSON) and data-decimals (the decimals shown); every plot carries data-points, and
// the JSON names each plot's point count under the mouse's "plots".
Report build_report(const RunRecorder &run, Language language, const std::string &written);

}  // namespace qvn::report_html
