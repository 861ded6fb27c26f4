// An SVG picture of report timing, readable in any browser: per device, each interval against
// the time it ended, with the nominal interval and the ±25 % band marked, and below it the
// histogram of intervals.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "timing/figures_format.h"
#include "timing/timing_tracker.h"

namespace qvn::report_timing {

// More points than this would make a file browsers draw slowly; a longer run is thinned
// (thin_points) to this many.
inline constexpr size_t kMaxPlotPoints = 20000;

struct PlotSeries {
  DeviceFigures total;  // the device's whole-run figures (title, histogram, nominal)
  const std::vector<IntervalPoint> *points = nullptr;
  const IntervalStats *stats = nullptr;  // for the histogram; none draws none
};

// The words of the picture, English by default; a page in another language passes its own.
struct PlotTexts : RateWords {
  std::string intervals = "intervals";
  std::string mean = "mean";
  std::string sd = "sd";
  std::string late = "late";
  std::string early = "early";
  std::string skipped = "skipped polls";
  std::string above = "above";  // "12 above 8000 µs" (points drawn at the top edge)
  std::string time_axis = "time (s)";
  std::string interval_axis = "interval (µs)";
  std::string beyond = "beyond";  // "3 beyond 2000 µs"
  std::string no_reports = "no reports";
};

struct SvgPlotOptions {
  PlotTexts texts;
  // For inclusion in an HTML page: no XML declaration and no style element of its own (the
  // page carries svg_plot_css, since a style element inside inline SVG would style the whole
  // page), and a width that follows the page's.
  bool embedded = false;
};

// The whole picture. Each device's scatter panel is a <g class="intervals"> whose attributes
// data-x-max (s) and data-y-max (µs) give its axis ranges (both start at 0), data-points
// the number of points in its one <path>, one "M x y" per point, and data-above how many of
// them lie above the axis (which stops at four nominal intervals), drawn at its top edge.
std::string render_svg_plot(const std::vector<PlotSeries> &series,
                            const SvgPlotOptions &options = {});

// The picture's style rules with every selector put inside `scope` (a selector, or empty).
std::string svg_plot_css(const std::string &scope);

}  // namespace qvn::report_timing
