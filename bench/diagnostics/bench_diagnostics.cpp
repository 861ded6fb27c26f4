// The diagnostics' bookkeeping per input record: a stream shaped like a busy mouse (mostly
// motion, buttons that sometimes chatter, a wheel that sometimes slips) through the chatter
// and reversal rules of one device and a CPI stroke meter, as the clicks and cpi commands
// feed them. Prints "figure diagnostics_ns_per_event" (median over the repetitions).
// The sensor analysis per motion report: an honest 1000 Hz mouse through the snapping,
// acceleration and rising-speed procedures and a rest, as `quorvane-cli sensor` feeds it, the
// samples for plots kept. Prints "figure sensor_ns_per_report" (target: under 50 ns).
#include <benchmark/benchmark.h>

#include <cstdio>
#include <random>
#include <vector>

#include "common/median_reporter.h"
#include "diagnostics/diagnostics.h"
#include "diagnostics/sensor.h"
#include "diagnostics/sensor_streams.h"

namespace {

using namespace qvn::diagnostics;

struct Record {
  char kind;  // 'b' button, 'w' wheel, 'm' motion
  uint32_t button;
  bool pressed;
  int32_t a, b;  // wheel: steps; motion: dx, dy
  int64_t time_ns;
};

// 8000 Hz for one second: every 16th record a wheel step (one in ten against the run), every
// 64th a button transition (some 3 ms apart), the rest motion.
std::vector<Record> stream() {
  std::mt19937 rng(7);
  std::vector<Record> out;
  bool down = false;
  for (int i = 0; i < 8000; ++i) {
    const int64_t t = i * int64_t{125'000};
    if (i % 64 == 0) {
      down = !down;
      out.push_back({'b', 1 + static_cast<uint32_t>(rng() % 3), down, 0, 0, t});
    } else if (i % 16 == 0) {
      out.push_back({'w', 0, false, rng() % 10 == 0 ? -1 : 1, 0, t});
    } else {
      out.push_back({'m', 0, false, static_cast<int32_t>(rng() % 7) - 3,
                     static_cast<int32_t>(rng() % 7) - 3, t});
    }
  }
  return out;
}

void BM_DiagnosticsPerEvent(benchmark::State &st) {
  const std::vector<Record> records = stream();
  for (auto _ : st) {
    DeviceDiagnostics device;
    StrokeMeter strokes(10 / 2.54);
    for (const Record &r : records) {
      switch (r.kind) {
        case 'b':
          device.button(r.button, r.pressed, r.time_ns);
          strokes.button(0, r.button, r.pressed, r.time_ns);
          break;
        case 'w': device.wheel(Axis::Vertical, r.a, r.time_ns); break;
        default: strokes.motion(0, r.a, r.b); break;
      }
    }
    benchmark::DoNotOptimize(device.button_figures(1).bounce_count);
    benchmark::DoNotOptimize(strokes.results().size());
  }
  st.SetItemsProcessed(st.iterations() * static_cast<int64_t>(records.size()));
}
BENCHMARK(BM_DiagnosticsPerEvent)->Unit(benchmark::kNanosecond)->Repetitions(15);

std::vector<qvn::sensor_streams::Report> sensor_stream() {
  using namespace qvn::sensor_streams;
  Hand h{Mouse{}};
  snapping_strokes(h);
  acceleration_pairs(h);
  rising_series(h);
  h.rest(2000);
  return h.reports();
}

void BM_SensorPerReport(benchmark::State &st) {
  const auto reports = sensor_stream();
  for (auto _ : st) {
    SensorAnalysis analysis;
    for (const auto &r : reports) analysis.report(r.t_ns, r.dx, r.dy);
    analysis.finish();
    benchmark::DoNotOptimize(analysis.stroke_count());
  }
  st.SetItemsProcessed(st.iterations() * static_cast<int64_t>(reports.size()));
}
BENCHMARK(BM_SensorPerReport)->Unit(benchmark::kMicrosecond)->Repetitions(15);

}  // namespace

int main(int argc, char **argv) {
  benchmark::Initialize(&argc, argv);
  qvn::bench::MedianReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  // The median time of one pass over the stream, in ns, shared out over its records.
  const double pass_ns = reporter.median("BM_DiagnosticsPerEvent");
  std::printf("figure diagnostics_ns_per_event %.2f ns\n", pass_ns / 8000);
  // Likewise over the sensor stream's reports (the pass is timed in µs).
  const double sensor_us = reporter.median("BM_SensorPerReport");
  std::printf("figure sensor_ns_per_report %.2f ns\n",
              sensor_us * 1000 / static_cast<double>(sensor_stream().size()));
  return 0;
}
