/*
 * Builds an SVG document by appending markup to one string: render_svg_plot writes the root
 * element, then render_block draws each series in a band of fixed height. A block first settles
 * its axis ranges from the thinned points and the nominal interval, because the lambdas that turn
 * values into coordinates divide by them. Times are plotted in seconds and intervals in µs, while
 * the histogram range is kept in ns until it is labelled.
 */
#include "report_timing/svg_plot.h"

#include <algorithm>
#include <cmath>

#include "common/fixed_number.h"
#include "common/utf8.h"
#include "report_timing/figures_format.h"

namespace qvn::report_timing {
namespace {

constexpr double kWidth = 960;
constexpr double kLeft = 80, kRight = 24;
constexpr double kTitleHeight = 58;
constexpr double kScatterHeight = 260;
constexpr double kGap = 64;
constexpr double kHistHeight = 150;
// 58 + 260 + 64 + 150 + 56 = 588 units per series. The gap and the final 56 each leave room for
// tick labels 18 units and a caption 38 units below a panel.
constexpr double kBlockHeight = kTitleHeight + kScatterHeight + kGap + kHistHeight + 56;
constexpr size_t kHistBins = 65;  // odd: the nominal interval in the middle of a bin
// The interval axis stops at this many nominal intervals.
constexpr double kClipNominals = 4;

std::string num(double v, int decimals = 2) { return fixed_number(v, decimals); }

// Text as XML character data: valid UTF-8 (a device's name is any bytes), markup escaped.
std::string escape(const std::string &text) {
  std::string out;
  for (char c : utf8_lossy(text)) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      // The cast matters: where char is signed, the bytes of multi-byte UTF-8 characters are
      // negative and would be dropped as control characters.
      default:
        // Control characters are not allowed in XML 1.0 at all.
        if (static_cast<unsigned char>(c) >= 0x20 || c == '\t') out += c;
    }
  }
  return out;
}

// A tick step of 1, 2 or 5 times a power of ten giving about `ticks` ticks over [0, max].
double nice_step(double max, int ticks) {
  // Written as a negation so that NaN takes this exit along with zero and negative values, before
  // log10 sees them.
  if (!(max > 0)) return 1;
  const double raw = max / ticks;
  const double power = std::pow(10.0, std::floor(std::log10(raw)));
  for (double m : {1.0, 2.0, 5.0}) {
    if (m * power >= raw) return m * power;
  }
  // Reached when raw lies above 5 powers: max 4000 with 5 ticks gives raw 800 and power 100, so
  // the step is 1000.
  return 10 * power;
}

struct Axis {
  double max;
  double step;
};
Axis nice_axis(double data_max, int ticks) {
  const double step = nice_step(data_max, ticks);
  double max = std::ceil(data_max / step - 1e-9) * step;
  if (!(max > 0)) max = step;
  return {max, step};
}

int decimals_for(double step) {
  return step >= 1 ? 0 : static_cast<int>(std::ceil(-std::log10(step)));
}

// Inserts body and extra as they are: callers escape a body that is not a plain number, and extra
// must begin with a space because it directly follows an attribute.
void text(std::string &out, double x, double y, const std::string &anchor, const std::string &body,
          const std::string &extra = "") {
  out += "<text x=\"" + num(x) + "\" y=\"" + num(y) + "\" text-anchor=\"" + anchor + "\"" + extra +
         ">" + body + "</text>\n";
}

void line(std::string &out, double x1, double y1, double x2, double y2, const std::string &style) {
  out += "<line x1=\"" + num(x1) + "\" y1=\"" + num(y1) + "\" x2=\"" + num(x2) + "\" y2=\"" +
         num(y2) + "\" " + style + "/>\n";
}

std::string nominal_text(const IntervalSummary &s, const PlotTexts &t) {
  if (s.nominal_hz == 0) return t.too_few;
  // A non-standard rate is computed from the interval, so 800 µs reads 1250.0 Hz; the test on
  // nominal_us also keeps that division away from zero.
  if (s.nominal_standard || s.nominal_us <= 0) {
    return t.nominal + " " + std::to_string(s.nominal_hz) + " Hz";
  }
  return t.nominal + " " + num(1e6 / s.nominal_us, 1) + " Hz, " + t.non_standard;
}

