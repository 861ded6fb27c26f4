// The capture snapshot: rate bookkeeping, point drain and metrics copy, computed from explicit
// inputs so that tests drive time and counts without sleeping, and its compact JSON encoding.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "common/result.h"
#include "engine/capture_state.h"
#include "hid_dpi/dpi_state.h"

namespace qvn {

// What one get_capture_snapshot call reads outside the two records.
struct SnapshotInputs {
  // The window's content-area position in physical pixels, or the shell's description of why
  // it could not be read.
  Result<std::pair<int32_t, int32_t>> inner_position{std::pair<int32_t, int32_t>{0, 0}};
  // Physical pixels per point, or the shell's description of the failure.
  Result<double> scale_factor{1.0};
  Instant now{};              // monotonic clock, read before any lock
  uint64_t report_count = 0;  // qvn_mac_mouse_report_count()
  int32_t access_status = 0;  // qvn_mac_input_access_status()
  int32_t access_reason = 0;  // qvn_bridge_input_access_reason()
};

// A button whose switch bounced since the last clear: how often, and the shortest gap.
struct ButtonBounces {
  uint64_t count = 0;
  double shortest_ms = 0;
};

struct CaptureSnapshot {
  std::vector<PointDelta> points;
  uint32_t polling_rate = 0;
  uint32_t observed_rate = 0;
  double stability = 0.0;
  bool active = false;
  int32_t window_x = 0;
  int32_t window_y = 0;
  double scale_factor = 1.0;
  MouseMetrics metrics;
  uint64_t clear_signal = 0;
  std::optional<uint16_t> dpi;
  bool dpi_connected = false;
  const char *capture_permission = "unknown";  // "granted", "denied" or "unknown"
  const char *coordinate_space = "quartz";
  std::array<ButtonBounces, 5> bounces{};  // by record button: left, right, middle, x1, x2
  DeviceCounts device_counts;              // the capture state's, since the last clear
  // Why the access is what it is: "no_mouse", "nodes_unreadable", "no_display",
  // "input_monitoring", or null when there is nothing to tell.
  const char *capture_access_reason = nullptr;
};

// Runs the snapshot algorithm. On a window failure answers "failed to read window position:
// {error}" or "failed to read window scale factor: {error}" and leaves the state untouched.
// Where a snapshot's readings come from besides the window: the monotonic clock and the
// bridge's report count and access status (qvn_mac_mouse_report_count and
// qvn_mac_input_access_status in the program; tests give their own).
struct SnapshotSources {
  Instant (*now)() = nullptr;
  uint64_t (*report_count)() = nullptr;
  int32_t (*access_status)() = nullptr;
  // qvn_bridge_input_access_reason; none given reads as no reason.
  int32_t (*access_reason)() = nullptr;
};

// The inputs of a snapshot taken now: the window's position and scale (or why they could not be
// read) as given, then the clock, the report count, the access status and its reason, read in
// that order.
SnapshotInputs read_snapshot_inputs(const SnapshotSources &sources,
                                    Result<std::pair<int32_t, int32_t>> inner_position,
                                    Result<double> scale_factor);

Result<CaptureSnapshot> take_capture_snapshot(const SnapshotInputs &inputs, CaptureState &capture,
                                              DpiState &dpi);

// Appends the compact JSON of the snapshot (fixed key order, no white space) to `out`.
void encode_snapshot_json(const CaptureSnapshot &snapshot, std::string &out);
std::string encode_snapshot_json(const CaptureSnapshot &snapshot);

// The observed rate as a percentage of the polling rate, one decimal, at most 100; 0 when
// either is 0.
double compute_stability(uint32_t observed_rate, uint32_t polling_rate);

// Rate windows, in nanoseconds of the monotonic clock.
inline constexpr int64_t kRateWindowNs = 500'000'000;      // samples kept; re-measure period
inline constexpr int64_t kActivityWindowNs = 180'000'000;  // count growth counts as "flowing"
inline constexpr int64_t kMeasureWindowNs = 200'000'000;   // span of one measurement
inline constexpr int64_t kMinMeasureSpanNs = 50'000'000;   // shorter spans are not measured

}  // namespace qvn
