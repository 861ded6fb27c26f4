// The capture engine's costs: one motion event through the callback, one snapshot with its JSON
// (against nlohmann::ordered_json building and dumping the same document), and how well the
// rate measurement maps simulated report streams sampled at page-like intervals.
//
// After the tables it prints one "figure NAME VALUE UNIT" line per headline figure; timings
// are medians over the repetitions of this run.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <map>
#include <nlohmann/json.hpp>
#include <random>
#include <string>
#include <vector>

#include "common/median_reporter.h"
#include "engine/snapshot.h"

namespace {

using namespace qvn;

constexpr int kRepetitions = 15;

NativeMouseEvent motion(int32_t i) {
  NativeMouseEvent e{};
  e.kind = static_cast<uint32_t>(NativeEventKind::Motion);
  e.x = 100.25 + (i & 1023);
  e.y = 700.75 - (i & 511);
  e.dx = 1 + (i & 3);
  e.dy = -1;
  return e;
}

void fill(CaptureState &state, int n) {
  for (int i = 0; i < n; ++i) {
    NativeMouseEvent e = motion(i);
    native_mouse_callback(&state, &e);
  }
}

SnapshotInputs inputs_at(int64_t ms, uint64_t count) {
  SnapshotInputs in;
  in.inner_position = std::pair<int32_t, int32_t>{2880, 900};
  in.scale_factor = 2.0;
  in.now = Instant{} + std::chrono::milliseconds(ms);
  in.report_count = count;
  in.access_status = 1;
  return in;
}

// ---- Callback ---------------------------------------------------------------------------------

void BM_CallbackMotion(benchmark::State &st) {
  CaptureState state;
  int32_t i = 0;
  for (auto _ : st) {
    NativeMouseEvent e = motion(i++);
    native_mouse_callback(&state, &e);
    benchmark::ClobberMemory();
  }
}
BENCHMARK(BM_CallbackMotion)->Unit(benchmark::kNanosecond)->Repetitions(kRepetitions);

// ---- Snapshot with JSON -----------------------------------------------------------------------

void BM_SnapshotEncode(benchmark::State &st) {
  const int points = static_cast<int>(st.range(0));
  CaptureState state;
  DpiState dpi;
  dpi.publish_dpi(1600);
  int64_t t = 0;
  std::string out;
  for (auto _ : st) {
    st.PauseTiming();
    fill(state, points);
    out.clear();
    t += 16;
    st.ResumeTiming();
    auto snap = take_capture_snapshot(inputs_at(t, static_cast<uint64_t>(t)), state, dpi);
    encode_snapshot_json(snap.value(), out);
    benchmark::DoNotOptimize(out.data());
  }
}
BENCHMARK(BM_SnapshotEncode)
    ->Arg(133)
    ->Arg(8192)
    ->Unit(benchmark::kMicrosecond)
    ->Repetitions(kRepetitions);

// ---- Encoder against nlohmann -----------------------------------------------------------------

CaptureSnapshot full_snapshot() {
  CaptureState state;
  DpiState dpi;
  fill(state, static_cast<int>(kPointsCapacity));
  auto snap = take_capture_snapshot(inputs_at(0, 0), state, dpi);
  snap.value().stability = 99.8;
  // The keys after the metrics too, filled, so that both encoders write them.
  snap.value().bounces[0] = {2, 3.5};
  snap.value().bounces[3] = {1, 12.25};
  snap.value().device_counts = {1234, -567};
  return snap.value();
}

using ojson = nlohmann::ordered_json;

ojson buttons_json(const ButtonState &b) {
  ojson j = ojson::object();
  j["left"] = b.left;
  j["middle"] = b.middle;
  j["right"] = b.right;
  j["x1"] = b.x1;
  j["x2"] = b.x2;
  return j;
}

// The same document built with nlohmann::ordered_json, each object filled key by key and moved
// into place (about three times faster than nested initializer lists, which copy), then dumped.
std::string nlohmann_encode(const CaptureSnapshot &s) {
  ojson doc = ojson::object();
  ojson points = ojson::array();
  points.get_ref<ojson::array_t &>().reserve(s.points.size());
  for (const PointDelta &p : s.points) {
    ojson j = ojson::object();
    j["dx"] = p.dx;
    j["dy"] = p.dy;
    j["screen_x"] = p.screen_x;
    j["screen_y"] = p.screen_y;
    j["buttons"] = buttons_json(p.buttons);
    points.push_back(std::move(j));
  }
  doc["points"] = std::move(points);
  doc["polling_rate"] = s.polling_rate;
  doc["observed_rate"] = s.observed_rate;
  doc["stability"] = s.stability;
  doc["active"] = s.active;
  doc["window_x"] = s.window_x;
  doc["window_y"] = s.window_y;
  doc["scale_factor"] = s.scale_factor;
  const MouseMetrics &m = s.metrics;
  const ButtonCounts &c = m.button_counts;
  ojson counts = ojson::object();
  counts["left_down"] = c.left_down;
  counts["left_up"] = c.left_up;
  counts["middle_down"] = c.middle_down;
  counts["middle_up"] = c.middle_up;
  counts["right_down"] = c.right_down;
  counts["right_up"] = c.right_up;
  counts["x1_down"] = c.x1_down;
  counts["x1_up"] = c.x1_up;
  counts["x2_down"] = c.x2_down;
  counts["x2_up"] = c.x2_up;
  ojson metrics = ojson::object();
  metrics["buttons"] = buttons_json(m.buttons);
  metrics["button_counts"] = std::move(counts);
  metrics["position"] = ojson::array({m.position.first, m.position.second});
  metrics["max_x"] = m.max_x;
  metrics["max_y"] = m.max_y;
  metrics["wheel_delta"] = m.wheel_delta;
  metrics["wheel_up_count"] = m.wheel_up_count;
  metrics["wheel_down_count"] = m.wheel_down_count;
  metrics["side_wheel_delta"] = m.side_wheel_delta;
  metrics["side_wheel_left_count"] = m.side_wheel_left_count;
  metrics["side_wheel_right_count"] = m.side_wheel_right_count;
  doc["metrics"] = std::move(metrics);
  doc["clear_signal"] = s.clear_signal;
  doc["dpi"] = s.dpi ? ojson(*s.dpi) : ojson(nullptr);
  doc["dpi_connected"] = s.dpi_connected;
  doc["capture_permission"] = s.capture_permission;
  doc["coordinate_space"] = s.coordinate_space;
  static constexpr const char *kNames[] = {"left", "right", "middle", "x1", "x2"};
  ojson bounces = ojson::array();
  for (size_t i = 0; i < s.bounces.size(); ++i) {
    if (s.bounces[i].count == 0) continue;
    bounces.push_back(ojson{{"button", kNames[i]},
                            {"count", s.bounces[i].count},
                            {"shortest_ms", s.bounces[i].shortest_ms}});
  }
  doc["button_bounces"] = std::move(bounces);
  doc["device_counts"] = ojson{{"dx", s.device_counts.dx}, {"dy", s.device_counts.dy}};
  return doc.dump();
}

void BM_EncodeOurs8192(benchmark::State &st) {
  const CaptureSnapshot snap = full_snapshot();
  std::string out;
  for (auto _ : st) {
    out.clear();
    encode_snapshot_json(snap, out);
    benchmark::DoNotOptimize(out.data());
  }
}
BENCHMARK(BM_EncodeOurs8192)->Unit(benchmark::kMicrosecond)->Repetitions(kRepetitions);

void BM_EncodeNlohmann8192(benchmark::State &st) {
  const CaptureSnapshot snap = full_snapshot();
  for (auto _ : st) {
    std::string out = nlohmann_encode(snap);
    benchmark::DoNotOptimize(out.data());
  }
}
BENCHMARK(BM_EncodeNlohmann8192)->Unit(benchmark::kMicrosecond)->Repetitions(kRepetitions);

using qvn::bench::MedianReporter;

// ---- Rate mapping simulation ------------------------------------------------------------------

struct RateOutcome {
  bool mapped = false;         // the last snapshot's polling_rate is the stream's rate
  double worst_error_pct = 0;  // worst |observed − rate| / rate after the first measurement
};

// A report stream at `hz` with a random phase, sampled by snapshots at random intervals of
// 8 to 33 ms for 3 s of simulated time.
RateOutcome simulate(uint32_t hz, uint32_t seed) {
  std::mt19937 rng(seed);
  std::uniform_int_distribution<int64_t> interval_us(8000, 33000);
  std::uniform_real_distribution<double> phase(0.0, 1.0);
  const double offset = phase(rng);
  CaptureState state;
  DpiState dpi;
  RateOutcome outcome;
  uint32_t polling = 0;
  bool measured = false;
  for (int64_t t_us = 0; t_us <= 3'000'000; t_us += interval_us(rng)) {
    SnapshotInputs in;
    in.now = Instant{} + std::chrono::microseconds(t_us);
    in.report_count = static_cast<uint64_t>(std::floor(hz * (t_us / 1e6) + offset));
    auto snap = take_capture_snapshot(in, state, dpi);
    polling = snap.value().polling_rate;
    if (polling != 0) measured = true;
    if (measured) {
      double err = std::fabs(static_cast<double>(snap.value().observed_rate) - hz) / hz * 100.0;
      outcome.worst_error_pct = std::max(outcome.worst_error_pct, err);
    }
  }
  outcome.mapped = polling == hz;
  return outcome;
}

}  // namespace