// Selector and declarations of each rule, so that a page can scope them.
constexpr std::pair<const char *, const char *> kStyleRules[] = {
    {"text", "font:12px sans-serif;fill:#333"},
    {".title", "font-size:16px;font-weight:bold"},
    {".summary", "fill:#555"},
    {".label", "font-size:13px"},
    {".frame", "fill:#fafafa;stroke:#999"},
    {".grid", "stroke:#e4e4e4"},
    {".tick", "stroke:#999"},
    {".nominal", "stroke:#2a9d4b;stroke-width:1.5"},
    {".band", "stroke:#e0a030;stroke-dasharray:5 4"},
    {".points", "fill:none;stroke:#1f5fbf;stroke-width:2.5;stroke-linecap:round"},
    {".bar", "fill:#1f5fbf"},
    {".clipped", "fill:#b05a00;font-weight:bold"},
};

void render_block(std::string &out, const PlotSeries &s, double top, const PlotTexts &t) {
  const IntervalSummary &sum = s.total.summary;
  const double plot_w = kWidth - kLeft - kRight;
  text(out, kLeft, top + 22, "start", escape(s.total.device), " class=\"title\"");
  // The only rate named is the mouse's own; late and skipped polls are judged against it.
  std::string summary = nominal_text(sum, t) + " · " + std::to_string(sum.intervals) + " " +
                        t.intervals + " · " + t.mean + " " + num(sum.mean_us, 1) + " µs · " + t.sd +
                        " " + num(sum.stddev_us, 1) + " µs · p1 " + num(sum.p1_us, 1) +
                        " µs · p50 " + num(sum.p50_us, 1) + " µs · p99 " + num(sum.p99_us, 1) +
                        " µs";
  if (sum.nominal_hz > 0) {
    summary += " · " + t.late + " " + num(sum.late_pct, 2) + " % · " + t.skipped + " " +
               num(sum.skipped_pct, 2) + " % · " + t.early + " " + num(sum.early_pct, 2) + " %";
  }
  text(out, kLeft, top + 44, "start", escape(summary), " class=\"summary\"");

  // Interval against time.
  const std::vector<IntervalPoint> shown =
      s.points != nullptr ? thin_points(*s.points, kMaxPlotPoints) : std::vector<IntervalPoint>{};
  double t_max = 0, v_max = 0;
  for (const IntervalPoint &p : shown) {
    t_max = std::max(t_max, p.t_ns / 1e9);
    v_max = std::max(v_max, p.interval_ns / 1e3);
  }
  // The axis shows the nominal band clearly: it stops at a few nominal intervals, and longer
  // intervals (skipped polls, rests) are drawn at its top edge and counted there.
  double clip_us = 0;
  // The 1.25 floor keeps the upper band line inside the panel. With a nominal 1000 µs, a longest
  // interval of 1100 gives v_max 1250 and an axis to 1500, while one of 50000 is cut to 4000.
  if (sum.nominal_us > 0) {
    v_max = std::max(v_max, 1.25 * sum.nominal_us);
    if (v_max > kClipNominals * sum.nominal_us) clip_us = v_max = kClipNominals * sum.nominal_us;
  }
  const Axis xa = nice_axis(t_max, 10);
  const Axis ya = nice_axis(v_max, 5);
  size_t above = 0;
  // Compares with ya.max rather than clip_us since rounding can lift the axis above the clip: a
  // nominal 8000 µs clips at 32000, but the axis runs to 40000, and only points past that are
  // moved to the edge.
  if (clip_us > 0) {
    for (const IntervalPoint &p : shown) above += p.interval_ns / 1e3 > ya.max ? 1 : 0;
  }
  const double y0 = top + kTitleHeight, y1 = y0 + kScatterHeight;
  const auto px = [&](double t_s) { return kLeft + t_s / xa.max * plot_w; };
  // SVG y grows downwards, so values are subtracted from the bottom edge y1: 1000 µs on a 4000 µs
  // axis lies 65 units above it.
  const auto py = [&](double v_us) { return y1 - v_us / ya.max * kScatterHeight; };

  out += "<g class=\"intervals\" data-x-max=\"" + num(xa.max, 9) + "\" data-y-max=\"" +
         num(ya.max, 9) + "\" data-points=\"" + std::to_string(shown.size()) + "\" data-above=\"" +
         std::to_string(above) + "\">\n";
  out += "<rect x=\"" + num(kLeft) + "\" y=\"" + num(y0) + "\" width=\"" + num(plot_w) +
         "\" height=\"" + num(kScatterHeight) + "\" class=\"frame\"/>\n";
  for (double v = 0; v <= ya.max + ya.step / 2; v += ya.step) {
    line(out, kLeft, py(v), kLeft + plot_w, py(v), "class=\"grid\"");
    text(out, kLeft - 6, py(v) + 4, "end", num(v, decimals_for(ya.step)));
  }
  for (double t = 0; t <= xa.max + xa.step / 2; t += xa.step) {
    line(out, px(t), y1, px(t), y1 + 5, "class=\"tick\"");
    text(out, px(t), y1 + 18, "middle", num(t, decimals_for(xa.step)));
  }
  if (sum.nominal_us > 0) {
    const double nominal_us = sum.nominal_us;
    line(out, kLeft, py(nominal_us), kLeft + plot_w, py(nominal_us), "class=\"nominal\"");
    for (double f : {0.75, 1.25}) {
      line(out, kLeft, py(nominal_us * f), kLeft + plot_w, py(nominal_us * f), "class=\"band\"");
    }
  }
  // Each point is a move followed by a zero-length line, which shows as a dot only because the
  // .points rule sets round line caps. One path thus holds them all, not one element per point.
  out += "<path class=\"points\" d=\"";
  for (const IntervalPoint &p : shown) {
    out += 'M';
    append_fixed(out, px(p.t_ns / 1e9), 2);
    out += ' ';
    append_fixed(out, py(std::min(p.interval_ns / 1e3, ya.max)), 2);
    out += "h0";
  }
  out += "\"/>\n";
  if (clip_us > 0) {
    text(out, kLeft + plot_w - 6, y0 + 14, "end",
         escape(std::to_string(above) + " " + t.above + " " + num(ya.max, 0) + " µs"),
         " class=\"clipped\"");
  }
  text(out, kLeft + plot_w / 2, y1 + 38, "middle", escape(t.time_axis), " class=\"label\"");
  // Rotation is about the text's own anchor, so the 18 and the mid-height in the transform must
  // match the x and y passed.
  text(out, 18, (y0 + y1) / 2, "middle", escape(t.interval_axis),
       " class=\"label\" transform=\"rotate(-90 18 " + num((y0 + y1) / 2) + ")\"");
  out += "</g>\n";

  // Histogram of intervals, counts on a logarithmic scale so single late reports show.
  if (s.stats == nullptr) return;
  const double h0 = y1 + kGap, h1 = h0 + kHistHeight;
  // In ns: twice the nominal interval, so 1000 µs gives 2000000, and 65 bins place the nominal at
  // 32.5 bin widths, the centre of the middle bin. Without a nominal the range follows the longest
  // plotted interval.
  const double upper = sum.nominal_us > 0 ? 2000.0 * sum.nominal_us : std::max(1.0, v_max * 1e3);
  const CoarseHistogram h = coarse_histogram(s.stats->histogram, upper, kHistBins);
  double most = 1;
  for (double c : h.bins) most = std::max(most, c);
  // Whole decades, at least one: a tallest bin of 5000 gives log10(5001) = 3.70, hence 4.
  const double decades = std::max(1.0, std::ceil(std::log10(most + 1)));
  // Adding one puts an empty bin on the baseline and avoids log10(0); with 4 decades a count of 99
  // rises 75 units.
  const auto hy = [&](double count) { return h1 - std::log10(count + 1) / decades * kHistHeight; };
  out += "<g class=\"histogram\" data-x-max=\"" + num(upper / 1e3, 3) + "\" data-bins=\"" +
         std::to_string(kHistBins) + "\">\n";
  out += "<rect x=\"" + num(kLeft) + "\" y=\"" + num(h0) + "\" width=\"" + num(plot_w) +
         "\" height=\"" + num(kHistHeight) + "\" class=\"frame\"/>\n";
  for (int d = 0; d <= decades; ++d) {
    const double c = std::pow(10.0, d);
    line(out, kLeft, hy(c - 1), kLeft + plot_w, hy(c - 1), "class=\"grid\"");
    text(out, kLeft - 6, hy(c - 1) + 4, "end", d == 0 ? "0" : num(c, 0));
  }
  const double bar_w = plot_w / kHistBins;
  for (size_t b = 0; b < h.bins.size(); ++b) {
    if (h.bins[b] < 0.5) continue;
    out += "<rect class=\"bar\" x=\"" + num(kLeft + b * bar_w + 0.5) + "\" y=\"" +
           num(hy(h.bins[b])) + "\" width=\"" + num(bar_w - 1) + "\" height=\"" +
           num(h1 - hy(h.bins[b])) + "\"/>\n";
  }
  const Axis hx = nice_axis(upper / 1e3, 8);
  for (double v = 0; v <= upper / 1e3 + 1e-9; v += hx.step) {
    const double x = kLeft + v / (upper / 1e3) * plot_w;
    line(out, x, h1, x, h1 + 5, "class=\"tick\"");
    text(out, x, h1 + 18, "middle", num(v, decimals_for(hx.step)));
  }
  text(out, kLeft + plot_w / 2, h1 + 38, "middle",
       escape(t.interval_axis + "; " + std::to_string(std::llround(h.above)) + " " + t.beyond +
              " " + num(upper / 1e3, 1) + " µs"),
       " class=\"label\"");
  text(out, 18, (h0 + h1) / 2, "middle", escape(t.intervals),
       " class=\"label\" transform=\"rotate(-90 18 " + num((h0 + h1) / 2) + ")\"");
  out += "</g>\n";
}

}  // namespace

