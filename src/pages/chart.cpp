/*
 * Writes the opening part of an SVG chart as a string, plus the style rules its classes rely on.
 * Both public openers go through open, which draws the frame and the x axis; open_chart then adds
 * the horizontal grid and the y labels. The svg element is left open, so the caller appends its
 * shapes, which paint over the grid, and ends with close_chart.
 */
#include "pages/chart.h"

#include <cmath>

#include "pages/page.h"

namespace qvn::report_html {

using svg::decimals_for;
using svg::line;
using svg::text;
namespace colour = svg::colour;

// The round line cap is what makes .dots visible: a zero-length segment ("h0") has no body, so
// just its 3-wide cap shows. .mark.down wins over .mark by being more specific.
std::string chart_css() {
  return std::string(".chart text{font:12px sans-serif;fill:") + colour::kText +
         "}.chart .axis-label{font-size:13px}.chart .frame{fill:" + colour::kFrameFill +
         ";stroke:" + colour::kFrameLine + "}.chart .grid{stroke:" + colour::kGrid +
         "}.chart .tick{stroke:" + colour::kFrameLine +
         "}.chart .series{fill:none;stroke:" + colour::kSeries +
         ";stroke-width:1.2}.chart .dots{fill:none;stroke:" + colour::kSeries +
         ";stroke-width:3;stroke-linecap:round}.chart .bar{fill:" + colour::kSeries +
         "}.chart .span{fill:" + colour::kSpan + "}.chart .mark{stroke:" + colour::kSeries +
         ";stroke-width:1.5}.chart .mark.down{stroke:" + colour::kDown +
         "}.chart .bounce{fill:" + colour::kAlert + "}.chart .reversal{fill:" + colour::kAlert +
         "}.chart .row-label{font-size:12px}";
}

std::string legend_css() {
  return std::string(".legend{color:") + colour::kQuiet +
         ";font-size:13px}.key{display:inline-block;width:12px;height:12px;margin:0 4px 0 12px;"
         "vertical-align:-1px}.key.span{background:" +
         colour::kSpan + "}.key.bounce,.key.reversal{background:" + colour::kAlert +
         ";border-radius:6px}.key.mark{background:" + colour::kSeries + ";width:2px}";
}

namespace {

// kind is escaped here, but attributes goes into the tag untouched and must already be valid
// markup.
std::string open(const Chart &c, const std::string &kind, const std::string &x_label,
                 const std::string &attributes) {
  std::string out = "<svg class=\"chart\" data-plot=\"" + escape_html(kind) +
                    "\" xmlns=\"http://www.w3.org/2000/svg\" viewBox=\"0 0 " +
                    num(Chart::kChartWidth) + " " + num(c.height) + "\"" +
                    (attributes.empty() ? "" : " " + attributes) + ">\n";
  // With the default height of 220 the plot area is 164 high and bottom is 176; ticks then end at
  // 181, tick labels sit at 194 and the axis label at 214.
  const double bottom = Chart::kTop + c.plot_height();
  svg::rect(out, "frame", Chart::kLeft, Chart::kTop, c.plot_width(), c.plot_height());
  const int xd = decimals_for(c.x.step);
  // Ticks on whole steps, wherever the range starts, and only inside it.
  for (double v = std::ceil(c.x.min / c.x.step - 1e-9) * c.x.step; v <= c.x.max + c.x.step * 1e-6;
       v += c.x.step) {
    line(out, c.px(v), bottom, c.px(v), bottom + 5, "tick");
    text(out, c.px(v), bottom + 18, "middle", num(v, xd));
  }
  text(out, Chart::kLeft + c.plot_width() / 2, c.height - 6, "middle", svg::escape(x_label),
       " class=\"axis-label\"");
  return out;
}

}  // namespace

std::string open_chart(const Chart &c, const std::string &kind, const std::string &x_label,
                       const std::string &y_label, const std::string &attributes) {
  std::string out = open(c, kind, x_label, attributes);
  const int yd = decimals_for(c.y.step);
  // Starts at the first whole step inside the range: min -3 with step 2 gives ceil(-1.5) = -1, so
  // the first line is at -2. The 1e-9 stops a quotient that rounding left just above a whole
  // number from skipping a step, and the slack at the end keeps the last line despite the error
  // that repeated adding builds up.
  for (double v = std::ceil(c.y.min / c.y.step - 1e-9) * c.y.step; v <= c.y.max + c.y.step * 1e-6;
       v += c.y.step) {
    line(out, Chart::kLeft, c.py(v), Chart::kLeft + c.plot_width(), c.py(v), "grid");
    // SVG places text by its baseline; 4 units down roughly centres the 12px label on its grid
    // line.
    text(out, Chart::kLeft - 6, c.py(v) + 4, "end", num(v, yd));
  }
  svg::y_title(out, 16, Chart::kTop + c.plot_height() / 2, "axis-label", y_label);
  return out;
}

std::string open_timeline(const Chart &c, const std::string &kind, const std::string &x_label,
                          const std::string &attributes) {
  return open(c, kind, x_label, attributes);
}

}  // namespace qvn::report_html
