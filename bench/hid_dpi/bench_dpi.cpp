// Cost of decoding one DPI report on the monitor thread, log line formatting included. The log
// sink appends to a string so that standard error's I/O is not what is measured.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "common/log.h"
#include "common/median_reporter.h"
#include "hid_dpi/protocol.h"

namespace {

std::string g_sink;

// A 64-byte TarnC table report as a receiver sends it: report ID 0xF0, the frame at byte 1,
// level 2 of the table 400, 800, 1600, 3200, 6400, 26000, zero padding.
std::vector<uint8_t> tarn_c_table_report() {
  std::vector<uint8_t> r(64, 0);
  const uint8_t head[] = {0xF0, 0x0E, 0,    0,    0,    0,    0,    0,    0,
                          0,    0,    0,    0x02, 0x90, 0x01, 0x20, 0x03, 0x40,
                          0x06, 0x80, 0x0C, 0x00, 0x19, 0x90, 0x65};
  std::copy(std::begin(head), std::end(head), r.begin());
  return r;
}

void BM_DecodeTarnCTableReport(benchmark::State &state) {
  const auto report = tarn_c_table_report();
  qvn::DpiTable table = qvn::kDefaultDpiTable;
  for (auto _ : state) {
    g_sink.clear();
    auto dpi = qvn::decode_input_report(qvn::DpiProtocol::TarnC, table, report);
    benchmark::DoNotOptimize(dpi);
    benchmark::DoNotOptimize(g_sink.data());
  }
}
BENCHMARK(BM_DecodeTarnCTableReport)->Repetitions(9)->ReportAggregatesOnly(true);

}  // namespace

int main(int argc, char **argv) {
  qvn::set_log_sink([](std::string_view line) { g_sink.append(line); });
  benchmark::Initialize(&argc, argv);
  // Median CPU time: wall time on shared cores mostly measures the other processes.
  qvn::bench::MedianReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  std::printf("figure decode_report_ns %.0f ns\n", reporter.median("BM_DecodeTarnCTableReport"));
  return 0;
}
