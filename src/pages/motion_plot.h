// A mouse's raw motion as pictures: its x counts, y counts and speed against time, and the path
// its counts add up to. Takes plain samples, so that any command that records motion counts
// (the report, a sensor run) can put the same plots in its page.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include "common/json_writer.h"
#include "diagnostics/sensor.h"
#include "pages/page.h"

namespace qvn::report_html {

// One report's motion: its time (ns on any clock) and the device's own counts, as the sensor
// analysis keeps them.
using MotionSample = diagnostics::MotionSample;

// More points than this in one plot make a page that browsers draw slowly; longer runs are
// thinned: a time plot keeps the smallest and largest value of each slice of time, the path
// evenly spread positions (the first and the last among them).
inline constexpr size_t kMaxMotionPoints = 20000;

struct MotionPlots {
  std::string html;         // a <div class="motion"> with four charts
  size_t time_points = 0;   // points in each of the x and y plots
  size_t speed_points = 0;  // points in the speed plot
  size_t path_points = 0;   // positions in the path
};

// The plots' point counts as one JSON object: {"x":N,"y":N,"speed":N,"path":N}.
void write_point_counts(JsonWriter &w, const MotionPlots &plots);

// Samples in time order. Times are shown in seconds since `origin_ns`. Speed is each report's
// counts over its interval to the one before; a report after a rest (over 40 ms) starts a new
// run and has no speed, and reports with the same time (a clock in whole milliseconds) are
// taken together with the next later one. Each chart is an <svg data-plot="x|y|speed|path"
// data-points="N"> whose one <path class="dots|series"> holds one "M" or "L" per point.
// With a CPI the speed is in m/s, otherwise in counts/s. The path is drawn at one scale on both
// axes, both ticked, y growing downwards as on the screen, its frame fitted to the path.
// The page that shows them carries chart_css() (chart.h) among its style rules.
MotionPlots render_motion_plots(std::span<const MotionSample> samples, int64_t origin_ns,
                                Language language, std::optional<double> cpi = std::nullopt);

}  // namespace qvn::report_html
