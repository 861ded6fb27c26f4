// Writing the HTML report of a run of 10 000 reports: a 1000 Hz mouse moved for ten seconds,
// every report carrying motion, with button presses (one that chatters) and wheel steps among
// them. Times the whole page: figures, JSON, interval plot and histogram, rate per second,
// timelines and the four motion plots. Prints "figure report_html_ms_per_10k_reports" (median
// over the repetitions).
#include <benchmark/benchmark.h>

#include <cstdio>
#include <random>
#include <vector>

#include "common/median_reporter.h"
#include "pages/report.h"

namespace {

using namespace qvn;
using namespace qvn::report_html;

constexpr int kReports = 10'000;

diagnostics::DeviceEvent record(diagnostics::DeviceEventKind kind, int64_t t, uint32_t button,
                                int64_t value, int32_t dx, int32_t dy) {
  diagnostics::DeviceEvent e{};
  e.kind = kind;
  e.button = button;
  e.value = value;
  e.timestamp = static_cast<uint64_t>(t);
  e.dx = dx;
  e.dy = dy;
  return e;
}

void fill(RunRecorder &run) {
  std::mt19937 rng(7);
  std::vector<int64_t> times;
  int64_t t = 1'000'000'000;
  const std::string name = "/dev/input/event5";
  bool down = false;
  for (int i = 0; i < kReports; ++i) {
    t += 1'000'000 + static_cast<int64_t>(rng() % 40'000) - 20'000;
    times.push_back(t);
    if (i % 250 == 0) {
      down = !down;
      run.add_record(
          name, record(diagnostics::DeviceEventKind::Button, t, 1 + (i / 250) % 3, down, 0, 0));
    }
    if (i % 40 == 0) {
      run.add_record(
          name, record(diagnostics::DeviceEventKind::Wheel, t, 0, rng() % 10 == 0 ? -1 : 1, 0, 0));
    }
    run.add_record(
        name, record(diagnostics::DeviceEventKind::Motion, t, 0, 0,
                     static_cast<int32_t>(rng() % 9) - 4, static_cast<int32_t>(rng() % 9) - 4));
  }
  run.add_reports(name, times);
  run.finish();
}

void BM_ReportHtml10k(benchmark::State &st) {
  ReportSettings settings;
  settings.seconds = 10;
  RunRecorder run(settings);
  fill(run);
  size_t bytes = 0;
  for (auto _ : st) {
    const Report r = build_report(run, Language::English, "2026-01-01 00:00:00");
    bytes = r.html.size();
    benchmark::DoNotOptimize(r.html.data());
  }
  st.counters["page_bytes"] = static_cast<double>(bytes);
}
BENCHMARK(BM_ReportHtml10k)->Unit(benchmark::kMillisecond)->Repetitions(9);

}  // namespace

int main(int argc, char **argv) {
  benchmark::Initialize(&argc, argv);
  qvn::bench::MedianReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  // The reporter's median is in the benchmark's unit, milliseconds.
  std::printf("figure report_html_ms_per_10k_reports %.2f ms\n",
              reporter.median("BM_ReportHtml10k"));
  return 0;
}
