// The cost of one pointer event on the capture thread, from the platform event to the capture
// state: the tap callback reads the event through the CGEvent reader, translates it and hands
// the record to native_mouse_callback. The tap runs inside the system's event delivery, which
// disables a tap that answers too slowly, so this path must stay in the tens of nanoseconds.
// Beside it, the same translation with an empty callback shows how much is the bridge's own.
// After the tables it prints one "figure NAME VALUE UNIT" line per headline figure (medians of
// CPU time over the repetitions of this run).
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdio>
#include <map>
#include <string>

#include "common/median_reporter.h"
#include "engine/capture_state.h"
#include "macos_standin/control.h"
#include "platform/macos/capture.h"
#include "platform/macos/tap_event.h"

namespace {

using namespace qvn;
using qvn::bridge::macos::CaptureTapContext;
using qvn::bridge::macos::emit_cursor_event;
using qvn::bridge::macos::kEventMouseMoved;

constexpr int kRepetitions = 9;

macos_standin::Event moved_event() {
  return macos_standin::Event{
      kEventMouseMoved,
      {{bridge::macos::kFieldMouseDeltaX, 3}, {bridge::macos::kFieldMouseDeltaY, -2}},
      812.5,
      433.25,
      123456789};
}

// Steady state: the points queue sits at its cap, as when no snapshot collects it, so every
// event also drops the oldest point.
void BM_TranslateMotion(benchmark::State &st) {
  CaptureState state;
  CaptureTapContext context{&state, native_mouse_callback, nullptr};
  macos_standin::Event event = moved_event();
  CGEventRef ref = macos_standin::event_ref(event);
  for (size_t i = 0; i < kPointsCapacity; ++i) {
    emit_cursor_event(nullptr, kEventMouseMoved, ref, &context);
  }
  for (auto _ : st) {
    benchmark::DoNotOptimize(emit_cursor_event(nullptr, kEventMouseMoved, ref, &context));
  }
}
BENCHMARK(BM_TranslateMotion)->Repetitions(kRepetitions);

void discard(void *, const NativeMouseEvent *event) { benchmark::DoNotOptimize(event); }

void BM_TranslateMotionOnly(benchmark::State &st) {
  int user_data = 0;
  CaptureTapContext context{&user_data, discard, nullptr};
  macos_standin::Event event = moved_event();
  CGEventRef ref = macos_standin::event_ref(event);
  for (auto _ : st) {
    benchmark::DoNotOptimize(emit_cursor_event(nullptr, kEventMouseMoved, ref, &context));
  }
}
BENCHMARK(BM_TranslateMotionOnly)->Repetitions(kRepetitions);

using qvn::bench::MedianReporter;

}  // namespace

int main(int argc, char **argv) {
  benchmark::Initialize(&argc, argv);
  MedianReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  std::printf("figure translate_motion_ns %.1f ns\n", reporter.median("BM_TranslateMotion"));
  std::printf("figure translate_only_motion_ns %.1f ns\n",
              reporter.median("BM_TranslateMotionOnly"));
  return 0;
}
