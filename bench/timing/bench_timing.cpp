// Report timing's costs and accuracy: taking one report into a mouse's statistics, beside the
// read of one report from a packet pipe (what getting a report costs at all), the figures of
// one window (with the search for the nominal rate, done once per mouse and second), and how far
// the histogram's 99th percentile lies from the exact one on 8000 Hz streams with known jitter.
//
// After the tables it prints one "figure NAME VALUE UNIT" line per headline figure; timings
// are medians over the repetitions of this run.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <random>
#include <vector>

#include "common/median_reporter.h"
#include "timing/interval_stats.h"

namespace {

using namespace qvn::report_timing;

constexpr int kRepetitions = 15;

// An 8000 Hz stream: 125 µs intervals with normally distributed jitter of `sigma_ns`.
std::vector<int64_t> stream_8000hz(size_t n, double sigma_ns, uint32_t seed) {
  std::mt19937 rng(seed);
  std::normal_distribution<double> jitter(0.0, sigma_ns);
  std::vector<int64_t> t{1'000'000'000};
  for (size_t i = 1; i < n; ++i) {
    const double d = std::max(1.0, 125'000.0 + jitter(rng));
    t.push_back(t.back() + static_cast<int64_t>(std::llround(d)));
  }
  return t;
}

void BM_TakeReport(benchmark::State &st) {
  const std::vector<int64_t> t = stream_8000hz(1 << 16, 5'000, 1);
  ReportTimeline timeline;
  benchmark::DoNotOptimize(&timeline);  // its counters escape: no store may be dropped
  size_t i = 0;
  int64_t offset = 0;
  for (auto _ : st) {
    benchmark::DoNotOptimize(timeline.add_report(t[i] + offset));
    if (++i == t.size()) {
      // Continue the stream past its end, so that time keeps going forward.
      offset += t.back() - t.front() + 125'000;
      i = 0;
    }
  }
  benchmark::ClobberMemory();
}
BENCHMARK(BM_TakeReport)->Unit(benchmark::kNanosecond)->Repetitions(kRepetitions);

// The figures of a second of a jittered 8000 Hz mouse, whose intervals fill many buckets.
void BM_Summarize(benchmark::State &st) {
  const std::vector<int64_t> t = stream_8000hz(8001, 5'000, 2);
  ReportTimeline timeline;
  for (int64_t v : t) timeline.add_report(v);
  for (auto _ : st) benchmark::DoNotOptimize(timeline.total_summary());
}
BENCHMARK(BM_Summarize)->Unit(benchmark::kMicrosecond)->Repetitions(kRepetitions);

// One 8-byte report through a packet-mode pipe: a write and the read that a hidraw reader
// does per report.
void BM_ReadOneReport(benchmark::State &st) {
  int fds[2];
  if (pipe2(fds, O_DIRECT) != 0) {
    st.SkipWithError("no packet pipe");
    return;
  }
  unsigned char report[8] = {1, 0, 3, 0xfd, 0, 0, 0, 0};
  unsigned char buffer[64];
  for (auto _ : st) {
    if (write(fds[1], report, sizeof report) != sizeof report) st.SkipWithError("write");
    benchmark::DoNotOptimize(read(fds[0], buffer, sizeof buffer));
  }
  close(fds[0]);
  close(fds[1]);
}
BENCHMARK(BM_ReadOneReport)->Unit(benchmark::kNanosecond)->Repetitions(kRepetitions);

// The worst distance (µs) between the histogram's p99 and the exact nearest-rank p99 over
// several seeded 8000 Hz streams of one second each with 5 µs of jitter.
double worst_p99_error_us() {
  double worst = 0;
  for (uint32_t seed = 1; seed <= 20; ++seed) {
    const std::vector<int64_t> t = stream_8000hz(8001, 5'000, seed);
    ReportTimeline timeline;
    std::vector<int64_t> intervals;
    for (size_t i = 0; i < t.size(); ++i) {
      timeline.add_report(t[i]);
      if (i > 0) intervals.push_back(t[i] - t[i - 1]);
    }
    std::sort(intervals.begin(), intervals.end());
    const size_t rank = static_cast<size_t>(std::ceil(0.99 * intervals.size()));
    const double exact_us = intervals[rank - 1] / 1000.0;
    worst = std::max(worst, std::abs(timeline.total_summary().p99_us - exact_us));
  }
  return worst;
}

}  // namespace

int main(int argc, char **argv) {
  benchmark::Initialize(&argc, argv);
  qvn::bench::MedianReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();

  const double take_ns = reporter.median("BM_TakeReport");
  const double read_ns = reporter.median("BM_ReadOneReport");
  const double summary_us = reporter.median("BM_Summarize");
  std::printf("figure interval_stats_ns_per_report %.1f ns\n", take_ns);
  std::printf("figure interval_stats_vs_report_read %.3f x\n", take_ns / read_ns);
  std::printf("figure interval_stats_core_share_8000hz %.4f %%\n", take_ns * 8000 / 1e9 * 100);
  std::printf("figure interval_summary_us %.1f us\n", summary_us);
  std::printf("figure interval_p99_error_us %.3f us\n", worst_p99_error_us());
  return 0;
}
