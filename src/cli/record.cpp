#include "cli/record.h"

#include <algorithm>
#include <utility>

#include "common/json_writer.h"
#include "common/saturate.h"
#include "timing/figures_format.h"

namespace qvn::cli {

void append_event_line(std::string &out, const NativeMouseEvent &e) {
  JsonWriter w(out);
  w.lit("{\"event\":{\"kind\":");
  w.u64(e.kind);
  w.lit(",\"button\":");
  w.u64(e.button);
  w.lit(",\"value\":");
  w.i64(e.value);
  w.lit(",\"timestamp\":");
  w.u64(e.timestamp);
  w.lit(",\"x\":");
  w.number(e.x);  // non-finite: null, read back as NaN
  w.lit(",\"y\":");
  w.number(e.y);
  w.lit(",\"dx\":");
  w.i64(e.dx);
  w.lit(",\"dy\":");
  w.i64(e.dy);
  w.lit("}}\n");
}

void append_snapshot_line(std::string &out, const SnapshotInputs &in, Instant start) {
  JsonWriter w(out);
  w.lit("{\"snapshot\":{\"t_ns\":");
  w.i64(std::chrono::duration_cast<std::chrono::nanoseconds>(in.now - start).count());
  w.lit(",\"reports\":");
  w.u64(in.report_count);
  w.lit(",\"access\":");
  w.i64(in.access_status);
  if (in.access_reason != 0) {  // why access is what it is: written only when there is a reason
    w.lit(",\"access_reason\":");
    w.i64(in.access_reason);
  }
  if (in.inner_position) {
    w.lit(",\"window\":[");
    w.i64(in.inner_position.value().first);
    w.lit(",");
    w.i64(in.inner_position.value().second);
    w.lit("]");
  } else {
    w.lit(",\"window_error\":");
    w.string(in.inner_position.error());
  }
  if (in.scale_factor) {
    w.lit(",\"scale\":");
    w.number(in.scale_factor.value());
  } else {
    w.lit(",\"scale_error\":");
    w.string(in.scale_factor.error());
  }
  w.lit("}}\n");
}

void append_clear_line(std::string &out) { out += "{\"clear\":true}\n"; }

void append_timing_line(std::string &out, const TimingStep &step) {
  JsonWriter w(out);
  w.lit("{\"timing\":{\"now_ns\":");
  w.i64(step.now_ns);
  w.lit(",\"reports\":[");
  for (size_t i = 0; i < step.batches.size(); ++i) {
    const report_timing::TimestampBatch &b = step.batches[i];
    if (i > 0) w.lit(",");
    w.lit("{\"device\":");
    w.string(b.device);
    if (b.gone) {
      w.lit(",\"gone\":true}");
      continue;
    }
    w.lit(",\"t_ns\":[");
    for (size_t k = 0; k < b.t_ns.size(); ++k) {
      if (k > 0) w.lit(",");
      w.i64(b.t_ns[k]);
    }
    w.lit("]}");
  }
  w.lit("]}}\n");
}

std::vector<std::string> apply_timing_step(report_timing::TimingTracker &tracker,
                                           const TimingStep &step) {
  std::vector<report_timing::DeviceFigures> closed;
  tracker.add_batches(step.batches, closed);
  tracker.advance_to(step.now_ns - report_timing::kLateReadMarginNs, closed);
  std::vector<std::string> lines;
  for (const report_timing::DeviceFigures &f : closed) {
    std::string line = "{\"report_timing\":";
    report_timing::append_figures_json(line, f);
    line += "}";
    lines.push_back(std::move(line));
  }
  return lines;
}

void SessionRecorder::event(CaptureState &capture, const NativeMouseEvent &event) {
  std::lock_guard guard(order_);
  append_event_line(pending_, event);
  native_mouse_callback(&capture, &event);
}

Result<CaptureSnapshot> SessionRecorder::snapshot(const SnapshotInputs &inputs,
                                                  CaptureState &capture, DpiState &dpi) {
  std::lock_guard guard(order_);
  auto snap = take_capture_snapshot(inputs, capture, dpi);
  if (snap) {
    // The operations that lead a replayed DpiState to what this snapshot read. A change of
    // `connected` empties `dpi` (set_connected), and a value implies connected (publish_dpi),
    // so these two steps reach every state the monitor can leave.
    const DpiReading seen{snap.value().dpi, snap.value().dpi_connected};
    if (seen.connected != replayed_dpi_.connected) {
      pending_ +=
          seen.connected ? "{\"dpi\":{\"connected\":true}}\n" : "{\"dpi\":{\"connected\":false}}\n";
      replayed_dpi_ = DpiReading{std::nullopt, seen.connected};
    }
    if (seen.dpi != replayed_dpi_.dpi) {
      if (seen.dpi) {
        pending_ += "{\"dpi\":{\"publish\":" + std::to_string(*seen.dpi) + "}}\n";
      } else {
        pending_ += "{\"dpi\":\"clear\"}\n";
      }
      replayed_dpi_.dpi = seen.dpi;
    }
  }
  // A failed snapshot leaves the engine untouched, but its line keeps the replay's output
  // aligned with the live one.
  append_snapshot_line(pending_, inputs, start_);
  return snap;
}

void SessionRecorder::clear(CaptureState &capture) {
  std::lock_guard guard(order_);
  append_clear_line(pending_);
  capture.clear();
}

void SessionRecorder::timing(const TimingStep &step) {
  // A step after a long stall can hold more report times than one replay line may: it goes out
  // in parts of at most half that line. All parts but the last carry the earliest now_ns a line
  // can have, which closes no window, so that the replay feeds the tracker as the live run did.
  constexpr size_t kBudget = kMaxReplayLine / 2;
  constexpr size_t kStampBytes = 21;  // "-4611686018427387904,"
  std::lock_guard guard(order_);
  TimingStep part;
  part.now_ns = kMinTimeNs;
  size_t bytes = 0;
  const auto flush = [&] {
    if (part.batches.empty()) return;
    append_timing_line(pending_, part);
    part.batches.clear();
    bytes = 0;
  };
  for (const report_timing::TimestampBatch &b : step.batches) {
    const size_t head = 40 + 6 * b.device.size();  // {"device":"…","t_ns":[]}, escaped
    if (b.gone) {
      if (bytes + head > kBudget) flush();
      part.batches.push_back(b);
      bytes += head;
      continue;
    }
    for (size_t at = 0; at < b.t_ns.size();) {
      if (bytes + head + kStampBytes > kBudget) flush();
      const size_t room = bytes + head < kBudget ? (kBudget - bytes - head) / kStampBytes : 0;
      const size_t n = std::clamp<size_t>(room, 1, b.t_ns.size() - at);
      part.batches.push_back({b.device, {b.t_ns.begin() + at, b.t_ns.begin() + at + n}, false});
      bytes += head + n * kStampBytes;
      at += n;
    }
  }
  part.now_ns = step.now_ns;
  append_timing_line(pending_, part);
}

std::string SessionRecorder::take_pending() {
  std::string out;
  {
    std::lock_guard guard(order_);
    out.swap(pending_);
  }
  return out;
}

}  // namespace qvn::cli
