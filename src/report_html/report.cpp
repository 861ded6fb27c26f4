/*
 * Collects what a run reads from each mouse and turns it into a JSON document and an HTML page.
 * Report times go through add_reports into the rate tracker, whose closed figures are filed under
 * their mouse; device records go through add_record into the click figures, the stroke meter and
 * the lists the charts draw. finish flushes the tracker and makes later reports and records be
 * ignored, so it belongs before build_report. build_report fills the JSON first, because the HTML
 * tables look figures up in it by path, and the sections write their plot counts back into it
 * before it is dumped.
 */
#include "report_html/report.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <nlohmann/json.hpp>

#include "common/saturate.h"
#include "common/utf8.h"
#include "diagnostics/click_checks.h"
#include "diagnostics/figures_json.h"
#include "report_html/cells.h"
#include "report_html/chart.h"
#include "report_html/texts.h"
#include "report_timing/figures_format.h"
#include "report_timing/rate_check.h"
#include "report_timing/svg_plot.h"

namespace qvn::report_html {

using diagnostics::Axis;
using diagnostics::DeviceEvent;
using diagnostics::DeviceEventKind;
using diagnostics::kButtons;
using diagnostics::StrokeMeter;

namespace {

// Keeps `item` while `list` holds fewer than `cap`; otherwise counts it among those left out.
template <class T>
void keep_capped(std::vector<T> &list, T item, size_t cap, uint64_t &left_out) {
  if (list.size() < cap) {
    list.push_back(std::move(item));
  } else {
    // The earliest cap entries stay; later ones only raise this count, from which left_out_note
    // works out the full total.
    ++left_out;
  }
}

}  // namespace

RunRecorder::Mouse::Mouse(const ReportSettings &s)
    : diagnostics([&] {
        diagnostics::DeviceDiagnostics::Settings d;
        // Milliseconds to nanoseconds: a threshold of 8 ms becomes 8,000,000.
        d.chatter_threshold_ns = static_cast<int64_t>(s.threshold_ms * 1e6);
        return d;
      }()),
      // Without a distance the strokes are still cut and judged; their CPI is not shown.
      meter(s.distance_in.value_or(1.0)) {}

RunRecorder::RunRecorder(ReportSettings settings) : settings_(std::move(settings)) {}

// Finds a mouse by its name or makes one at first sight, so order_ lists the mice in the order
// they appeared. The map points at objects that order_ holds through unique_ptr; the vector may
// therefore grow without spoiling those pointers or a Mouse reference a caller is still using.
RunRecorder::Mouse &RunRecorder::mouse(const std::string &device) {
  auto it = by_name_.find(device);
  if (it != by_name_.end()) return *it->second;
  order_.push_back(std::make_unique<Mouse>(settings_));
  Mouse &m = *order_.back();
  m.name = device;
  by_name_[device] = &m;
  return m;
}

// Widens the mouse's first and last times to take in t_ns. The smallest and largest are kept, not
// the first and latest to arrive, because report times and device records come in by separate
// calls and need not be in order with each other. first_ns later becomes zero on the mouse's time
// axes.
void RunRecorder::seen(Mouse &m, int64_t t_ns) {
  t_ns = bounded_time_ns(t_ns);  // every time the page subtracts is one of these
  if (!m.first_ns || t_ns < *m.first_ns) m.first_ns = t_ns;
  if (!m.last_ns || t_ns > *m.last_ns) m.last_ns = t_ns;
}

// The tracker leaves the figures it closes in closed_; this files each under its mouse and empties
// the list. It follows each tracker call that is given closed_, so nothing waits there between
// calls. The name is used to find the mouse before f is moved away.
void RunRecorder::take_closed() {
  for (report_timing::DeviceFigures &f : closed_) {
    Mouse &m = mouse(f.device);
    keep_capped(m.seconds, std::move(f), kMaxTableRows, m.seconds_left_out);
  }
  closed_.clear();
}

// Makes the entry even if the mouse never sends anything, so that the page can list it and say it
// gave no input.
void RunRecorder::opened(const std::string &device) { mouse(device); }

void RunRecorder::add_reports(const std::string &device, std::span<const int64_t> t_ns) {
  if (finished_ || t_ns.empty()) return;
  Mouse &m = mouse(device);
  m.timed = true;
  // Only the two ends are looked at: a batch holds consecutive reports, so the times between them
  // cannot widen the span.
  seen(m, t_ns.front());
  seen(m, t_ns.back());
  tracker_.add_reports(device, t_ns, closed_);
  take_closed();
}

void RunRecorder::timing_gone(const std::string &device) {
  if (finished_) return;
  tracker_.device_gone(device, closed_);
  take_closed();
}

// Marks the mouse as read at device level, which is what opens the switch, wheel, stroke and
// motion sections of its page, and then feeds the record by kind to the figures and to the lists
// drawn from it.
void RunRecorder::add_record(const std::string &device, const DeviceEvent &e) {
  if (finished_) return;
  Mouse &m = mouse(device);
  m.device_level = true;
  const int64_t t = bounded_time_ns(static_cast<int64_t>(e.timestamp));
  seen(m, t);
  switch (e.kind) {
    case DeviceEventKind::Button: {
      const bool pressed = e.value != 0;
      m.diagnostics.button(e.button, pressed, t);
      // The meter does not announce strokes, so its state is noted before the button call and
      // compared after it: holding turning true means a stroke began at t, one more result means a
      // stroke ended at t. Reading either value after the call would hide the change.
      const bool holding = m.meter.holding();
      const size_t ended = m.meter.results().size();
      // Each Mouse has a meter of its own, so the device number given to it is 1 in every call,
      // whichever mouse this is.
      m.meter.button(1, e.button, pressed, t);
      if (!holding && m.meter.holding()) m.stroke_start_ns = t;
      if (m.meter.results().size() > ended) {
        const StrokeMeter::Result &r = m.meter.results().back();
        // A click that did not move the mouse is no stroke at all.
        if (r.stroke.sum_dx != 0 || r.stroke.sum_dy != 0) {
          m.strokes.push_back({m.stroke_start_ns.value_or(t), t, r});
        }
        // Cleared even when the click was left out as no stroke, so that a later stroke cannot
        // take over this start.
        m.stroke_start_ns.reset();
      }
      // Only a change of state becomes an edge, so a repeated press or release adds none. The
      // range test comes first because down has slots for buttons 1 to kButtons only, at index
      // button - 1.
      if (e.button >= 1 && e.button <= kButtons && m.down[e.button - 1] != pressed) {
        m.down[e.button - 1] = pressed;
        keep_capped(m.edges, {t, e.button, pressed}, kMaxTimelineEvents, m.edges_left_out);
      }
      break;
    }
    case DeviceEventKind::Wheel:
    case DeviceEventKind::SideWheel: {
      const Axis axis = e.kind == DeviceEventKind::Wheel ? Axis::Vertical : Axis::Horizontal;
      m.diagnostics.wheel(axis, e.value, t);
      // A wheel record of value 0 carries in dx the units turned short of a whole step. The latest
      // such value is kept and a whole step sets it back to 0, so wheel_html can tell a wheel that
      // barely turned from one that did not turn.
      m.wheel_parts[static_cast<size_t>(axis)] = e.value == 0 ? e.dx : 0;
      if (e.value == 0) break;
      keep_capped(m.steps, {t, axis, e.value}, kMaxTimelineEvents, m.steps_left_out);
      break;
    }
    case DeviceEventKind::Motion:
      m.meter.motion(1, e.dx, e.dy);
      ++m.motion_records;
      m.sum_dx += e.dx;
      m.sum_dy += e.dy;
      // The record count and the sums above go on past this cap; only the samples kept for the
      // motion plots stop.
      if (m.motion.size() < kMaxMotionSamples) m.motion.push_back({t, e.dx, e.dy});
      break;
  }
}

void RunRecorder::device_lost(const std::string &device) {
  if (finished_) return;
  Mouse &m = mouse(device);
  const size_t ended = m.meter.results().size();
  // If this ends a stroke that was under way, the results grow by one, as they do in add_record.
  // The loss brings no time of its own, so the stroke is filed as ending at the last time seen
  // from this mouse.
  m.meter.device_lost(1);
  if (m.meter.results().size() > ended) {
    const StrokeMeter::Result &r = m.meter.results().back();
    m.strokes.push_back(
        {m.stroke_start_ns.value_or(m.last_ns.value_or(0)), m.last_ns.value_or(0), r});
    m.stroke_start_ns.reset();
  }
  // The held states are forgotten without adding edges. Otherwise a button that was down at the
  // loss would still count as down, and its first press after the mouse came back would not
  // register as a change.
  m.down.fill(false);
}

// The time from the earliest sighting of any mouse to the latest of any, in seconds. One mouse
// seen from 2 s to 5 s and another from 4 s to 9 s give 7, not the sum of their spans. With
// nothing timed it is 0.
double RunRecorder::span_seconds() const {
  std::optional<int64_t> first, last;
  for (const auto &m : order_) {
    if (m->first_ns && (!first || *m->first_ns < *first)) first = m->first_ns;
    if (m->last_ns && (!last || *m->last_ns > *last)) last = m->last_ns;
  }
  return first && last ? static_cast<double>(*last - *first) / 1e9 : 0.0;
}

// Works once; a second call returns at the top and changes nothing. A given recorded_seconds
// replaces the length in the settings, which is the one build_report writes. The flush hands over
// figures the tracker still holds open, which would otherwise be absent from the per-second
// tables.
void RunRecorder::finish(std::optional<double> recorded_seconds) {
  if (finished_) return;
  if (recorded_seconds) settings_.seconds = *recorded_seconds;
  tracker_.flush(closed_);
  take_closed();
  finished_ = true;
}

namespace {

// Fixed words for the JSON, the same in whatever language the page is written; verdict_text gives
// the translated wording for the table.
const char *verdict_key(StrokeMeter::Verdict v) {
  switch (v) {
    case StrokeMeter::Verdict::Measured: return "measured";
    case StrokeMeter::Verdict::TooShort: return "too_short";
    case StrokeMeter::Verdict::DeviceChanged: return "device_changed";
  }
  return "";
}

const char *verdict_text(StrokeMeter::Verdict v, const Texts &t) {
  switch (v) {
    case StrokeMeter::Verdict::Measured: return t.verdict_measured;
    case StrokeMeter::Verdict::TooShort: return t.verdict_too_short;
    case StrokeMeter::Verdict::DeviceChanged: return t.verdict_device_changed;
  }
  return "";
}

double seconds_between(int64_t from, int64_t to) { return static_cast<double>(to - from) / 1e9; }

// "Showing N of M." when a list was cut short.
std::string left_out_note(const Texts &t, size_t shown, uint64_t left_out) {
  // A complete list gets no note. With 1000 entries shown and 250 left out, the total is given as
  // 1250.
  if (left_out == 0) return "";
  return note(fill(t.shortened, {{"shown", std::to_string(shown)},
                                 {"total", std::to_string(shown + left_out)}}));
}

// The nominal rate as a figure, "(non-standard)" after a rate of no standard, or the words
// for too few intervals to name one.
std::string nominal_cell(const Json &root, const std::string &p, const Texts &t) {
  // p ends in a slash so that a key can be put right after it, but a JSON pointer to the object
  // itself must not have one: /mice/0/timing/ is cut to /mice/0/timing. p must therefore never be
  // passed without its slash.
  const Json &figures = root.at(Json::json_pointer(p.substr(0, p.size() - 1)));
  // An absent nominal_hz is read as 0 and so also counts as too few intervals.
  if (figures.value("nominal_hz", 0) == 0) return escape_html(t.too_few);
  std::string out = fig(root, p + "nominal_hz", 0);
  if (!figures.value("nominal_standard", false)) out += " (" + escape_html(t.non_standard) + ")";
  return out;
}

// A share judged against the nominal rate: a dash while there is none to judge by.
std::string judged(const Json &root, const std::string &p, const char *key, const Texts &) {
  const Json &figures = root.at(Json::json_pointer(p.substr(0, p.size() - 1)));
  if (figures.value("nominal_hz", 0) == 0) return td("—");
  return td(fig(root, p + key, 2));
}

// f is a copy, so cleaning its name leaves the caller's figures with the raw one, by which they
// are matched to their mouse. append_figures_json writes text, and parsing that back gives a node
// that the page's cells can reach by path.
Json timing_json(report_timing::DeviceFigures f) {
  // The name is outside text: no invalid UTF-8 may reach the JSON.
  f.device = utf8_lossy(f.device);
  std::string text;
  report_timing::append_figures_json(text, f);
  return Json::parse(text);
}

// What a section needs to draw one mouse. It holds references only, so everything named must
// outlive it, and plots is itself a node inside root: a section may fill it, but adding a mouse to
// root while a view exists could move that node. origin is the mouse's first time, zero on its
// axes, and span_s reaches from there to its last.
struct MouseView {
  const RunRecorder::Mouse &m;
  const Json &root;
  Json &plots;
  std::string base;  // "/mice/N"
  int64_t origin;
  double span_s;
  const Texts &t;
};

std::string timing_html(MouseView &v, const RunRecorder &run) {
  const Texts &t = v.t;
  std::string out = "<h3>" + escape_html(t.timing) + "</h3>\n";
  const Json &timing = v.root.at(Json::json_pointer(v.base + "/timing"));
  if (timing.is_null()) {
    // The counts are written as 0 even without timing, so both keys are in the JSON either way.
    v.plots["intervals"] = 0;
    v.plots["seconds"] = 0;
    return out + note(t.no_timing);
  }
  const std::string p = v.base + "/timing/";
  out += "<table class=\"figures\"><tr>" + th(t.reports) + th(t.nominal_rate) + th(t.rate) +
         th(t.intervals) + th(t.idle_gaps) + th(t.mean) + th(t.stddev) + th("p1 (µs)") +
         th("p50 (µs)") + th("p99 (µs)") + th(t.late) + th(t.skipped) + th(t.early) +
         th(t.duration) + "</tr>\n<tr>";
  // These fourteen cells follow the fourteen headings above in the same order, so a new column has
  // to go into both. The three shares pass through judged, which puts a dash where no nominal rate
  // was found.
  out += td(fig(v.root, p + "reports", 0)) + td(nominal_cell(v.root, p, t)) +
         td(fig(v.root, p + "rate_hz", 1)) + td(fig(v.root, p + "intervals", 0)) +
         td(fig(v.root, p + "idle_gaps", 0)) + td(fig(v.root, p + "mean_us", 1)) +
         td(fig(v.root, p + "stddev_us", 1)) + td(fig(v.root, p + "p1_us", 1)) +
         td(fig(v.root, p + "p50_us", 1)) + td(fig(v.root, p + "p99_us", 1)) +
         judged(v.root, p, "late_pct", t) + judged(v.root, p, "skipped_polls_pct", t) +
         judged(v.root, p, "early_pct", t) + td(fig(v.root, p + "seconds", 3));
  out += "</tr></table>\n";
  out += note(t.off_grid_note);

  // The interval plot and histogram: the same picture as `rate --plot`, in the page's words.
  const auto totals = run.tracker().totals();
  // totals and points are paired by index below, so the two lists must hold the same devices in
  // the same order. The second part of a point entry is a pointer and may be null.
  const auto points = run.tracker().points();
  for (size_t i = 0; i < totals.size(); ++i) {
    // The raw names are compared here; the name in the JSON has been through utf8_lossy and could
    // differ for a device with broken bytes in its name.
    if (totals[i].device != v.m.name) continue;
    report_timing::SvgPlotOptions options;
    options.embedded = true;
    options.texts = t.plot;
    report_timing::PlotSeries series{totals[i], points[i].second,
                                     run.tracker().total_stats(totals[i].device)};
    series.total.device = utf8_lossy(series.total.device);  // the picture's title
    // The number of points left after thinning to kMaxPlotPoints, not the number of intervals
    // measured.
    v.plots["intervals"] =
        points[i].second != nullptr
            ? report_timing::thin_points(*points[i].second, report_timing::kMaxPlotPoints).size()
            : 0;
    out += report_timing::render_svg_plot({series}, options);
  }

  // Reports per whole second of the mouse's own time.
  out += "<h3>" + escape_html(t.per_second) + "</h3>\n";
  const Json &secs = v.root.at(Json::json_pointer(v.base + "/per_second"));
  double most = 0, last = 0;
  for (const Json &s : secs) {
    most = std::max(most, s.at("reports").get<double>());
    last = std::max(last, s.at("second").get<double>());
  }
  Chart c;
  c.height = 200;
  // The bar of second n covers n to n + 1, so the axis has to reach one past the last: seconds 0
  // to 9 need an axis up to 10.
  c.x = nice_range(0, last + 1, 10);
  c.y = nice_range(0, most, 4);
  out += open_chart(c, "seconds", t.second, t.reports_per_second,
                    "data-points=\"" + std::to_string(secs.size()) + "\"");
  // One second's width less one unit of gap, but at least 1, so that the bars do not vanish when a
  // long run leaves less than that for a second.
  const double w = std::max(1.0, c.px(1) - c.px(0) - 1);
  for (const Json &s : secs) {
    const double second = s.at("second").get<double>();
    const double reports = s.at("reports").get<double>();
    out += "<rect class=\"bar\" x=\"" + num(c.px(second) + 0.5) + "\" y=\"" + num(c.py(reports)) +
           "\" width=\"" + num(w) + "\" height=\"" + num(c.py(0) - c.py(reports)) + "\"/>\n";
  }
  out += close_chart();
  v.plots["seconds"] = secs.size();
  // Each second names only the mouse's own rate, or none when it holds too few intervals.
  out += "<table class=\"seconds\"><tr>" + th(t.second) + th(t.reports) + th(t.intervals) +
         th(t.nominal_rate) + th(t.late) + th(t.skipped) + "</tr>\n";
  // i is the row's place in the list, not its second; that number is read from the entry, so the
  // rows need not be of consecutive seconds.
  for (size_t i = 0; i < secs.size(); ++i) {
    const std::string q = v.base + "/per_second/" + std::to_string(i) + "/";
    out += "<tr>" + td(fig(v.root, q + "second", 0)) + td(fig(v.root, q + "reports", 0)) +
           td(fig(v.root, q + "intervals", 0)) + td(nominal_cell(v.root, q, t)) +
           judged(v.root, q, "late_pct", t) + judged(v.root, q, "skipped_polls_pct", t) + "</tr>\n";
  }
  out += "</table>\n";
  out += left_out_note(t, secs.size(), v.m.seconds_left_out);
  return out;
}

std::string buttons_html(MouseView &v) {
  const Texts &t = v.t;
  std::string out = "<h3>" + escape_html(t.buttons) + "</h3>\n";
  const Json &buttons = v.root.at(Json::json_pointer(v.base + "/clicks/buttons"));
  std::vector<uint32_t> active;
  for (uint32_t b = 1; b <= kButtons; ++b) {
    const Json &f = buttons.at(diagnostics::button_name(b));
    // One release is enough: a button already down when the run began, and then only let go, still
    // gets a row.
    if (f.at("presses").get<uint64_t>() > 0 || f.at("releases").get<uint64_t>() > 0) {
      active.push_back(b);
    }
  }
  out += note(fill(t.chatter_note, {{"ms", num(v.root.at("threshold_ms").get<double>(), 3)}}));
  // Set up before the early return, so the JSON has a buttons object, if an empty one, for a mouse
  // whose buttons were never used.
  Json &marks = v.plots["buttons"] = Json::object();
  if (active.empty()) return out + note(t.no_buttons);
  out += "<table class=\"buttons\"><tr>" + th(t.buttons, true) + th(t.presses) + th(t.releases) +
         th(t.bounces) + th(t.shortest_bounce) + th(t.shortest_press_gap) + "</tr>\n";
  for (uint32_t b : active) {
    const std::string q = v.base + "/clicks/buttons/" + diagnostics::button_name(b) + "/";
    out += "<tr>" + td(escape_html(t.button_names[b - 1]), true) +
           td(fig(v.root, q + "presses", 0)) + td(fig(v.root, q + "releases", 0)) +
           td(fig(v.root, q + "bounce_count", 0)) + td(fig(v.root, q + "shortest_bounce_ms", 3)) +
           td(fig(v.root, q + "shortest_press_gap_ms", 3)) + "</tr>\n";
  }
  out += "</table>\n";
  out += left_out_note(t, v.m.edges.size(), v.m.edges_left_out);

  // One row per button: held spans, and a red mark at every bounce.
  constexpr double kRow = 34;
  Chart c;
  c.height = Chart::kTop + kRow * static_cast<double>(active.size()) + Chart::kBottom;
  // A mouse with a single event has a span of 0. It gets an axis of one millisecond here, where
  // nice_range on its own would stretch it to a whole second.
  c.x = nice_range(0, std::max(v.span_s, 0.001), 10);
  out += open_timeline(c, "buttons", t.time_axis, "");
  for (size_t row = 0; row < active.size(); ++row) {
    const uint32_t b = active[row];
    const double top = Chart::kTop + kRow * static_cast<double>(row);
    std::string spans;
    size_t held = 0;
    std::optional<int64_t> from;
    // Adds the rectangle of one held span and counts it. The width is at least 1 unit, so a click
    // of a few milliseconds can still be seen on an axis of minutes.
    const auto span = [&](int64_t a, int64_t z) {
      const double x0 = c.px(seconds_between(v.origin, a));
      const double x1 = c.px(seconds_between(v.origin, z));
      spans += "<rect class=\"span\" x=\"" + num(x0) + "\" y=\"" + num(top + 8) + "\" width=\"" +
               num(std::max(1.0, x1 - x0)) + "\" height=\"" + num(kRow - 16) + "\"/>\n";
      ++held;
    };
    for (const RunRecorder::Edge &e : v.m.edges) {
      if (e.button != b) continue;
      if (e.pressed) {
        // A release with no press before it has no known start and draws nothing.
        from = e.t_ns;
      } else if (from) {
        span(*from, e.t_ns);
        from.reset();
      }
    }
    // A press whose release is not in the list is drawn as held up to the mouse's last time.
    if (from) span(*from, v.m.last_ns.value_or(*from));
    const auto &bounces = v.m.diagnostics.button_figures(b).bounces;
    // The opening tag states how many spans follow, which is why they were gathered in a string
    // first. The same two counts go into marks below, so the drawing and the JSON can be compared.
    out += "<g data-button=\"" + std::string(diagnostics::button_name(b)) + "\" data-held=\"" +
           std::to_string(held) + "\" data-bounces=\"" + std::to_string(bounces.size()) + "\">\n";
    out += "<text class=\"row-label\" x=\"" + num(Chart::kLeft - 6) + "\" y=\"" +
           num(top + kRow / 2 + 4) + "\" text-anchor=\"end\">" +
           escape_html(t.button_names[b - 1]) + "</text>\n";
    out += spans;
    for (const diagnostics::Bounce &bounce : bounces) {
      const double x = c.px(seconds_between(v.origin, bounce.press_ns));
      // With a radius of 4 around top + 5 the circle reaches down to top + 9, just over the edge
      // of the held span, which starts at top + 8. The circles are written after the spans because
      // SVG paints later elements on top.
      out += "<circle class=\"bounce\" cx=\"" + num(x) + "\" cy=\"" + num(top + 5) +
             "\" r=\"4\"><title>" + escape_html(t.bounce) + " " + num(bounce.gap_ns() / 1e6, 3) +
             " ms</title></circle>\n";
    }
    out += "</g>\n";
    marks[diagnostics::button_name(b)] = {{"held", held}, {"bounces", bounces.size()}};
  }
  out += close_chart();
  out += "<p class=\"legend\"><span class=\"key span\"></span>" + escape_html(t.held) +
         " <span class=\"key bounce\"></span>" + escape_html(t.bounce) + "</p>\n";
  return out;
}

std::string wheel_html(MouseView &v) {
  const Texts &t = v.t;
  std::string out = "<h3>" + escape_html(t.wheel) + "</h3>\n";
  Json &marks = v.plots["wheel"] = Json::object();
  std::vector<Axis> active;
  std::string parts;
  for (Axis a : {Axis::Vertical, Axis::Horizontal}) {
    const auto &f = v.m.diagnostics.axis_figures(a);
    const int64_t part = v.m.wheel_parts[static_cast<size_t>(a)];
    // Whole steps take precedence: an axis is reported by its partial units only if it never made
    // a whole step.
    if (f.positive_steps + f.negative_steps > 0) {
      active.push_back(a);
    } else if (part != 0) {
      // Read, but turned less than a notch: the units it moved, not a missing node.
      parts += note(std::string(t.axis_names[static_cast<size_t>(a)]) + ": " +
                    fill(t.partial_steps, {{"units", std::to_string(part)}, {"per_step", "120"}}));
    }
  }
  out += parts;
  // When the wheel only turned part of a step, the notes about that stand alone; the no-wheel note
  // is for a mouse on which neither axis gave anything.
  if (active.empty()) return parts.empty() ? out + note(t.no_wheel) : out;
  out += note(t.reversal_note);
  out += "<table class=\"wheel\"><tr>" + th(t.wheel, true) + th(t.step_up) + th(t.step_down) +
         th(t.reversals) + "</tr>\n";
  for (Axis a : active) {
    const auto &n = diagnostics::axis_names(a);
    const std::string q = v.base + "/clicks/" + n.axis + "/";
    const auto i = static_cast<size_t>(a);
    out += "<tr>" + td(escape_html(t.axis_names[i]), true) +
           td(escape_html(t.positive[i]) + " " + fig(v.root, q + n.positive, 0)) +
           td(escape_html(t.negative[i]) + " " + fig(v.root, q + n.negative, 0)) +
           td(fig(v.root, q + "reversal_count", 0)) + "</tr>\n";
  }
  out += "</table>\n";
  out += left_out_note(t, v.m.steps.size(), v.m.steps_left_out);
  // One row per axis: a stroke up for each record of steps up (right), down for each of steps
  // down (left), with its count in its title, and a red mark at every reversal.
  constexpr double kRow = 50;
  Chart c;
  c.height = Chart::kTop + kRow * static_cast<double>(active.size()) + Chart::kBottom;
  c.x = nice_range(0, std::max(v.span_s, 0.001), 10);
  out += open_timeline(c, "wheel", t.time_axis, "");
  for (size_t row = 0; row < active.size(); ++row) {
    const Axis a = active[row];
    // The middle line of the row. Half a row is 25 units and a mark reaches at most 20 + 4 = 24
    // from this line, so the marks of two rows cannot touch; taller marks need a larger kRow.
    const double mid = Chart::kTop + kRow * (static_cast<double>(row) + 0.5);
    std::string body;
    uint64_t steps = 0;
    for (const RunRecorder::Step &s : v.m.steps) {
      if (s.axis != a) continue;
      const double x = c.px(seconds_between(v.origin, s.t_ns));
      const bool up = s.steps > 0;
      // The magnitude as unsigned: -INT64_MIN has no int64_t.
      const uint64_t n = up ? static_cast<uint64_t>(s.steps) : 0 - static_cast<uint64_t>(s.steps);
      body += "<line class=\"mark" + std::string(up ? "" : " down") + "\" x1=\"" + num(x) +
              "\" x2=\"" + num(x) + "\" y1=\"" + num(mid) + "\" y2=\"" +
              num(up ? mid - 16 : mid + 16) + "\"><title>" +
              escape_html(up ? t.step_up : t.step_down) + " ×" + std::to_string(n) +
              "</title></line>\n";
      // Two magnitudes of 2^63, the size of INT64_MIN, would already wrap a plain 64-bit sum round
      // to 0.
      steps = saturating_add(steps, n);
    }
    const auto &reversals = v.m.diagnostics.axis_figures(a).reversals;
    for (const diagnostics::Reversal &r : reversals) {
      // A turn to the positive direction is marked above the line, one to the negative below. At
      // 20 units out with a radius of 4 the circle just touches the tip of a step's stroke, which
      // is 16 long.
      body += "<circle class=\"reversal\" cx=\"" + num(c.px(seconds_between(v.origin, r.time_ns))) +
              "\" cy=\"" + num(r.direction > 0 ? mid - 20 : mid + 20) + "\" r=\"4\"><title>" +
              escape_html(t.reversal) + "</title></circle>\n";
    }
    const auto &n = diagnostics::axis_names(a);
    out += "<g data-axis=\"" + std::string(n.axis) + "\" data-steps=\"" + std::to_string(steps) +
           "\" data-reversals=\"" + std::to_string(reversals.size()) + "\">\n";
    out += "<line class=\"grid\" x1=\"" + num(Chart::kLeft) + "\" x2=\"" +
           num(Chart::kLeft + c.plot_width()) + "\" y1=\"" + num(mid) + "\" y2=\"" + num(mid) +
           "\"/>\n";
    out += "<text class=\"row-label\" x=\"" + num(Chart::kLeft - 6) + "\" y=\"" + num(mid + 4) +
           "\" text-anchor=\"end\">" + escape_html(t.axis_names[static_cast<size_t>(a)]) +
           "</text>\n";
    out += body + "</g>\n";
    marks[n.axis] = {{"steps", steps}, {"reversals", reversals.size()}};
  }
  out += close_chart();
  out += "<p class=\"legend\"><span class=\"key mark\"></span>" + escape_html(t.step_up) +
         " <span class=\"key reversal\"></span>" + escape_html(t.reversal) + "</p>\n";
  return out;
}

std::string strokes_html(MouseView &v, const ReportSettings &settings) {
  const Texts &t = v.t;
  std::string out = "<h3>" + escape_html(t.strokes) + "</h3>\n";
  const Json &strokes = v.root.at(Json::json_pointer(v.base + "/strokes"));
  if (strokes.empty()) return out + note(t.no_strokes);
  const bool cpi = settings.distance_in.has_value();
  out += note(cpi ? fill(t.strokes_note_distance, {{"distance", settings.distance_text}})
                  : std::string(t.strokes_note));
  out += "<table class=\"strokes\"><tr>" + th(t.stroke) + th("dx") + th("dy") + th(t.counts) +
         th(t.angle) + (cpi ? th(t.cpi) : "") + th(t.verdict, true) + "</tr>\n";
  for (size_t i = 0; i < strokes.size(); ++i) {
    const std::string q = v.base + "/strokes/" + std::to_string(i) + "/";
    // The JSON rows are the first entries of m.strokes in the same order, so i means the same
    // stroke in both. If build_report ever skipped a stroke in the middle, the verdicts here would
    // land on the wrong rows.
    const auto verdict = v.m.strokes[i].result.verdict;
    out += "<tr>" + td(std::to_string(i + 1)) + td(fig(v.root, q + "dx", 0)) +
           td(fig(v.root, q + "dy", 0)) + td(fig(v.root, q + "counts", 0)) +
           td(fig(v.root, q + "angle_deg", 1)) + (cpi ? td(fig(v.root, q + "cpi", 1)) : "") +
           td(escape_html(verdict_text(verdict, t)), true) + "</tr>\n";
  }
  out += "</table>\n";
  // m.strokes itself has no cap, so the rows left out are simply the difference: 1200 strokes with
  // 1000 rows leave 200.
  out += left_out_note(t, strokes.size(), v.m.strokes.size() - strokes.size());
  // The cpi object exists only when a distance was given, and at() throws on a missing path, so
  // the cpi test has to come first. A null mean is what build_report writes when no stroke counted
  // towards one.
  if (cpi && !v.root.at(Json::json_pointer(v.base + "/cpi/mean_cpi")).is_null()) {
    out += "<p>" + escape_html(t.mean_cpi) + ": " + fig(v.root, v.base + "/cpi/mean_cpi", 1) +
           " ± " + fig(v.root, v.base + "/cpi/spread_cpi", 1) + "</p>\n";
  }
  return out;
}

std::string utc_note(const Texts &t, const std::string &written, const ReportSettings &s,
                     size_t mice) {
  return fill(mice == 1 ? t.generated_one : t.generated,
              {{"seconds", num(s.seconds, 3)}, {"time", written}, {"mice", std::to_string(mice)}});
}

// The CPI line from the strokes measured over the given distance; without one, strokes are
// counts and angles only.
diagnostics::CheckLine cpi_check(const RunRecorder::Mouse &m,
                                 const std::vector<StrokeMeter::Result> &results,
                                 const ReportSettings &settings) {
  if (!settings.distance_in) {
    return {"CPI", "CPI", diagnostics::CheckOutcome::NotRun,
            "no distance was given (--distance), so strokes were not read as CPI",
            "没有给出距离（--distance），划动未换算为 CPI"};
  }
  return diagnostics::cpi_check_line(diagnostics::summarise(results, std::nullopt),
                                     m.meter.holding());
}

// The verdict lines of one mouse: its rate, switches, wheel and CPI.
diagnostics::CheckGroup mouse_checks(const RunRecorder::Mouse &m,
                                     const report_timing::DeviceFigures *timing,
                                     const std::vector<StrokeMeter::Result> &results,
                                     const ReportSettings &settings) {
  diagnostics::CheckGroup group{m.name, {}};
  // A mouse without timing is judged on an empty summary, so its rate line is still there.
  report_timing::IntervalSummary none;
  group.lines.push_back(report_timing::rate_check(timing ? timing->summary : none));
  // Either branch adds three lines in the same order, switches, wheel and CPI, so a group has four
  // whatever was read. Without device records the figures are zero because nothing was looked at,
  // and running the checks on them would judge the mouse by that; the lines say it was not read
  // instead.
  if (m.device_level) {
    group.lines.push_back(diagnostics::switches_check(m.diagnostics, settings.threshold_ms));
    group.lines.push_back(diagnostics::wheel_check(m.diagnostics, m.wheel_parts));
    group.lines.push_back(cpi_check(m, results, settings));
  } else {
    group.lines.push_back(diagnostics::not_read_check("switches", "按键开关"));
    group.lines.push_back(diagnostics::not_read_check("wheel", "滚轮"));
    group.lines.push_back(diagnostics::not_read_check("CPI", "CPI"));
  }
  return group;
}

}  // namespace

// Goes over the mice twice, first for the JSON and then for the HTML. An index i means the same
// mouse in run.order(), in root's mice and in a /mice/i path, so no mouse may be skipped in either
// pass. Strings from the run are cleaned on the way into the JSON, while matching against the
// tracker uses the raw names.
Report build_report(const RunRecorder &run, Language language, const std::string &written) {
  const Texts &t = texts(language);
  const ReportSettings &settings = run.settings();
  Json root;
  root["command"] = "report";
  root["language"] = language_code(language);
  root["seconds"] = settings.seconds;
  root["threshold_ms"] = settings.threshold_ms;
  root["distance_in"] = settings.distance_in ? Json(*settings.distance_in) : Json(nullptr);
  root["mice"] = Json::array();

  const auto totals = run.tracker().totals();
  std::vector<diagnostics::CheckGroup> checks;
  for (const auto &mp : run.order()) {
    const RunRecorder::Mouse &m = *mp;
    // Each mouse's times are counted from its own first one, so 3 s on the charts of two mice need
    // not be the same moment.
    const int64_t origin = m.first_ns.value_or(0);
    Json j;
    j["device"] = utf8_lossy(m.name);
    j["device_level"] = m.device_level;
    j["timing"] = nullptr;
    const report_timing::DeviceFigures *timing = nullptr;
    for (const auto &f : totals) {
      if (f.device == m.name) {
        j["timing"] = timing_json(f);
        // Points into totals, which is local to this function and not changed after this, so the
        // pointer still holds when mouse_checks reads it. It stays null for a mouse the tracker
        // never timed.
        timing = &f;
      }
    }
    j["per_second"] = Json::array();
    for (const auto &f : m.seconds) j["per_second"].push_back(timing_json(f));
    j["clicks"] = m.device_level ? diagnostics::clicks_json(utf8_lossy(m.name), m.diagnostics,
                                                            settings.threshold_ms, origin)
                                 : Json(nullptr);
    j["strokes"] = Json::array();
    std::vector<StrokeMeter::Result> results;
    for (const auto &s : m.strokes) {
      results.push_back(s.result);
      if (j["strokes"].size() == kMaxTableRows) continue;  // the mean still counts them all
      const bool measured = s.result.verdict == StrokeMeter::Verdict::Measured;
      Json k;
      k["start_s"] = seconds_between(origin, s.start_ns);
      k["end_s"] = seconds_between(origin, s.end_ns);
      k["verdict"] = verdict_key(s.result.verdict);
      k["dx"] = s.result.stroke.sum_dx;
      k["dy"] = s.result.stroke.sum_dy;
      k["counts"] = s.result.stroke.counts();
      k["angle_deg"] = s.result.stroke.angle_degrees();
      // With no distance the meter worked with 1.0, so its cpi says nothing about the mouse and
      // null is written, as it is for a stroke that was not measured.
      k["cpi"] = measured && settings.distance_in ? Json(s.result.cpi) : Json(nullptr);
      j["strokes"].push_back(k);
    }
    if (settings.distance_in) {
      const diagnostics::CpiSummary s = diagnostics::summarise(results, std::nullopt);
      j["cpi"] = {{"strokes", s.strokes},
                  {"mean_cpi", s.strokes ? Json(s.mean) : Json(nullptr)},
                  {"spread_cpi", s.strokes ? Json(s.spread) : Json(nullptr)}};
    }
    j["motion"] = {{"reports", m.motion_records}, {"sum_dx", m.sum_dx}, {"sum_dy", m.sum_dy}};
    j["plots"] = Json::object();
    // Index 0 is the vertical axis and 1 the horizontal, as add_record files them by the value of
    // Axis; these two keys depend on that numbering.
    j["wheel_parts"] = {{"wheel", m.wheel_parts[0]}, {"hwheel", m.wheel_parts[1]}};
    checks.push_back(mouse_checks(m, timing, results, settings));
    j["checks"] = Json::array();
    // The group just made for this mouse. Its reasons go into the JSON in both languages,
    // whichever one the page is in.
    for (const diagnostics::CheckLine &c : checks.back().lines) {
      j["checks"].push_back({{"check", c.check_en},
                             {"outcome", diagnostics::outcome_name(c.outcome)},
                             {"reason", c.reason_en},
                             {"check_zh", c.check_zh},
                             {"reason_zh", c.reason_zh}});
    }
    root["mice"].push_back(std::move(j));
  }

  Page page;
  page.language = language;
  page.title = t.title;
  page.checks = checks;
  // page.checks is a copy, and only its names are cleaned for the page. The report handed back at
  // the end gets the original groups, with the names as the devices gave them.
  for (diagnostics::CheckGroup &g : page.checks) g.mouse = utf8_lossy(g.mouse);
  page.notes.push_back(utc_note(t, written, settings, run.order().size()));
  page.notes.emplace_back(t.language_note);
  // The legend keys repeat the colours that kChartCss gives the span, bounce, reversal and mark
  // classes; a colour changed there has to be changed here as well.
  page.css = kChartCss + report_timing::svg_plot_css(".timing-plot") +
             ".legend{color:#555;font-size:13px}.key{display:inline-block;width:12px;"
             "height:12px;margin:0 4px 0 12px;vertical-align:-1px}.key.span{background:#7fa7e0}"
             ".key.bounce,.key.reversal{background:#d62f2f;border-radius:6px}"
             ".key.mark{background:#1f5fbf;width:2px}";
  if (run.order().empty()) page.alerts.emplace_back(t.no_mouse);

  // The overview: one line per mouse.
  if (!run.order().empty()) {
    std::string body = "<table class=\"overview\"><tr>" + th(t.mouse, true) + th(t.reports) +
                       th(t.nominal_rate) + th(t.bounces) + th(t.reversals) + "</tr>\n";
    for (size_t i = 0; i < run.order().size(); ++i) {
      const RunRecorder::Mouse &m = *run.order()[i];
      const Json &j = root["mice"][i];
      const std::string base = "/mice/" + std::to_string(i);
      uint64_t bounces = 0, reversals = 0;
      for (uint32_t b = 1; b <= kButtons; ++b) {
        bounces += m.diagnostics.button_figures(b).bounce_count;
      }
      for (Axis a : {Axis::Vertical, Axis::Horizontal}) {
        reversals += m.diagnostics.axis_figures(a).reversal_count;
      }
      // The link must match the section id made in the loop below. Both count from 1 while the
      // JSON paths count from 0, so the first mouse is #mouse-1 and /mice/0.
      body += "<tr>" +
              td("<a href=\"#mouse-" + std::to_string(i + 1) + "\">" + escape_html(m.name) + "</a>",
                 true);
      if (j["timing"].is_null()) {
        body += td("—") + td("—");
      } else {
        body += td(fig(root, base + "/timing/reports", 0)) +
                td(nominal_cell(root, base + "/timing/", t));
      }
      // A dash where the device records were not read: a 0 would say that the switches and wheel
      // were watched and showed nothing.
      body += td(m.device_level ? std::to_string(bounces) : "—") +
              td(m.device_level ? std::to_string(reversals) : "—") + "</tr>\n";
    }
    body += "</table>\n";
    page.sections.push_back({"overview", t.overview, body});
  }

  for (size_t i = 0; i < run.order().size(); ++i) {
    const RunRecorder::Mouse &m = *run.order()[i];
    Json &plots = root["mice"][i]["plots"];
    const int64_t origin = m.first_ns.value_or(0);
    MouseView v{m,      root,
                plots,  "/mice/" + std::to_string(i),
                origin, seconds_between(origin, m.last_ns.value_or(origin)),
                t};
    std::string body = "<p class=\"device\">" + escape_html(m.name) + "</p>\n";
    // timed is set by report times and device_level by device records, so a mouse that was only
    // opened has neither and gets a single note in place of its sections.
    if (!m.timed && !m.device_level) {
      body += note(t.no_input);
    } else {
      body += timing_html(v, run);
      if (m.device_level) {
        body += buttons_html(v);
        body += wheel_html(v);
        body += strokes_html(v, settings);
        body += "<h3>" + escape_html(t.motion) + "</h3>\n";
        const MotionPlots motion = render_motion_plots(m.motion, origin, language);
        body += motion.html;
        plots["motion"] = {{"x", motion.time_points},
                           {"y", motion.time_points},
                           {"speed", motion.speed_points},
                           {"path", motion.path_points}};
      } else {
        body += note(t.not_device_level);
      }
    }
    page.sections.push_back({"mouse-" + std::to_string(i + 1),
                             std::string(t.mouse) + " " + std::to_string(i + 1), body});
  }

  Report report;
  // Dumped only now, because the sections above have just written their plot counts into root. The
  // replace handler puts U+FFFD for any invalid UTF-8 left in a string, where the library's
  // default would throw and lose the whole report.
  report.json = root.dump(-1, ' ', false, Json::error_handler_t::replace);
  page.json = report.json;
  report.html = write_page(page);
  report.checks = std::move(checks);
  return report;
}

}  // namespace qvn::report_html
