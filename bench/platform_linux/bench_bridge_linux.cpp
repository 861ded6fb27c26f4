// The cost of one evdev frame on the node thread, from the bytes read to the capture state: a
// button change and a wheel step decoded and handed to native_mouse_callback. A mouse at 8000
// Hz sends a frame every 125 us, so this must stay far below a microsecond.
// After the tables it prints one "figure NAME VALUE UNIT" line (median of CPU time over the
// repetitions of this run).
#include <benchmark/benchmark.h>
#include <linux/input.h>

#include <cstdio>
#include <string>
#include <vector>

#include "common/median_reporter.h"
#include "engine/capture_state.h"
#include "platform/linux/evdev_input.h"

namespace {

using namespace qvn;
using namespace qvn::bridge::linux_hid;

std::vector<input_event> frame(bool down, int64_t us) {
  std::vector<input_event> f(3);
  f[0].type = EV_KEY, f[0].code = BTN_LEFT, f[0].value = down ? 1 : 0;
  f[1].type = EV_REL, f[1].code = REL_WHEEL, f[1].value = 1;
  f[2].type = EV_SYN, f[2].code = SYN_REPORT;
  for (input_event &e : f) e.input_event_sec = us / 1'000'000, e.input_event_usec = us % 1'000'000;
  return f;
}

// Alternating press and release frames, so that every frame changes the button.
void BM_EvdevFrame(benchmark::State &st) {
  CaptureState state;
  EvdevInput input(native_mouse_callback, &state, [](int, uint32_t &) { return false; });
  const std::string node = "/dev/input/event4";
  input.on_opened(node, SourceKind::Evdev, -1);
  const std::vector<input_event> frames[2] = {frame(true, 1000), frame(false, 2000)};
  size_t k = 0;
  for (auto _ : st) {
    const std::vector<input_event> &f = frames[k++ & 1];
    const NodeRead read{node,
                        SourceKind::Evdev,
                        {reinterpret_cast<const unsigned char *>(f.data()), f.size() * sizeof f[0]},
                        3000,
                        -1};
    input.on_read(read);
  }
  benchmark::DoNotOptimize(state);
}
BENCHMARK(BM_EvdevFrame)->Repetitions(9);

}  // namespace

int main(int argc, char **argv) {
  benchmark::Initialize(&argc, argv);
  qvn::bench::MedianReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  std::printf("figure evdev_frame_ns %.1f ns\n", reporter.median("BM_EvdevFrame"));
  return 0;
}
