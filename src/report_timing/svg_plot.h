// An SVG picture of report timing, readable in any browser: per device, each interval against
// the time it ended, with the nominal interval and the ±25 % band marked, and below it the
// histogram of intervals.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "report_timing/timing_tracker.h"

namespace qvn::report_timing {

// More points than this would make a file browsers draw slowly; a longer run is thinned
// (thin_points) to this many.
inline constexpr size_t kMaxPlotPoints = 20000;

struct PlotSeries {
  DeviceFigures total;  // the device's whole-run figures (title, histogram, nominal)
  const std::vector<IntervalPoint> *points = nullptr;
  const IntervalStats *stats = nullptr;  // for the histogram; none draws none
};

// The whole picture. Each device's scatter panel is a <g class="intervals"> whose attributes
// data-x-max (s) and data-y-max (µs) give its axis ranges (both start at 0) and data-points
// the number of points in its one <path>, one "M x y" per point.
std::string render_svg_plot(const std::vector<PlotSeries> &series);

}  // namespace qvn::report_timing
