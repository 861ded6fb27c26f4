// The diagnostics' figures of one device as JSON, as `quorvane-cli clicks --json` prints them
// and the HTML report embeds them.
#pragma once

#include <stdint.h>

#include <nlohmann/json.hpp>
#include <string>

#include "diagnostics/diagnostics.h"

namespace qvn::diagnostics {

// "left", "right", "middle", "side", "extra" for record buttons 1..5.
const char *button_name(uint32_t button);

struct AxisNames {
  const char *axis, *positive, *negative;
};
// {"wheel", "up", "down"} and {"pan", "right", "left"}.
const AxisNames &axis_names(Axis axis);

// Keys, in order: device, threshold_ms, buttons {left, right, middle, side, extra: presses,
// releases, bounce_count, bounces [{at_s, gap_ms}], shortest_bounce_ms, shortest_press_gap_ms},
// wheel {up, down, reversal_count, reversals [{at_s, step}]}, pan {right, left, ...}. Times are
// seconds since `origin_ns`.
nlohmann::ordered_json clicks_json(const std::string &device, const DeviceDiagnostics &d,
                                   double threshold_ms, int64_t origin_ns);

}  // namespace qvn::diagnostics
