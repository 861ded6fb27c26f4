// The diagnostics' figures as JSON, written by the streaming writer: the clicks figures of one
// device (as `quorvane-cli clicks --json` prints them and the HTML report embeds them), and the
// CPI strokes and their summary (as `quorvane-cli cpi --json` prints them).
#pragma once

#include <stdint.h>

#include <optional>
#include <string>

#include "common/json_writer.h"
#include "diagnostics/check_line.h"
#include "diagnostics/diagnostics.h"

namespace qvn::diagnostics {

// "left", "right", "middle", "side", "extra" for record buttons 1..5.
const char *button_name(uint32_t button);

struct AxisNames {
  const char *axis, *positive, *negative;
};
// {"wheel", "up", "down"} and {"pan", "right", "left"}.
const AxisNames &axis_names(Axis axis);

// Appends one object. Keys, in order: device, threshold_ms, buttons {left, right, middle, side,
// extra: presses, releases, bounce_count, bounces [{at_s, gap_ms}], shortest_bounce_ms,
// shortest_press_gap_ms}, wheel {up, down, reversal_count, reversals [{at_s, step}]}, pan
// {right, left, ...}. Times are seconds since `origin_ns`.
void append_clicks_json(std::string &out, const std::string &device, const DeviceDiagnostics &d,
                        double threshold_ms, int64_t origin_ns);

// "measured", "too_short", "device_changed".
const char *stroke_verdict_name(StrokeMeter::Verdict verdict);

// A stroke's own figures as members of an object the caller opened, each after a comma:
// verdict, dx, dy, counts, angle_deg, cpi (null unless measured and `with_cpi`).
void write_stroke_members(JsonWriter &w, const StrokeMeter::Result &result, bool with_cpi);

// One object: distance_in, strokes, mean_cpi, spread_cpi, angle_deg (the three null without a
// measured stroke), reported_dpi, deviation_percent, held_at_end, check {check, outcome,
// reason}.
void append_cpi_json(std::string &out, double distance_in, const CpiSummary &summary,
                     std::optional<double> reported_dpi, bool held_at_end, const CheckLine &check);

}  // namespace qvn::diagnostics
