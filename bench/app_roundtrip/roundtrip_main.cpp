// quorvane_roundtrip: the real program with the command round-trip benchmark, measured by its
// page. Never part of the product (scripts/bench.d/command-roundtrip builds and runs it).
//
// The injected script waits until the page has enabled capture and is polling, arms the hook
// with `qvn_bench_arm` (133 points), then times batches of 20 back-to-back
// `get_capture_snapshot` calls through window.quorvane.invoke. The page's clock is coarse
// (WebKit clamps performance.now() to 1 ms), hence batches: each gives a per-call mean, and the
// figure is the median of those means. While armed, the hook puts 133 motion points into the
// capture state after answering each snapshot, so every call drains exactly that many, as if the
// capture thread had gathered them. `qvn_bench_report` prints the figure lines on stdout.
#include <nlohmann/json.hpp>

#include <cstdio>
#include <memory>
#include <string>

#include "lib/app.h"
#include "platform/native_event.h"

using namespace qvn;
using namespace qvn::lib;

namespace {

constexpr const char *kMeasureScript = R"JS((() => {
  const POINTS = 133, BATCH = 20, WARMUP = 10, BATCHES = 100;
  const invoke = (command, args) => window.quorvane.invoke(command, args);
  async function measure() {
    // The page enables capture (which clears) right after loading; start well after that.
    await new Promise((resolve) => setTimeout(resolve, 2000));
    await invoke('qvn_bench_arm', { count: POINTS });
    const perCall = [];
    let calls = 0;
    let full = 0;
    for (let b = 0; b < WARMUP + BATCHES; b++) {
      const t0 = performance.now();
      for (let i = 0; i < BATCH; i++) {
        const snapshot = await invoke('get_capture_snapshot');
        if (b >= WARMUP) {
          calls++;
          if (snapshot.points.length === POINTS) full++;
        }
      }
      const t1 = performance.now();
      if (b >= WARMUP) perCall.push(((t1 - t0) * 1000) / BATCH);
    }
    perCall.sort((a, b) => a - b);
    const at = (q) => perCall[Math.min(perCall.length - 1, Math.floor(q * perCall.length))];
    await invoke('qvn_bench_report', {
      median_us: (perCall[(perCall.length - 1) >> 1] + perCall[perCall.length >> 1]) / 2,
      p90_us: at(0.9),
      batches: perCall.length,
      batch: BATCH,
      calls,
      with_all_points: full,
    });
  }
  if (document.readyState === 'complete') measure();
  else window.addEventListener('load', () => measure());
})();)JS";

void fill_points(CaptureState &capture, int count) {
  for (int i = 0; i < count; ++i) {
    NativeMouseEvent event{};
    event.kind = static_cast<uint32_t>(NativeEventKind::Motion);
    event.x = 400 + i;
    event.y = 300 + (i % 7);
    event.dx = 1;
    event.dy = (i % 3) - 1;
    native_mouse_callback(&capture, &event);
  }
}

shell::CommandDispatcher wrap_dispatcher(shell::CommandDispatcher inner) {
  auto refill = std::make_shared<int>(0);  // points put back after every snapshot; 0 = off
  auto armed_with = std::make_shared<int>(0);
  return [inner = std::move(inner), refill, armed_with](shell::InvokeRequest &request,
                                                        shell::Responder &responder) {
    const AppState *app = request.app.state<AppState>();
    if (request.command == "qvn_bench_arm") {
      const auto args = nlohmann::json::parse(request.args_json, nullptr, false);
      *refill = args.is_object() ? args.value("count", 0) : 0;
      *armed_with = *refill;
      if (app) fill_points(*app->capture_state, *refill);
      responder.resolve("null");
      return true;
    }
    if (request.command == "qvn_bench_report") {
      *refill = 0;
      const auto r = nlohmann::json::parse(request.args_json, nullptr, false);
      if (r.is_object()) {
        std::printf(
            "command round trip (get_capture_snapshot with %d points waiting): median %.1f us, p90 %.1f us "
            "(per-call means of %d batches of %d calls; %d of %d calls carried every point)\n",
            *armed_with, r.value("median_us", 0.0), r.value("p90_us", 0.0), r.value("batches", 0),
            r.value("batch", 0), r.value("with_all_points", 0), r.value("calls", 0));
        std::printf("figure command_roundtrip_us %.0f us\n", r.value("median_us", 0.0));
        std::fflush(stdout);
      }
      responder.resolve("null");
      return true;
    }
    const bool handled = inner(request, responder);
    // The answer is on its way; refill now so the next snapshot finds the points waiting,
    // as the capture thread would have put them there.
    if (*refill > 0 && app && request.command == kGetCaptureSnapshot)
      fill_points(*app->capture_state, *refill);
    return handled;
  };
}

}  // namespace

int main(int argc, char **argv) {
  return program_main(
      argc, argv, RunOptions{.page_scripts = {kMeasureScript}, .wrap_dispatcher = wrap_dispatcher});
}
