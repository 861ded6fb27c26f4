/*
 * Builds the SVG text that the page's charts start with: ranges on round steps, the frame, ticks,
 * grid lines and labels. The caller sets a Chart's height and ranges before opening it, because
 * the pixel mapping and the tick loops read them. open_chart and open_timeline share open, which
 * writes the svg tag and the x axis; only open_chart adds a y axis. Neither closes the element, so
 * the caller appends its marks and then the end.
 */
#include "report_html/chart.h"

#include <cmath>
#include <utility>

#include "common/fixed_number.h"
#include "report_html/page.h"

namespace qvn::report_html {

const char *const kChartCss =
    ".chart text{font:12px sans-serif;fill:#333}.chart .axis-label{font-size:13px}"
    ".chart .frame{fill:#fafafa;stroke:#999}.chart .grid{stroke:#e4e4e4}"
    ".chart .tick{stroke:#999}.chart .series{fill:none;stroke:#1f5fbf;stroke-width:1.2}"
    ".chart .dots{fill:none;stroke:#1f5fbf;stroke-width:3;stroke-linecap:round}"
    ".chart .bar{fill:#1f5fbf}.chart .span{fill:#7fa7e0}"
    ".chart .mark{stroke:#1f5fbf;stroke-width:1.5}.chart .mark.down{stroke:#6a7d99}"
    ".chart .bounce{fill:#d62f2f}.chart .reversal{fill:#d62f2f}"
    ".chart .row-label{font-size:12px}";

std::string num(double value, int decimals) { return fixed_number(value, decimals); }

// Widens low..high to whole multiples of a step of 1, 2, 5 or 10 times a power of ten, the
// smallest that is at least the span divided by ticks. For 0 to 43 with 10 ticks, raw is 4.3 and
// power 1, so the step is 5 and the range 0 to 45.
Range nice_range(double low, double high, int ticks) {
  if (!std::isfinite(low) || !std::isfinite(high)) low = high = 0;
  if (high < low) std::swap(low, high);
  // A span of zero would have no finite logarithm below, so it is opened up first: 0 becomes 0 to
  // 1, and 50 becomes 45 to 55.
  if (high - low <= 0) {
    const double pad = low == 0 ? 1 : std::fabs(low) * 0.1;
    low -= low == 0 ? 0 : pad;
    high += pad;
  }
  const double raw = (high - low) / ticks;
  const double power = std::pow(10.0, std::floor(std::log10(raw)));
  double step = 10 * power;
  for (double m : {1.0, 2.0, 5.0}) {
    if (m * power >= raw) {
      step = m * power;
      break;
    }
  }
  Range r;
  r.step = step;
  // The 1e-9 keeps a bound that already lies on a step, but for rounding, from moving out by one
  // step more.
  r.min = std::floor(low / step + 1e-9) * step;
  r.max = std::ceil(high / step - 1e-9) * step;
  if (r.max <= r.min) r.max = r.min + step;
  return r;
}

namespace {

// Enough decimals to tell neighbouring ticks apart: a step of 0.05 has a -log10 of about 1.3 and
// gets 2, a step of 5 gets none.
int decimals_for(double step) {
  return step >= 1 ? 0 : static_cast<int>(std::ceil(-std::log10(step) - 1e-9));
}

// body and extra are written as they come, so a caller must escape outside text first.
void text(std::string &out, double x, double y, const char *anchor, const std::string &body,
          const std::string &extra = "") {
  out += "<text x=\"" + num(x) + "\" y=\"" + num(y) + "\" text-anchor=\"" + anchor + "\"" + extra +
         ">" + body + "</text>\n";
}

void line(std::string &out, double x1, double y1, double x2, double y2, const char *cls) {
  out += "<line x1=\"" + num(x1) + "\" y1=\"" + num(y1) + "\" x2=\"" + num(x2) + "\" y2=\"" +
         num(y2) + "\" class=\"" + cls + "\"/>\n";
}

std::string open(const Chart &c, const std::string &kind, const std::string &x_label,
                 const std::string &attributes) {
  std::string out = "<svg class=\"chart\" data-plot=\"" + escape_html(kind) +
                    "\" xmlns=\"http://www.w3.org/2000/svg\" viewBox=\"0 0 " +
                    num(Chart::kChartWidth) + " " + num(c.height) + "\"" +
                    (attributes.empty() ? "" : " " + attributes) + ">\n";
  const double bottom = Chart::kTop + c.plot_height();
  out += "<rect class=\"frame\" x=\"" + num(Chart::kLeft) + "\" y=\"" + num(Chart::kTop) +
         "\" width=\"" + num(c.plot_width()) + "\" height=\"" + num(c.plot_height()) + "\"/>\n";
  const int xd = decimals_for(c.x.step);
  // Ticks on whole steps, wherever the range starts, and only inside it.
  for (double v = std::ceil(c.x.min / c.x.step - 1e-9) * c.x.step; v <= c.x.max + c.x.step * 1e-6;
       v += c.x.step) {
    line(out, c.px(v), bottom, c.px(v), bottom + 5, "tick");
    text(out, c.px(v), bottom + 18, "middle", num(v, xd));
  }
  text(out, Chart::kLeft + c.plot_width() / 2, c.height - 6, "middle", escape_html(x_label),
       " class=\"axis-label\"");
  return out;
}

}  // namespace

std::string open_chart(const Chart &c, const std::string &kind, const std::string &x_label,
                       const std::string &y_label, const std::string &attributes) {
  std::string out = open(c, kind, x_label, attributes);
  const int yd = decimals_for(c.y.step);
  for (double v = std::ceil(c.y.min / c.y.step - 1e-9) * c.y.step; v <= c.y.max + c.y.step * 1e-6;
       v += c.y.step) {
    line(out, Chart::kLeft, c.py(v), Chart::kLeft + c.plot_width(), c.py(v), "grid");
    text(out, Chart::kLeft - 6, c.py(v) + 4, "end", num(v, yd));
  }
  const double mid = Chart::kTop + c.plot_height() / 2;
  text(out, 16, mid, "middle", escape_html(y_label),
       " class=\"axis-label\" transform=\"rotate(-90 16 " + num(mid) + ")\"");
  return out;
}

std::string open_timeline(const Chart &c, const std::string &kind, const std::string &x_label,
                          const std::string &attributes) {
  return open(c, kind, x_label, attributes);
}

}  // namespace qvn::report_html
