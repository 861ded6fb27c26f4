// The report pages' charts, drawn with the SVG kit: a framed panel with value axes, for points
// against time, bars, spans and marks. Every label passed in is plain text and is escaped here.
#pragma once

#include <string>

#include "common/svg.h"

namespace qvn::report_html {

using svg::nice_range;
using svg::num;
using svg::Range;

// The geometry of one panel: the plot area inside a viewBox of kChartWidth by `height`.
struct Chart {
  static constexpr double kChartWidth = svg::kWidth;
  static constexpr double kLeft = svg::kLeft, kRight = svg::kRight;
  static constexpr double kTop = 12, kBottom = 44;
  double height = 220;
  Range x, y;
  bool y_down = false;  // y grows downwards, as on a screen
  double plot_width() const { return kChartWidth - kLeft - kRight; }
  double plot_height() const { return height - kTop - kBottom; }
  double px(double v) const { return kLeft + (v - x.min) / (x.max - x.min) * plot_width(); }
  double py(double v) const {
    const double share = (v - y.min) / (y.max - y.min);
    return kTop + (y_down ? share : 1 - share) * plot_height();
  }
};

// Opens <svg class="chart" data-plot=KIND ...> and draws the frame, the grid with tick labels
// and the axis labels; the caller adds its shapes and close_chart(). `attributes` is put into
// the svg element as given (made by the caller, escaped there).
std::string open_chart(const Chart &chart, const std::string &kind, const std::string &x_label,
                       const std::string &y_label, const std::string &attributes);
// Like open_chart, with only the x axis ticked: for rows of marks.
std::string open_timeline(const Chart &chart, const std::string &kind, const std::string &x_label,
                          const std::string &attributes);
inline std::string close_chart() { return "</svg>\n"; }

// The charts' style rules (classes chart, frame, grid, tick, axis-label, series, dots, bar,
// span, mark, bounce, reversal, row-label).
std::string chart_css();
// The rules of the legends under the timelines (classes legend and key).
std::string legend_css();

}  // namespace qvn::report_html
