// Recording a live session as a replay file (see replay.h for the format).
#pragma once

#include <cstdint>
#include <mutex>
#include <string>

#include "common/result.h"
#include "engine/capture_state.h"
#include "engine/snapshot.h"
#include "hid_dpi/dpi_state.h"
#include "platform/native_event.h"
#include "platform/timestamp_queue.h"
#include "timing/timing_tracker.h"

namespace qvn::cli {

// No line of a replay file is longer: `replay` refuses a longer one before it is read whole, and
// a recording splits a timing step that would make one (see SessionRecorder::timing).
inline constexpr size_t kMaxReplayLine = size_t{1} << 20;

// The replay lines of single inputs, each ended by a newline. Doubles are written in their
// shortest round-trip form, so that reading them back gives the same bits.
void append_event_line(std::string &out, const NativeMouseEvent &event);
// `start` is the instant that t_ns counts from; inputs.now must not lie before it.
void append_snapshot_line(std::string &out, const SnapshotInputs &inputs, Instant start);
void append_clear_line(std::string &out);

// The report timestamps that reached the per-device timing since the previous step, and the
// instant of the step; every time is in ns since the session's start (the reports' clock).
struct TimingStep {
  int64_t now_ns = 0;
  std::vector<report_timing::TimestampBatch> batches;
};
void append_timing_line(std::string &out, const TimingStep &step);

// What `watch --json` and `replay` both do with a timing step: feed the batches, close the
// windows that have ended, and answer one line {"report_timing":{...}} per closed window.
// One function for both keeps the replay equal to the live output.
std::vector<std::string> apply_timing_step(report_timing::TimingTracker &tracker,
                                           const TimingStep &step);

// Sits between the engine and its two callers in a live session, so that the file lists the
// inputs in exactly the order in which they took effect.
//
// The ordering argument. The engine's result depends on the order in which event callbacks and
// snapshots (and clears) pass through the CaptureState's lock; events come from the capture
// thread, snapshots and clears from the main thread. Each of the three operations below holds
// `order_` around both its effect on the engine and the appending of its line, so the lines
// are appended in the order of the effects, and replaying them one after another in file order
// gives every snapshot the same state it saw live. `order_` is always taken first and
// only here; the engine's own locks are taken inside it, so there is no cycle. It is held for
// one callback (a handful of assignments) or one snapshot (a drain of at most 8192 points),
// never for file I/O: lines collect in `pending_` and the main thread writes them out.
//
// The DPI monitor writes its DpiState from its own thread without passing through here. What
// a snapshot reads of it is in the snapshot itself, so before each snapshot line the recorder
// writes the DPI operations that take a replayed DpiState from the last reading to this one.
class SessionRecorder {
 public:
  explicit SessionRecorder(Instant start) : start_(start) {}

  // Capture thread: the event's line, then native_mouse_callback.
  void event(CaptureState &capture, const NativeMouseEvent &event);
  // Main thread: the snapshot, then the DPI lines it needs and its own line.
  Result<CaptureSnapshot> snapshot(const SnapshotInputs &inputs, CaptureState &capture,
                                   DpiState &dpi);
  // Main thread: a clear (clear_capture's effect) and its line.
  void clear(CaptureState &capture);
  // Main thread: a timing step's line (after the snapshot's, as its output follows it).
  void timing(const TimingStep &step);

  // Takes the lines gathered so far, for writing outside the lock.
  std::string take_pending();

 private:
  const Instant start_;
  std::mutex order_;         // orders the effects and their lines; see above
  std::string pending_;      // guarded by order_
  DpiReading replayed_dpi_;  // guarded by order_: what a replayed DpiState holds so far
};

}  // namespace qvn::cli
