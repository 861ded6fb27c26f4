// `quorvane-cli sensor`: one mouse's raw counts, its strokes and speeds, and the verdicts of the
// sensor tests (angle snapping, acceleration, skipping and caps, jitter at rest).
#pragma once

#include <optional>
#include <string>

#include "pages/page.h"

namespace qvn::cli {

struct SensorOptions {
  std::optional<double> seconds;      // none: until interrupted, or a recording's end
  std::optional<std::string> device;  // one node or evdev recording instead of the first mover
  std::optional<double> cpi;          // none: what a vendor port reports, if any
  bool json = false;
  // A page of the run (verdicts, strokes, the raw motion plots) written here at the end.
  std::optional<std::string> out_path;
  std::optional<report_html::Language> language;  // the page's; none: the locale's
};

// Answers the exit status.
int run_sensor(const SensorOptions &options);

}  // namespace qvn::cli
