// Replay files: one JSON object per line, each an input that reached the capture engine (a
// native event, a snapshot's inputs, an enable or clear, a DPI-state operation). Running them
// through the real engine reproduces the snapshots of the session they were recorded from.
#pragma once

#include <cstdint>
#include <istream>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <variant>

#include "cli/record.h"
#include "common/result.h"
#include "engine/capture_state.h"
#include "engine/snapshot.h"
#include "hid_dpi/dpi_state.h"
#include "platform/native_event.h"
#include "timing/timing_tracker.h"

namespace qvn::cli {

struct EnableStep {
  bool enabled = true;
};
struct ClearStep {};
struct DpiPublishStep {
  uint16_t value = 0;
};
struct DpiClearStep {};
struct DpiConnectedStep {
  bool connected = false;
};

using ReplayStep = std::variant<NativeMouseEvent, SnapshotInputs, EnableStep, ClearStep,
                                DpiPublishStep, DpiClearStep, DpiConnectedStep, TimingStep>;

// One line of a replay file. None for a blank line; an error text (without the line number)
// for anything that is not one of the known inputs or carries a value out of its type's range.
Result<std::optional<ReplayStep>> parse_replay_line(std::string_view line);

// A fresh engine (CaptureState enabled, DpiState empty) that the steps are applied to.
//
// Why the output does not depend on the real clock although CaptureInner::new_ stamps
// last_rate_update with it (at creation and at every clear): that member is only read by an
// active snapshot, and no snapshot after a fresh accumulator can be active before an inactive
// one has overwritten it with the replayed instant. Activity needs last_report_increase, which
// only a snapshot that finds a previous last_report_count can set; the first snapshot after a
// fresh accumulator finds none, is inactive, and sets last_rate_update to its own `now`.
class Replayer {
 public:
  Replayer();

  // Applies one step; for a snapshot step answers the line to print: the snapshot JSON as
  // get_capture_snapshot answers it, or its error text as a JSON string. A timing step answers
  // its report-timing lines, joined by newlines, or nothing when no window closed.
  std::optional<std::string> apply(const ReplayStep &step);

  CaptureState &capture() { return *capture_; }
  DpiState &dpi() { return *dpi_; }

 private:
  std::shared_ptr<CaptureState> capture_;
  std::shared_ptr<DpiState> dpi_;
  report_timing::TimingTracker timing_;
};

// Runs a whole replay stream: prints one line per snapshot to `out`. On a bad line (or one
// longer than kMaxReplayLine) flushes `out`, writes "replay: line N: …" to `err` with the
// line's own text escaped, and answers 2; otherwise 0.
int run_replay(std::istream &in, std::ostream &out, std::ostream &err);

}  // namespace qvn::cli