int main(int argc, char **argv) {
  benchmark::Initialize(&argc, argv);
  // The comparison is fair only if both sides write the same document.
  {
    const CaptureSnapshot snap = full_snapshot();
    if (encode_snapshot_json(snap) != nlohmann_encode(snap)) {
      std::fprintf(stderr, "bench_capture: the two encoders disagree\n");
      return 1;
    }
  }
  MedianReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();

  // A rate counts as mapped only if every one of the seeds maps it.
  constexpr uint32_t kRates[] = {125, 250, 500, 1000, 2000, 4000, 8000};
  constexpr uint32_t kSeeds = 20;
  int mapped = 0;
  double worst_1000 = 0;
  for (uint32_t hz : kRates) {
    bool all = true;
    for (uint32_t seed = 1; seed <= kSeeds; ++seed) {
      RateOutcome o = simulate(hz, seed * 7919 + hz);
      all = all && o.mapped;
      if (hz == 1000) worst_1000 = std::max(worst_1000, o.worst_error_pct);
    }
    mapped += all ? 1 : 0;
  }

  const double callback_ns = reporter.median("BM_CallbackMotion");
  const double snap_133 = reporter.median("BM_SnapshotEncode/133");
  const double snap_8192 = reporter.median("BM_SnapshotEncode/8192");
  const double ours = reporter.median("BM_EncodeOurs8192");
  const double theirs = reporter.median("BM_EncodeNlohmann8192");
  std::printf("figure callback_motion_ns %.1f ns\n", callback_ns);
  std::printf("figure snapshot_encode_133_us %.2f us\n", snap_133);
  std::printf("figure snapshot_encode_8192_us %.1f us\n", snap_8192);
  std::printf("figure encode_speedup_vs_nlohmann_8192 %.1f x\n", theirs / ours);
  std::printf("figure rate_mapping_ok %d of 7\n", mapped);
  std::printf("figure rate_error_1000_pct %.2f %%\n", worst_1000);
  return 0;
}
