/*
 * Draws the report timing picture as one SVG string, built by appending markup from top to bottom.
 * render_svg_plot writes the document's opening, then has render_block draw one block of fixed
 * height per series, stacked down the page. Within a block the scatter panel comes first, and the
 * histogram reuses its layout and its largest interval, so the scatter's figures have to be worked
 * out before it. The class names written into the markup get their look from style_rules, which
 * svg_plot_css turns into text either for the standalone file or for the page that embeds the
 * picture.
 */
#include "timing/svg_plot.h"

#include <algorithm>
#include <cmath>
#include <utility>

#include "common/fixed_number.h"
#include "common/svg.h"
#include "timing/figures_format.h"

namespace qvn::report_timing {
namespace {

using svg::decimals_for;
using svg::escape;
using svg::line;
using svg::num;
using svg::text;
namespace colour = svg::colour;

// Layout in SVG user units. The parts of a block add up to 58 + 260 + 64 + 150 + 56 = 588, where
// the last 56 leaves room for the histogram's tick labels and axis title. A change to a panel's
// height therefore moves the later blocks too.
constexpr double kWidth = svg::kWidth;
constexpr double kLeft = svg::kLeft, kRight = svg::kRight;
constexpr double kTitleHeight = 58;
constexpr double kScatterHeight = 260;
constexpr double kGap = 64;
constexpr double kHistHeight = 150;
constexpr double kBlockHeight = kTitleHeight + kScatterHeight + kGap + kHistHeight + 56;
constexpr size_t kHistBins = 65;  // odd: the nominal interval in the middle of a bin
// The interval axis stops at this many nominal intervals.
constexpr double kClipNominals = 4;

// Selector and declarations of each rule, so that a page can scope them.
std::vector<std::pair<std::string, std::string>> style_rules() {
  // The class rules override the fill that the bare "text" rule sets, because a class selector
  // outranks an element selector; one scope put before them all leaves that ranking as it is. The
  // points need fill:none, since SVG fills a path by default.
  return {
      {"text", std::string("font:12px sans-serif;fill:") + colour::kText},
      {".title", "font-size:16px;font-weight:bold"},
      {".summary", std::string("fill:") + colour::kQuiet},
      {".label", "font-size:13px"},
      {".frame", std::string("fill:") + colour::kFrameFill + ";stroke:" + colour::kFrameLine},
      {".grid", std::string("stroke:") + colour::kGrid},
      {".tick", std::string("stroke:") + colour::kFrameLine},
      {".nominal", std::string("stroke:") + colour::kNominal + ";stroke-width:1.5"},
      {".band", std::string("stroke:") + colour::kBand + ";stroke-dasharray:5 4"},
      {".points", std::string("fill:none;stroke:") + colour::kSeries +
                      ";stroke-width:2.5;stroke-linecap:round"},
      {".bar", std::string("fill:") + colour::kSeries},
      {".clipped", std::string("fill:") + colour::kClipped + ";font-weight:bold"},
  };
}

// Appends the block of one series, with `top` as its upper edge. Intervals reach it in nanoseconds
// and are plotted in microseconds against seconds. Without points the scatter panel is still
// drawn, with its frame and axes; without stats the block ends after it.
void render_block(std::string &out, const PlotSeries &s, double top, const PlotTexts &t) {
  const IntervalSummary &sum = s.total.summary;
  const double plot_w = kWidth - kLeft - kRight;
  // The device name is free text, so it is escaped before it goes into the markup.
  text(out, kLeft, top + 22, "start", escape(s.total.device), " class=\"title\"");
  // The only rate named is the mouse's own; late and skipped polls are judged against it.
  std::string summary = nominal_rate_text(sum, t, true) + " · " + std::to_string(sum.intervals) +
                        " " + t.intervals + " · " + t.mean + " " + num(sum.mean_us, 1) + " µs · " +
                        t.sd + " " + num(sum.stddev_us, 1) + " µs · p1 " + num(sum.p1_us, 1) +
                        " µs · p50 " + num(sum.p50_us, 1) + " µs · p99 " + num(sum.p99_us, 1) +
                        " µs";
  // Late, skipped and early shares are measured against the nominal rate and mean nothing without
  // one, so the line then stops at p99.
  if (sum.nominal_hz > 0) {
    summary += " · " + t.late + " " + num(sum.late_pct, 2) + " % · " + t.skipped + " " +
               num(sum.skipped_pct, 2) + " % · " + t.early + " " + num(sum.early_pct, 2) + " %";
  }
  text(out, kLeft, top + 44, "start", escape(summary), " class=\"summary\"");

  // Interval against time.
  const std::vector<IntervalPoint> shown =
      s.points != nullptr ? thin_points(*s.points, kMaxPlotPoints) : std::vector<IntervalPoint>{};
  // The ranges come from the thinned points. Thinning keeps the longest interval of each time
  // slice, so v_max is still that of the full list.
  double t_max = 0, v_max = 0;
  for (const IntervalPoint &p : shown) {
    t_max = std::max(t_max, p.t_ns / 1e9);
    v_max = std::max(v_max, p.interval_ns / 1e3);
  }
  // The axis shows the nominal band clearly: it stops at a few nominal intervals, and longer
  // intervals (skipped polls, rests) are drawn at its top edge and counted there.
  double clip_us = 0;
  // With a nominal of 1000 µs the axis is asked to reach at least 1250 µs, so that the upper band
  // line has a place, and at most 4000 µs. clip_us stays 0 unless the limit was applied, and later
  // serves as the flag for it.
  if (sum.nominal_us > 0) {
    v_max = std::max(v_max, 1.25 * sum.nominal_us);
    if (v_max > kClipNominals * sum.nominal_us) clip_us = v_max = kClipNominals * sum.nominal_us;
  }
  const svg::Range xa = svg::range_from_zero(t_max, 10);
  const svg::Range ya = svg::range_from_zero(v_max, 5);
  size_t above = 0;
  // Compared with ya.max, the end of the axis as drawn, and not with clip_us, so that the count
  // agrees with the points the path below holds at the top edge.
  if (clip_us > 0) {
    for (const IntervalPoint &p : shown) above += p.interval_ns / 1e3 > ya.max ? 1 : 0;
  }
  const double y0 = top + kTitleHeight, y1 = y0 + kScatterHeight;
  // Both mappings divide by the range's max, so range_from_zero has to return a positive one even
  // for t_max or v_max of 0, as when there are no points. SVG's y grows downwards: py(0) is y1,
  // the bottom of the panel, and py(ya.max) is y0, its top.
  const auto px = [&](double t_s) { return kLeft + t_s / xa.max * plot_w; };
  const auto py = [&](double v_us) { return y1 - v_us / ya.max * kScatterHeight; };

  // The point count and the count above the axis refer to the thinned points, so they match the
  // path in this group and can be smaller than the run's figures in the summary line.
  out += "<g class=\"intervals\" data-x-max=\"" + num(xa.max, 9) + "\" data-y-max=\"" +
         num(ya.max, 9) + "\" data-points=\"" + std::to_string(shown.size()) + "\" data-above=\"" +
         std::to_string(above) + "\">\n";
  svg::frame(out, kLeft, y0, plot_w, kScatterHeight);
  // The half step of slack keeps the last grid line when repeated addition of a fractional step
  // ends slightly above ya.max. The time ticks below do the same.
  for (double v = 0; v <= ya.max + ya.step / 2; v += ya.step) {
    line(out, kLeft, py(v), kLeft + plot_w, py(v), "grid");
    text(out, kLeft - 6, py(v) + 4, "end", num(v, decimals_for(ya.step)));
  }
  for (double t = 0; t <= xa.max + xa.step / 2; t += xa.step) {
    line(out, px(t), y1, px(t), y1 + 5, "tick");
    text(out, px(t), y1 + 18, "middle", num(t, decimals_for(xa.step)));
  }
  if (sum.nominal_us > 0) {
    const double nominal_us = sum.nominal_us;
    line(out, kLeft, py(nominal_us), kLeft + plot_w, py(nominal_us), "nominal");
    for (double f : {0.75, 1.25}) {
      line(out, kLeft, py(nominal_us * f), kLeft + plot_w, py(nominal_us * f), "band");
    }
  }
  // One path holds the whole series instead of one element per point. "h0" draws a line of no
  // length, which shows as a round dot because the "points" rule sets stroke-linecap:round; with
  // another cap the dots would change shape or vanish.
  std::string d;
  for (const IntervalPoint &p : shown) {
    d += 'M';
    append_fixed(d, px(p.t_ns / 1e9), 2);
    d += ' ';
    append_fixed(d, py(std::min(p.interval_ns / 1e3, ya.max)), 2);
    d += "h0";
  }
  svg::path(out, "points", d);
  if (clip_us > 0) {
    text(out, kLeft + plot_w - 6, y0 + 14, "end",
         escape(std::to_string(above) + " " + t.above + " " + num(ya.max, 0) + " µs"),
         " class=\"clipped\"");
  }
  text(out, kLeft + plot_w / 2, y1 + 38, "middle", escape(t.time_axis), " class=\"label\"");
  svg::y_title(out, 18, (y0 + y1) / 2, "label", t.interval_axis);
  out += "</g>\n";

  // Histogram of intervals, counts on a logarithmic scale so single late reports show.
  if (s.stats == nullptr) return;
  const double h0 = y1 + kGap, h1 = h0 + kHistHeight;
  // In nanoseconds, as the histogram is: a nominal of 1000 µs gives 2,000,000. Without a nominal
  // it follows the scatter's largest value, and the floor of 1 keeps the later divisions by
  // `upper` away from zero.
  const double upper = sum.nominal_us > 0 ? 2000.0 * sum.nominal_us : std::max(1.0, v_max * 1e3);
  const CoarseHistogram h = coarse_histogram(s.stats->histogram, upper, kHistBins);
  // Starting at 1 and asking for at least one decade keeps the scale usable when the bins are
  // empty. A fullest bin of 500 gives log10(501), about 2.7, and so 3 decades.
  double most = 1;
  for (double c : h.bins) most = std::max(most, c);
  const double decades = std::max(1.0, std::ceil(std::log10(most + 1)));
  const auto hy = [&](double count) { return h1 - std::log10(count + 1) / decades * kHistHeight; };
  out += "<g class=\"histogram\" data-x-max=\"" + num(upper / 1e3, 3) + "\" data-bins=\"" +
         std::to_string(kHistBins) + "\">\n";
  svg::frame(out, kLeft, h0, plot_w, kHistHeight);
  // Heights follow log10(count + 1), so taking 1 off c puts the line on a whole decade: d = 2
  // gives hy(99), two decades up. At d = 0 it is hy(0), the baseline, hence the label "0".
  for (int d = 0; d <= decades; ++d) {
    const double c = std::pow(10.0, d);
    line(out, kLeft, hy(c - 1), kLeft + plot_w, hy(c - 1), "grid");
    text(out, kLeft - 6, hy(c - 1) + 4, "end", d == 0 ? "0" : num(c, 0));
  }
  const double bar_w = plot_w / kHistBins;
  for (size_t b = 0; b < h.bins.size(); ++b) {
    // Bin counts are doubles; less than half a report draws no bar.
    if (h.bins[b] < 0.5) continue;
    // Half a unit is left free on both sides, so neighbouring bars stand one unit apart.
    svg::rect(out, "bar", kLeft + b * bar_w + 0.5, hy(h.bins[b]), bar_w - 1, h1 - hy(h.bins[b]));
  }
  // Only the step is taken from this range. The bars span exactly 0 to `upper`, so the ticks are
  // scaled by `upper` and stop there; the 1e-9 keeps a last tick that rounding pushed just past
  // it.
  const svg::Range hx = svg::range_from_zero(upper / 1e3, 8);
  for (double v = 0; v <= upper / 1e3 + 1e-9; v += hx.step) {
    const double x = kLeft + v / (upper / 1e3) * plot_w;
    line(out, x, h1, x, h1 + 5, "tick");
    text(out, x, h1 + 18, "middle", num(v, decimals_for(hx.step)));
  }
  text(out, kLeft + plot_w / 2, h1 + 38, "middle",
       escape(t.interval_axis + "; " + std::to_string(std::llround(h.above)) + " " + t.beyond +
              " " + num(upper / 1e3, 1) + " µs"),
       " class=\"label\"");
  svg::y_title(out, 18, (h0 + h1) / 2, "label", t.intervals);
  out += "</g>\n";
}

}  // namespace

// A scope of ".report" turns "text" into ".report text", which matches only inside that element;
// an empty scope leaves the selectors bare.
std::string svg_plot_css(const std::string &scope) {
  std::string out;
  for (const auto &[selector, body] : style_rules()) {
    if (!scope.empty()) out.append(scope).append(" ");
    out.append(selector).append("{").append(body).append("}");
  }
  return out;
}

std::string render_svg_plot(const std::vector<PlotSeries> &series, const SvgPlotOptions &options) {
  // At least one block high, so that the "no reports" line has room when there is no series. Two
  // series give 1176.
  const double height = std::max<size_t>(1, series.size()) * kBlockHeight;
  std::string out;
  if (options.embedded) {
    out += "<svg class=\"timing-plot\" xmlns=\"http://www.w3.org/2000/svg\" viewBox=\"0 0 " +
           num(kWidth) + " " + num(height) + "\">\n";
  } else {
    out += "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
    out += "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"" + num(kWidth) + "\" height=\"" +
           num(height) + "\" viewBox=\"0 0 " + num(kWidth) + " " + num(height) + "\">\n";
    out += "<style>" + svg_plot_css("") + "</style>\n";
  }
  // Drawn before the blocks, since SVG paints in document order and a later rectangle would cover
  // them.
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
