#include "pages/motion_plot.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "common/fixed_number.h"
#include "pages/chart.h"
#include "pages/texts.h"
#include "timing/interval_stats.h"

namespace qvn::report_html {
namespace {

struct Point {
  double x, y;
  bool starts = false;  // the first of a run: the line does not join it to the one before
};

// At most `max` points of a time series: all when they fit, otherwise the lowest and the
// highest of each of max / 2 equal slices of the index range, in time order.
std::vector<Point> thin_series(const std::vector<Point> &points, size_t max) {
  if (points.size() <= max) return points;
  std::vector<Point> out;
  const size_t slices = max / 2;
  out.reserve(max);
  for (size_t s = 0; s < slices; ++s) {
    const size_t from = points.size() * s / slices, to = points.size() * (s + 1) / slices;
    if (from >= to) continue;
    size_t lo = from, hi = from;
    for (size_t i = from; i < to; ++i) {
      if (points[i].y < points[lo].y) lo = i;
      if (points[i].y > points[hi].y) hi = i;
    }
    out.push_back(points[std::min(lo, hi)]);
    if (lo != hi) out.push_back(points[std::max(lo, hi)]);
  }
  return out;
}

std::vector<Point> thin_path(const std::vector<Point> &points, size_t max) {
  if (points.size() <= max) return points;
  // Evenly spread positions, the first and the last among them.
  std::vector<Point> out;
  out.reserve(max);
  for (size_t i = 0; i < max; ++i) out.push_back(points[i * (points.size() - 1) / (max - 1)]);
  return out;
}

double top_of(const std::vector<Point> &points, bool y) {
  double m = 0;
  for (const Point &p : points) m = std::max(m, y ? p.y : p.x);
  return m;
}
double bottom_of(const std::vector<Point> &points) {
  double m = 0;
  for (const Point &p : points) m = std::min(m, p.y);
  return m;
}

std::string time_chart(const std::vector<Point> &shown, double t_max, const char *kind,
                       const char *title, const Texts &t, bool dots) {
  Chart c;
  c.x = nice_range(0, t_max, 10);
  c.y = nice_range(bottom_of(shown), top_of(shown, true), 4);
  std::string out = "<h3>" + escape_html(title) + "</h3>\n";
  out += open_chart(c, kind, t.time_axis, title,
                    "data-points=\"" + std::to_string(shown.size()) + "\"");
  std::string d;
  bool first = true;
  for (const Point &p : shown) {
    d += dots || first || p.starts ? 'M' : 'L';
    append_fixed(d, c.px(p.x), 2);
    d += ' ';
    append_fixed(d, c.py(p.y), 2);
    if (dots) d += "h0";
    first = false;
  }
  svg::path(out, dots ? "dots" : "series", d);
  out += close_chart();
  return out;
}

}  // namespace

void write_point_counts(JsonWriter &w, const MotionPlots &plots) {
  w.lit("{\"x\":");
  w.u64(plots.time_points);
  w.lit(",\"y\":");
  w.u64(plots.time_points);
  w.lit(",\"speed\":");
  w.u64(plots.speed_points);
  w.lit(",\"path\":");
  w.u64(plots.path_points);
  w.lit("}");
}

MotionPlots render_motion_plots(std::span<const MotionSample> samples, int64_t origin_ns,
                                Language language, std::optional<double> cpi) {
  const bool metres = cpi && *cpi > 0;
  const double per_count = metres ? 0.0254 / *cpi : 1;  // a count/s in the speed chart's unit
  const Texts &t = texts(language);
  MotionPlots plots;
  plots.html = "<div class=\"motion\" data-samples=\"" + std::to_string(samples.size()) + "\">\n";
  if (samples.empty()) {
    plots.html += "<p class=\"note\">" + escape_html(t.no_motion) + "</p>\n</div>\n";
    return plots;
  }
  plots.html += "<p class=\"note\">" + escape_html(t.motion_note) + "</p>\n";
  std::vector<Point> xs, ys, speed, path;
  xs.reserve(samples.size());
  ys.reserve(samples.size());
  path.reserve(samples.size() + 1);
  double x = 0, y = 0, t_max = 0;
  path.push_back({0, 0});
  // Counts of reports that share their time with the one before, waiting for a later time;
  // the speed line breaks at every rest.
  double held = 0;
  bool have_last = false, new_run = true;
  int64_t last_ns = 0;
  for (const MotionSample &s : samples) {
    const double at = static_cast<double>(s.time_ns - origin_ns) / 1e9;
    t_max = std::max(t_max, at);
    xs.push_back({at, static_cast<double>(s.dx)});
    ys.push_back({at, static_cast<double>(s.dy)});
    x += s.dx;
    y += s.dy;
    path.push_back({x, y});
    const double counts = std::hypot(static_cast<double>(s.dx), static_cast<double>(s.dy));
    const int64_t d = s.time_ns - last_ns;
    if (!have_last || d > report_timing::kIdleGapNs || d < 0) {
      held = 0;  // a new run: no interval to divide by
      last_ns = s.time_ns;
      have_last = true;
      new_run = true;
      continue;
    }
    if (d == 0) {
      held += counts;
      continue;
    }
    speed.push_back({at, (counts + held) / (static_cast<double>(d) / 1e9) * per_count, new_run});
    new_run = false;
    held = 0;
    last_ns = s.time_ns;
  }

  const std::vector<Point> shown_x = thin_series(xs, kMaxMotionPoints);
  const std::vector<Point> shown_y = thin_series(ys, kMaxMotionPoints);
  const std::vector<Point> shown_speed = thin_series(speed, kMaxMotionPoints);
  const std::vector<Point> shown_path = thin_path(path, kMaxMotionPoints);
  plots.time_points = shown_x.size();
  plots.speed_points = shown_speed.size();
  plots.path_points = shown_path.size();
  if (samples.size() > kMaxMotionPoints) {
    plots.html += "<p class=\"note\">" +
                  escape_html(fill(t.shortened, {{"shown", std::to_string(shown_x.size())},
                                                 {"total", std::to_string(samples.size())}})) +
                  "</p>\n";
  }
  plots.html += time_chart(shown_x, t_max, "x", t.x_counts, t, true);
  plots.html += time_chart(shown_y, t_max, "y", t.y_counts, t, true);
  const char *speed_title = !metres                         ? t.speed
                            : language == Language::Chinese ? "速度（米/秒）"
                                                            : "Speed (m/s)";
  plots.html += time_chart(shown_speed, t_max, "speed", speed_title, t, false);

  // The path with one scale on both axes, y pointing down as on the screen, in a frame that
  // fits it: 5 % of room around it, the panel's height following the path's shape.
  double x_lo = 0, x_hi = 0, y_lo = 0, y_hi = 0;
  for (const Point &p : shown_path) {
    x_lo = std::min(x_lo, p.x);
    x_hi = std::max(x_hi, p.x);
    y_lo = std::min(y_lo, p.y);
    y_hi = std::max(y_hi, p.y);
  }
  const double wide = std::max(x_hi - x_lo, 1.0) * 1.1, tall = std::max(y_hi - y_lo, 1.0) * 1.1;
  Chart c;
  c.y_down = true;
  // Counts per pixel: the wider of the two needs decides; the height then follows the path,
  // between a flat strip and a tall square-ish panel.
  const double height_for_tall = 560;
  const double scale =
      std::max(wide / c.plot_width(), tall / (height_for_tall - Chart::kTop - Chart::kBottom));
  c.height = std::clamp(tall / scale + Chart::kTop + Chart::kBottom, 160.0, height_for_tall);
  const double half_w = c.plot_width() * scale / 2, half_h = c.plot_height() * scale / 2;
  const double cx = (x_lo + x_hi) / 2, cy = (y_lo + y_hi) / 2;
  c.x = {cx - half_w, cx + half_w, nice_range(0, 2 * half_w, 10).step};
  c.y = {cy - half_h, cy + half_h,
         nice_range(0, 2 * half_h, std::max(3, static_cast<int>(c.plot_height() / 80))).step};
  plots.html += "<h3>" + escape_html(t.path) + "</h3>\n";
  plots.html +=
      open_chart(c, "path", "x", "y", "data-points=\"" + std::to_string(shown_path.size()) + "\"");
  std::string d;
  bool first = true;
  for (const Point &p : shown_path) {
    // y grows downwards: a count of +dy moves down the picture.
    d += first ? 'M' : 'L';
    append_fixed(d, c.px(p.x), 2);
    d += ' ';
    append_fixed(d, c.py(p.y), 2);
    first = false;
  }
  svg::path(plots.html, "series", d);
  plots.html += close_chart() + "</div>\n";
  return plots;
}

}  // namespace qvn::report_html