std::string svg_plot_css(const std::string &scope) {
  std::string out;
  // A scope of ".timing-plot" gives ".timing-plot .bar{...}", which limits the rule to that
  // element's descendants. The prefix is written once per rule, so a selector list with commas
  // would be scoped only in its first entry.
  for (const auto &[selector, body] : kStyleRules) {
    if (!scope.empty()) out.append(scope).append(" ");
    out.append(selector).append("{").append(body).append("}");
  }
  return out;
}

std::string render_svg_plot(const std::vector<PlotSeries> &series, const SvgPlotOptions &options) {
  const double height = std::max<size_t>(1, series.size()) * kBlockHeight;
  std::string out;
  // The embedded form carries no style element, so the page has to include svg_plot_css itself; it
  // also omits width and height, leaving the size to the page's layout.
  if (options.embedded) {
    out += "<svg class=\"timing-plot\" xmlns=\"http://www.w3.org/2000/svg\" viewBox=\"0 0 " +
           num(kWidth) + " " + num(height) + "\">\n";
  } else {
    out += "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
    out += "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"" + num(kWidth) + "\" height=\"" +
           num(height) + "\" viewBox=\"0 0 " + num(kWidth) + " " + num(height) + "\">\n";
    out += "<style>" + svg_plot_css("") + "</style>\n";
  }
  out += "<rect width=\"100%\" height=\"100%\" fill=\"#fff\"/>\n";
  if (series.empty()) {
    text(out, kWidth / 2, 40, "middle", escape(options.texts.no_reports));
  }
  for (size_t i = 0; i < series.size(); ++i) {
    render_block(out, series[i], i * kBlockHeight, options.texts);
  }
  out += "</svg>\n";
  return out;
}

}  // namespace qvn::report_timing
