// `quorvane-cli sensor`: one mouse's raw counts, its strokes and speeds, and the verdicts of the
// sensor tests (angle snapping, acceleration, skipping and caps, jitter at rest).
#pragma once

#include <optional>
#include <string>

namespace qvn::cli {

struct SensorOptions {
  std::optional<double> seconds;      // none: until interrupted, or a recording's end
  std::optional<std::string> device;  // one node or evdev recording instead of the first mover
  std::optional<double> cpi;          // none: what a vendor port reports, if any
  bool json = false;
};

// Answers the exit status.
int run_sensor(const SensorOptions &options);

}  // namespace qvn::cli
