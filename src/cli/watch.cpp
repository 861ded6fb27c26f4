#include "cli/watch.h"

#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <memory>
#include <set>
#include <string>
#include <thread>

#include "cli/device_lines.h"
#include "cli/interrupt.h"
#include "cli/output_file.h"
#include "cli/progress.h"
#include "cli/record.h"
#include "cli/status.h"
#include "engine/capture_thread.h"
#include "engine/snapshot.h"
#include "hid_dpi/monitor.h"
#include "platform/access_text.h"
#include "platform/capture.h"
#include "platform/timing_feed.h"

namespace qvn::cli {
namespace {

// The page's polling period; the status line's period.
constexpr auto kSnapshotPeriod = std::chrono::nanoseconds(1'000'000'000 / 60);
constexpr auto kStatusPeriod = std::chrono::milliseconds(100);

const SnapshotSources kBridgeSources{
    .now = [] { return MonotonicClock::now(); },
    .report_count = qvn_mac_mouse_report_count,
    .access_status = qvn_mac_input_access_status,
    .access_reason = qvn_bridge_input_access_reason,
};

// What the recording capture thread owns: its shares of the engine and the recorder.
struct RecordingCapture {
  std::shared_ptr<CaptureState> capture;
  std::shared_ptr<SessionRecorder> recorder;
};

// The bridge's callback while recording: the event's line and its effect, in one step.
extern "C" void record_then_forward(void *context, const NativeMouseEvent *event) {
  if (context == nullptr || event == nullptr) return;
  auto *r = static_cast<RecordingCapture *>(context);
  r->recorder->event(*r->capture, *event);
}

}  // namespace

int run_watch(const WatchOptions &options) {
  const Instant start = MonotonicClock::now();
  auto capture = std::make_shared<CaptureState>();
  auto dpi = std::make_shared<DpiState>();

  // The recording takes the target's place only when the run ends well and has recorded input.
  std::unique_ptr<OutputFile> record;
  std::shared_ptr<SessionRecorder> recorder;
  if (options.record_path) {
    auto created = OutputFile::create(*options.record_path);
    if (!created) {
      std::fprintf(stderr, "quorvane-cli watch: %s\n", created.error().c_str());
      return 1;
    }
    record = std::move(created.value());
    recorder = std::make_shared<SessionRecorder>(start);
  }
  // Whether any input reached the engine: pointer events (access granted), counted reports or
  // a DPI port. A run without any records only that it saw nothing.
  bool had_input = false;

  catch_interrupts();

  auto started = recorder
                     ? start_capture_thread(
                           qvn_mac_run_mouse_capture, record_then_forward,
                           std::make_shared<RecordingCapture>(RecordingCapture{capture, recorder}))
                     : start_capture_thread(qvn_mac_run_mouse_capture, capture);
  if (!started) {
    std::fprintf(stderr, "quorvane-cli watch: %s\n", started.error().c_str());
    return 1;
  }
  if (auto monitor = start_dpi_monitor(dpi); !monitor) {
    std::fprintf(stderr, "quorvane-cli watch: %s\n", monitor.error().c_str());
    return 1;
  }

  // With --json, each mouse's report timing goes out beside the snapshots, one line per
  // device and second. Without a timing source (no readable mouse node) there are none.
  std::shared_ptr<report_timing::TimestampQueue> timing_queue;
  report_timing::TimingTracker timing_tracker;
  if (options.json) {
    timing_queue = std::make_shared<report_timing::TimestampQueue>();
    if (auto feed = report_timing::start_timing_feed(timing_queue, {}); !feed) {
      std::fprintf(stderr, "quorvane-cli watch: no report timing: %s\n", feed.error().c_str());
      timing_queue.reset();
    }
  }
  const int64_t start_ns =
      std::chrono::duration_cast<std::chrono::nanoseconds>(start.time_since_epoch()).count();
  bool timing_started = false;

  const Instant deadline = options.seconds
                               ? start + std::chrono::duration_cast<std::chrono::nanoseconds>(
                                             std::chrono::duration<double>(*options.seconds))
                               : Instant::max();
  Instant next = start;
  std::optional<Instant> last_status;
  uint64_t last_clear_signal = 0;
  // Each reason for the access is told once, when it first holds.
  std::set<int32_t> told_reasons;
  int status = 0;
  // The status lines fill a terminal on standard output already; the progress is for a run
  // whose output goes elsewhere (--json > FILE).
  Progress progress("watch", options.seconds, "reports", ::isatty(STDOUT_FILENO) != 1);
  while (!interrupted()) {
    next += kSnapshotPeriod;
    if (next > deadline) break;
    std::this_thread::sleep_until(next);
    if (interrupted()) break;

    // There is no window: its content area sits at the origin, one pixel per point.
    const SnapshotInputs in =
        read_snapshot_inputs(kBridgeSources, std::pair<int32_t, int32_t>{0, 0}, 1.0);
    if (in.now - next > kSnapshotPeriod) next = in.now;  // after a stall, no burst to catch up
    progress.update(in.report_count);
    if (in.access_reason != 0 && told_reasons.insert(in.access_reason).second) {
      if (const std::string why = bridge::access_reason_text(in.access_reason); !why.empty()) {
        clear_progress_line();  // the reason takes a line of its own, not the progress line's
        std::fprintf(stderr, "quorvane-cli watch: %s\n", why.c_str());
      }
    }

    auto snapshot = recorder ? recorder->snapshot(in, *capture, *dpi)
                             : take_capture_snapshot(in, *capture, *dpi);
    if (snapshot) {
      const CaptureSnapshot &s = snapshot.value();
      had_input = had_input || in.access_status == 1 || in.report_count > 0 || s.dpi_connected;
      if (options.json) {
        print_line(encode_snapshot_json(s));
      } else if (!last_status || in.now - *last_status >= kStatusPeriod) {
        print_line(format_status_line(s));
        last_status = in.now;
      }
      if (timing_queue) {
        // Times relative to the start, as the recording keeps them; steady_clock reads the
        // monotonic clock that the mice's timestamps use.
        TimingStep step;
        step.now_ns = std::chrono::duration_cast<std::chrono::nanoseconds>(in.now - start).count();
        step.batches = timing_queue->take();
        for (report_timing::TimestampBatch &b : step.batches) {
          for (int64_t &t : b.t_ns) t -= start_ns;
        }
        timing_started = timing_started || !step.batches.empty();
        // Once a mouse has reported, every tick is a step: a window can close on time alone.
        if (timing_started) {
          if (recorder) recorder->timing(step);
          for (const std::string &line : apply_timing_step(timing_tracker, step)) print_line(line);
        }
      }
      // As the page does: a new clear_signal (both main buttons held and released) clears.
      if (s.clear_signal != last_clear_signal) {
        last_clear_signal = s.clear_signal;
        if (recorder) {
          recorder->clear(*capture);
        } else {
          capture->clear();
        }
      }
    }
    if (recorder) {
      if (auto written = record->write(recorder->take_pending()); !written) {
        std::fprintf(stderr, "quorvane-cli watch: %s\n", written.error().c_str());
        status = 1;
        break;
      }
    }
  }

  progress.finish();
  dpi->stop.store(true);  // nobody waits for the monitor; the process ends with it
  if (recorder && status == 0) {
    // Events that came after the last snapshot are kept too: replay ignores nothing.
    auto written = record->write(recorder->take_pending());
    if (written && !had_input) {
      std::fprintf(stderr,
                   "quorvane-cli watch: no input reached the engine (no pointer access, no "
                   "reports, no DPI port); %s not written\n",
                   record->path().c_str());
      status = 1;
    } else {
      if (written) written = record->commit();
      if (!written) {
        std::fprintf(stderr, "quorvane-cli watch: %s\n", written.error().c_str());
        status = 1;
      }
    }
  }
  return status;
}

}  // namespace qvn::cli
