#include "engine/snapshot.h"

#include <cmath>
#include <limits>

#include "common/json_writer.h"
#include "common/saturate.h"
#include "common/standard_rate.h"
#include "platform/capture.h"

namespace qvn {
namespace {

// Nanoseconds from `start` to `end`; a span that ends before it starts counts as 0.
int64_t span_ns(Instant start, Instant end) {
  int64_t ns = std::chrono::duration_cast<std::chrono::nanoseconds>(end - start).count();
  return ns < 0 ? 0 : ns;
}

const char *permission_text(int32_t access_status) {
  switch (access_status) {
    case 1: return "granted";
    case 2: return "denied";
    default: return "unknown";
  }
}

// The bridge's access reason as the snapshot names it; null for none or one it does not know.
const char *access_reason_name(int32_t reason) {
  switch (reason) {
    case QVN_ACCESS_NO_MOUSE: return "no_mouse";
    case QVN_ACCESS_NODES_UNREADABLE: return "nodes_unreadable";
    case QVN_ACCESS_NO_DISPLAY: return "no_display";
    case QVN_ACCESS_INPUT_MONITORING: return "input_monitoring";
    default: return nullptr;
  }
}

// Re-measures the report rate from the samples of the last 200 ms. Leaves measured_rate and
// polling_rate as they are when the samples cannot give a rate (too short a span, no growth).
void measure_rate(CaptureInner &in, Instant now) {
  const RateSample &last = in.rate_samples.back();
  size_t i = 0;
  while (span_ns(in.rate_samples[i].instant, now) > kMeasureWindowNs) ++i;  // stops at `last`
  const RateSample &first = in.rate_samples[i];
  if (last.count < first.count) return;
  const int64_t span = span_ns(first.instant, last.instant);
  if (span < kMinMeasureSpanNs) return;
  // Whole seconds and nanoseconds apart, so that a long span keeps its last nanoseconds.
  const int64_t whole_seconds = span / 1'000'000'000;
  const double seconds =
      static_cast<double>(whole_seconds) + static_cast<double>(span % 1'000'000'000) / 1e9;
  const double rate = static_cast<double>(last.count - first.count) / seconds;
  if (!(rate > 0.0)) return;
  in.measured_rate = rate;
  in.polling_rate = nearest_standard_rate(rate);
}

void write_buttons(JsonWriter &w, const ButtonState &b) {
  w.lit("{\"left\":");
  w.boolean(b.left);
  w.lit(",\"middle\":");
  w.boolean(b.middle);
  w.lit(",\"right\":");
  w.boolean(b.right);
  w.lit(",\"x1\":");
  w.boolean(b.x1);
  w.lit(",\"x2\":");
  w.boolean(b.x2);
  w.lit("}");
}

void write_point(JsonWriter &w, const PointDelta &p) {
  w.lit("{\"dx\":");
  w.i64(p.dx);
  w.lit(",\"dy\":");
  w.i64(p.dy);
  w.lit(",\"screen_x\":");
  w.i64(p.screen_x);
  w.lit(",\"screen_y\":");
  w.i64(p.screen_y);
  w.lit(",\"buttons\":");
  write_buttons(w, p.buttons);
  w.lit("}");
}

void write_metrics(JsonWriter &w, const MouseMetrics &m) {
  w.lit("{\"buttons\":");
  write_buttons(w, m.buttons);
  const ButtonCounts &c = m.button_counts;
  w.lit(",\"button_counts\":{\"left_down\":");
  w.u64(c.left_down);
  w.lit(",\"left_up\":");
  w.u64(c.left_up);
  w.lit(",\"middle_down\":");
  w.u64(c.middle_down);
  w.lit(",\"middle_up\":");
  w.u64(c.middle_up);
  w.lit(",\"right_down\":");
  w.u64(c.right_down);
  w.lit(",\"right_up\":");
  w.u64(c.right_up);
  w.lit(",\"x1_down\":");
  w.u64(c.x1_down);
  w.lit(",\"x1_up\":");
  w.u64(c.x1_up);
  w.lit(",\"x2_down\":");
  w.u64(c.x2_down);
  w.lit(",\"x2_up\":");
  w.u64(c.x2_up);
  w.lit("},\"position\":[");
  w.i64(m.position.first);
  w.lit(",");
  w.i64(m.position.second);
  w.lit("],\"max_x\":");
  w.i64(m.max_x);
  w.lit(",\"max_y\":");
  w.i64(m.max_y);
  w.lit(",\"wheel_delta\":");
  w.i64(m.wheel_delta);
  w.lit(",\"wheel_up_count\":");
  w.u64(m.wheel_up_count);
  w.lit(",\"wheel_down_count\":");
  w.u64(m.wheel_down_count);
  w.lit(",\"side_wheel_delta\":");
  w.i64(m.side_wheel_delta);
  w.lit(",\"side_wheel_left_count\":");
  w.u64(m.side_wheel_left_count);
  w.lit(",\"side_wheel_right_count\":");
  w.u64(m.side_wheel_right_count);
  w.lit("}");
}

// The snapshot's texts are fixed; a null one is written as its neutral value.
std::string_view safe_text(const char *text, std::string_view fallback) {
  return text != nullptr ? std::string_view(text) : fallback;
}

}  // namespace

void encode_snapshot_json(const CaptureSnapshot &snap, std::string &out) {
  // About 120 bytes per point is typical; the chunked writer copes with any estimate.
  out.reserve(out.size() + 1024 + snap.points.size() * 128);
  JsonWriter w(out);
  w.lit("{\"points\":[");
  for (size_t i = 0; i < snap.points.size(); ++i) {
    if (i > 0) w.lit(",");
    write_point(w, snap.points[i]);
  }
  w.lit("],\"polling_rate\":");
  w.u64(snap.polling_rate);
  w.lit(",\"observed_rate\":");
  w.u64(snap.observed_rate);
  w.lit(",\"stability\":");
  w.number(snap.stability);
  w.lit(",\"active\":");
  w.boolean(snap.active);
  w.lit(",\"window_x\":");
  w.i64(snap.window_x);
  w.lit(",\"window_y\":");
  w.i64(snap.window_y);
  w.lit(",\"scale_factor\":");
  w.number(snap.scale_factor);
  w.lit(",\"metrics\":");
  write_metrics(w, snap.metrics);
  w.lit(",\"clear_signal\":");
  w.u64(snap.clear_signal);
  w.lit(",\"dpi\":");
  if (snap.dpi) {
    w.u64(*snap.dpi);
  } else {
    w.lit("null");
  }
  w.lit(",\"dpi_connected\":");
  w.boolean(snap.dpi_connected);
  w.lit(",\"capture_permission\":");
  w.string(safe_text(snap.capture_permission, "unknown"));
  w.lit(",\"coordinate_space\":");
  w.string(safe_text(snap.coordinate_space, "quartz"));
  // Last, so that every key before it keeps its place: the buttons whose switch bounced.
  w.lit(",\"button_bounces\":[");
  static constexpr const char *kNames[] = {"left", "right", "middle", "x1", "x2"};
  bool first = true;
  for (size_t i = 0; i < snap.bounces.size(); ++i) {
    if (snap.bounces[i].count == 0) continue;
    if (!first) w.lit(",");
    first = false;
    w.lit("{\"button\":");
    w.string(kNames[i]);
    w.lit(",\"count\":");
    w.u64(snap.bounces[i].count);
    w.lit(",\"shortest_ms\":");
    w.number(snap.bounces[i].shortest_ms);
    w.lit("}");
  }
  w.lit("]");
  // After it, likewise: the mice's own relative counts since the last clear.
  w.lit(",\"device_counts\":{\"dx\":");
  w.i64(snap.device_counts.dx);
  w.lit(",\"dy\":");
  w.i64(snap.device_counts.dy);
  w.lit("},\"capture_access_reason\":");
  if (snap.capture_access_reason != nullptr) {
    w.string(snap.capture_access_reason);
  } else {
    w.lit("null");
  }
  w.lit("}");
}

std::string encode_snapshot_json(const CaptureSnapshot &snapshot) {
  std::string out;
  encode_snapshot_json(snapshot, out);
  return out;
}

double compute_stability(uint32_t observed_rate, uint32_t polling_rate) {
  if (observed_rate == 0 || polling_rate == 0) return 0.0;
  double tenths = std::round(static_cast<double>(observed_rate) * 1000.0 / polling_rate);
  double percent = tenths / 10.0;
  return percent > 100.0 ? 100.0 : percent;
}

SnapshotInputs read_snapshot_inputs(const SnapshotSources &sources,
                                    Result<std::pair<int32_t, int32_t>> inner_position,
                                    Result<double> scale_factor) {
  SnapshotInputs inputs;
  inputs.inner_position = std::move(inner_position);
  inputs.scale_factor = std::move(scale_factor);
  inputs.now = sources.now();
  inputs.report_count = sources.report_count();
  inputs.access_status = sources.access_status();
  inputs.access_reason = sources.access_reason != nullptr ? sources.access_reason() : 0;
  return inputs;
}

Result<CaptureSnapshot> take_capture_snapshot(const SnapshotInputs &inputs, CaptureState &capture,
                                              DpiState &dpi) {
  if (!inputs.inner_position.ok()) {
    return make_error("failed to read window position: " + inputs.inner_position.error());
  }
  if (!inputs.scale_factor.ok()) {
    return make_error("failed to read window scale factor: " + inputs.scale_factor.error());
  }
  CaptureSnapshot snap;
  const auto [px, py] = inputs.inner_position.value();
  const double scale = inputs.scale_factor.value();
  snap.window_x = saturating_round<int32_t>(px / scale);
  snap.window_y = saturating_round<int32_t>(py / scale);

  const Instant now = inputs.now;
  const uint64_t count = inputs.report_count;

  // The drain swaps the queue for an empty one with its usual room, allocated here so that
  // nothing is allocated or copied point by point while the capture thread may be waiting.
  RingQueue<PointDelta> drained;
  drained.reserve(kPointsReserve);
  {
    std::lock_guard guard(capture.lock);
    CaptureInner &in = capture.inner;

    if (in.last_report_count) {
      const uint64_t previous = *in.last_report_count;
      if (count > previous) {
        in.last_report_increase = now;
      } else if (count < previous) {
        // The counter started again: earlier samples say nothing about the new stream.
        in.rate_samples.clear();
        in.last_report_increase.reset();
      }
    }
    in.last_report_count = count;

    in.rate_samples.push_back(RateSample{now, count});
    while (span_ns(in.rate_samples.front().instant, now) > kRateWindowNs) {
      in.rate_samples.pop_front();
    }

    snap.active =
        in.last_report_increase && span_ns(*in.last_report_increase, now) <= kActivityWindowNs;
    if (!snap.active) {
      in.measured_rate = 0.0;
      in.last_rate_update = now;
      snap.observed_rate = 0;
    } else {
      if (span_ns(in.last_rate_update, now) >= kRateWindowNs) {
        measure_rate(in, now);
        in.last_rate_update = now;
      }
      snap.observed_rate = saturating_round<uint32_t>(in.measured_rate);
    }
    snap.polling_rate = in.polling_rate;

    std::swap(drained, in.points);

    snap.metrics = in.metrics;
    for (uint32_t b = 1; b <= snap.bounces.size(); ++b) {
      const diagnostics::ButtonFigures &f = in.chatter.button_figures(b);
      snap.bounces[b - 1] = {f.bounce_count, f.shortest_bounce_ns
                                                 ? static_cast<double>(*f.shortest_bounce_ns) / 1e6
                                                 : 0};
    }
    snap.device_counts = in.device_counts;
    snap.clear_signal = capture.clear_signal.load(std::memory_order_relaxed);
  }
  snap.stability = compute_stability(snap.observed_rate, snap.polling_rate);

  // One allocation at the exact length.
  snap.points.reserve(drained.size());
  drained.append_to(snap.points);

  // Only now, with the capture lock released, the DPI record's own lock.
  const DpiReading reading = dpi.read();
  snap.dpi = reading.dpi;
  snap.dpi_connected = reading.connected;
  snap.capture_permission = permission_text(inputs.access_status);
  snap.capture_access_reason = access_reason_name(inputs.access_reason);
  snap.scale_factor = 1.0;
  snap.coordinate_space = "quartz";
  return snap;
}

}  // namespace qvn
