/*
 * Collects what mice send during a run and turns it into an HTML page, a JSON line and verdict
 * lines. Report times go to one tracker shared by the mice; device records go to the diagnostics
 * and stroke meter owned by their mouse, beside capped lists kept for drawing. finish takes over
 * the seconds the tracker still holds and shuts the input. build_report then writes the JSON,
 * parses it back, fills the tables mainly from the parsed figures so that both agree, and writes
 * the JSON again with the drawn point counts. Position in order() ties a mouse to its JSON entry
 * and its section.
 */
#include "pages/report.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "common/json_writer.h"
#include "common/saturate.h"
#include "common/utf8.h"
#include "diagnostics/click_checks.h"
#include "diagnostics/figures_json.h"
#include "pages/cells.h"
#include "pages/chart.h"
#include "pages/texts.h"
#include "timing/figures_format.h"
#include "timing/rate_check.h"
#include "timing/svg_plot.h"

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
  // The entries kept are the first ones to arrive, and list.size() + left_out stays the true
  // total, which left_out_note relies on for its "N of M".
  if (list.size() < cap) {
    list.push_back(std::move(item));
  } else {
    ++left_out;
  }
}

}  // namespace

RunRecorder::Mouse::Mouse(const ReportSettings &s)
    : diagnostics([&] {
        diagnostics::DeviceDiagnostics::Settings d;
        // Milliseconds to whole nanoseconds, with any fraction cut off: 2.5 ms becomes 2,500,000
        // ns.
        d.chatter_threshold_ns = static_cast<int64_t>(s.threshold_ms * 1e6);
        return d;
      }()),
      // Without a distance the strokes are still cut and judged; their CPI is not shown.
      meter(s.distance_in.value_or(1.0)) {}

RunRecorder::RunRecorder(ReportSettings settings) : settings_(std::move(settings)) {}

// Finds the mouse by its raw name or appends a new one. order_ owns the mice through pointers, so
// the addresses held in by_name_ and the references returned here stay valid when the vector
// grows. The position in order_ is also the N of "/mice/N" in the JSON, so entries must not be
// reordered or removed.
RunRecorder::Mouse &RunRecorder::mouse(const std::string &device) {
  auto it = by_name_.find(device);
  if (it != by_name_.end()) return *it->second;
  order_.push_back(std::make_unique<Mouse>(settings_));
  Mouse &m = *order_.back();
  m.name = device;
  by_name_[device] = &m;
  return m;
}

// Widens the mouse's time range to take in t_ns. Times may come in any order, since both ends are
// compared: 5, 3, 9 leaves first 3 and last 9.
void RunRecorder::seen(Mouse &m, int64_t t_ns) {
  t_ns = bounded_time_ns(t_ns);  // every time the page subtracts is one of these
  if (!m.first_ns || t_ns < *m.first_ns) m.first_ns = t_ns;
  if (!m.last_ns || t_ns > *m.last_ns) m.last_ns = t_ns;
}

// Moves the seconds the tracker has just closed to the mice they belong to. The mouse is looked up
// before the figures are moved from, as the lookup needs f.device. Clearing closed_ afterwards
// keeps the next call from filing the same entries again.
void RunRecorder::take_closed() {
  for (report_timing::DeviceFigures &f : closed_) {
    Mouse &m = mouse(f.device);
    keep_capped(m.seconds, std::move(f), kMaxTableRows, m.seconds_left_out);
  }
  closed_.clear();
}

// Registers the mouse before it sends anything, so that one which stays silent still gets its row
// and a section with the no-input note.
void RunRecorder::opened(const std::string &device) { mouse(device); }

void RunRecorder::add_reports(const std::string &device, std::span<const int64_t> t_ns) {
  // An empty batch leaves before mouse() is called, so it neither creates a mouse nor marks one as
  // timed, and front() and back() below have something to read.
  if (finished_ || t_ns.empty()) return;
  Mouse &m = mouse(device);
  m.timed = true;
  // The first and last times alone stand for the batch's range, so t_ns has to be in time order.
  seen(m, t_ns.front());
  seen(m, t_ns.back());
  tracker_.add_reports(device, t_ns, closed_);
  take_closed();
}

void RunRecorder::timing_gone(const std::string &device) {
  if (finished_) return;
  // The tracker may close seconds for this device here; they are filed at once, while the mouse
  // itself stays in order_ with all it has gathered.
  tracker_.device_gone(device, closed_);
  take_closed();
}

void RunRecorder::add_record(const std::string &device, const DeviceEvent &e) {
  if (finished_) return;
  Mouse &m = mouse(device);
  m.device_level = true;
  // The bounded time is used from here on for the diagnostics, strokes, edges and steps, so they
  // share one clock with first_ns, the origin they are later drawn from.
  const int64_t t = bounded_time_ns(static_cast<int64_t>(e.timestamp));
  seen(m, t);
  switch (e.kind) {
    case DeviceEventKind::Button: {
      const bool pressed = e.value != 0;
      m.diagnostics.button(e.button, pressed, t);
      // The meter does not say what a button event did, so its state is noted before the call and
      // compared after it: turning to holding means a stroke began, one more result means a stroke
      // ended. This way the code need not know which button the meter listens to. The constant 1
      // is the same in all calls to the meter, as each mouse has a meter of its own.
      const bool holding = m.meter.holding();
      const size_t ended = m.meter.results().size();
      m.meter.button(1, e.button, pressed, t);
      if (!holding && m.meter.holding()) m.stroke_start_ns = t;
      if (m.meter.results().size() > ended) {
        const StrokeMeter::Result &r = m.meter.results().back();
        // A click that did not move the mouse is no stroke at all.
        if (r.stroke.sum_dx != 0 || r.stroke.sum_dy != 0) {
          // If no start was noted, the stroke is given its end time as its start and so has no
          // length.
          m.strokes.push_back({m.stroke_start_ns.value_or(t), t, r});
        }
        m.stroke_start_ns.reset();
      }
      // Only a change of state makes an edge, so a repeated press or release adds nothing to the
      // timeline. The range test has to come first: buttons count from 1, and button 0 would index
      // before the array. down is updated even when the edge itself falls beyond the cap, so later
      // changes are still told apart.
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
      // A record with value 0 carries a turn of less than one step, in dx. The latest record
      // replaces the earlier one rather than adding to it, and a whole step sets the part back to
      // 0: records of 30 units, then 60, then one step leave 30, 60 and 0 in turn.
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
      // The sums and motion_records above cover the whole run, while the samples stop at the cap,
      // so the motion plots show the start of a very long run. No separate count of dropped
      // samples is needed: it is motion_records less motion.size().
      if (m.motion.size() < kMaxMotionSamples) m.motion.push_back({t, e.dx, e.dy});
      break;
  }
}

void RunRecorder::device_lost(const std::string &device) {
  if (finished_) return;
  Mouse &m = mouse(device);
  // Same before-and-after comparison as in add_record. No time comes with the loss, so the stroke
  // ends at the last event seen from this mouse, and it is kept whatever its sums are.
  const size_t ended = m.meter.results().size();
  m.meter.device_lost(1);
  if (m.meter.results().size() > ended) {
    const StrokeMeter::Result &r = m.meter.results().back();
    m.strokes.push_back(
        {m.stroke_start_ns.value_or(m.last_ns.value_or(0)), m.last_ns.value_or(0), r});
    m.stroke_start_ns.reset();
  }
  // A button held when the device went away may not send its release. Clearing the states lets the
  // first press after a reconnect count as a change and be recorded as an edge.
  m.down.fill(false);
}

// From the earliest event of any mouse to the latest of any, not a sum over mice: one active from
// 2 s to 5 s and another from 3 s to 9 s give 7. It is 0 when nothing was received.
double RunRecorder::span_seconds() const {
  std::optional<int64_t> first, last;
  for (const auto &m : order_) {
    if (m->first_ns && (!first || *m->first_ns < *first)) first = m->first_ns;
    if (m->last_ns && (!last || *m->last_ns > *last)) last = m->last_ns;
  }
  return first && last ? static_cast<double>(*last - *first) / 1e9 : 0.0;
}

void RunRecorder::finish(std::optional<double> recorded_seconds) {
  if (finished_) return;
  if (recorded_seconds) settings_.seconds = *recorded_seconds;
  // The flush and the filing come before finished_ is set, and after that the recording methods
  // ignore further input, so the figures no longer change. A second call returns at the top and
  // cannot replace the seconds given first.
  tracker_.flush(closed_);
  take_closed();
  finished_ = true;
}

namespace {

const char *verdict_text(StrokeMeter::Verdict v, const Texts &t) {
  switch (v) {
    case StrokeMeter::Verdict::Measured: return t.verdict_measured;
    case StrokeMeter::Verdict::TooShort: return t.verdict_too_short;
    case StrokeMeter::Verdict::DeviceChanged: return t.verdict_device_changed;
  }
  return "";
}

// Subtracts as integers and converts afterwards. Clock readings in nanoseconds can be larger than
// a double holds exactly, while the difference is usually small enough to keep its precision.
double seconds_between(int64_t from, int64_t to) { return static_cast<double>(to - from) / 1e9; }

// "Showing N of M." when a list was cut short.
std::string left_out_note(const Texts &t, size_t shown, uint64_t left_out) {
  // With 500 rows kept and 20 left out, the note says 500 of 520. With nothing left out it is
  // empty and can be appended without a test.
  if (left_out == 0) return "";
  return note(fill(t.shortened, {{"shown", std::to_string(shown)},
                                 {"total", std::to_string(shown + left_out)}}));
}

// The nominal rate as a figure, "(non-standard)" after a rate of no standard, or the words
// for too few intervals to name one.
std::string nominal_cell(const Json &root, const std::string &p, const Texts &t) {
  // p ends in "/" so that a key can be added to it, but a JSON pointer to the object itself must
  // not: "/mice/0/timing/" is looked up as "/mice/0/timing".
  const Json &figures = root.at(Json::json_pointer(p.substr(0, p.size() - 1)));
  if (figures.value("nominal_hz", 0) == 0) return escape_html(t.plot.too_few);
  std::string out = fig(root, p + "nominal_hz", 0);
  if (!figures.value("nominal_standard", false))
    out += " (" + escape_html(t.plot.non_standard) + ")";
  return out;
}

// A share judged against the nominal rate: a dash while there is none to judge by.
std::string judged(const Json &root, const std::string &p, const char *key, const Texts &) {
  // The same prefix rule as in nominal_cell. A nominal rate of 0 stands for none found, and a late
  // or early share would then have nothing to be measured against.
  const Json &figures = root.at(Json::json_pointer(p.substr(0, p.size() - 1)));
  if (figures.value("nominal_hz", 0) == 0) return td("—");
  return td(fig(root, p + key, 2));
}

// The point counts of one mouse's plots, as its section draws them; the JSON names them under
// "plots", in the order the section draws them.
struct MousePlots {
  struct Row {
    const char *name;        // the button or the wheel axis
    uint64_t first, second;  // held spans and bounces, or steps and reversals
  };
  bool timing = false;  // the timing part was drawn: intervals and seconds are named
  size_t intervals = 0, seconds = 0;
  // Unset means the part was not drawn and its key is left out of the JSON. Set but empty means it
  // was drawn with no active button or axis, and gives an empty object.
  std::optional<std::vector<Row>> buttons, wheel;
  std::optional<MotionPlots> motion;  // its html left empty
};

// Writes one object with a member per row, keyed by the row's name. first and second are the keys
// for the two counts, so a row with 3 and 1 under "held" and "bounces" gives
// {"held":3,"bounces":1} as that member's value.
void write_rows(JsonWriter &w, const std::vector<MousePlots::Row> &rows, const char *first,
                const char *second) {
  w.lit("{");
  for (size_t i = 0; i < rows.size(); ++i) {
    if (i > 0) w.lit(",");
    w.string(rows[i].name);
    w.lit(":{");
    w.string(first);
    w.lit(":");
    w.u64(rows[i].first);
    w.lit(",");
    w.string(second);
    w.lit(":");
    w.u64(rows[i].second);
    w.lit("}");
  }
  w.lit("}");
}

void write_plots(JsonWriter &w, const MousePlots &p) {
  w.lit("{");
  // Stays empty until a part has been written, so whichever part comes first gets no comma before
  // it. Motion is last and need not set it; a part added after motion would need it to.
  const char *comma = "";
  if (p.timing) {
    w.lit("\"intervals\":");
    w.u64(p.intervals);
    w.lit(",\"seconds\":");
    w.u64(p.seconds);
    comma = ",";
  }
  if (p.buttons) {
    w.raw(comma);
    w.lit("\"buttons\":");
    write_rows(w, *p.buttons, "held", "bounces");
    comma = ",";
  }
  if (p.wheel) {
    w.raw(comma);
    w.lit("\"wheel\":");
    write_rows(w, *p.wheel, "steps", "reversals");
    comma = ",";
  }
  if (p.motion) {
    w.raw(comma);
    w.lit("\"motion\":");
    write_point_counts(w, *p.motion);
  }
  w.lit("}");
}

// What the drawing functions for one mouse share. Apart from base, origin and span_s these are
// references to the run, the texts and build_report's own locals, so a view must not outlive its
// turn of the loop. plots is the one member the functions write to; origin is the time 0 of the
// button and wheel timelines.
struct MouseView {
  const RunRecorder::Mouse &m;
  const Json &root;
  MousePlots &plots;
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
    // Marks the part as drawn although there is nothing to plot, so the JSON names intervals and
    // seconds with counts of 0.
    v.plots.timing = true;
    return out + note(t.no_timing);
  }
  const std::string p = v.base + "/timing/";
  out += "<table class=\"figures\"><tr>" + th(t.reports) + th(t.nominal_rate) + th(t.rate) +
         th(t.intervals) + th(t.idle_gaps) + th(t.mean) + th(t.stddev) + th("p1 (µs)") +
         th("p50 (µs)") + th("p99 (µs)") + th(t.late) + th(t.skipped) + th(t.early) +
         th(t.duration) + "</tr>\n<tr>";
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
  // totals and points are read with the same index, so the tracker has to return both in the same
  // device order.
  const auto points = run.tracker().points();
  for (size_t i = 0; i < totals.size(); ++i) {
    if (totals[i].device != v.m.name) continue;
    report_timing::SvgPlotOptions options;
    options.embedded = true;
    options.texts = t.plot;
    report_timing::PlotSeries series{totals[i], points[i].second,
                                     run.tracker().total_stats(totals[i].device)};
    // Done after total_stats, which looks the device up by its raw name. It changes the copy in
    // series, not totals.
    series.total.device = utf8_lossy(series.total.device);  // the picture's title
    v.plots.timing = true;
    // Counts the points after thinning to kMaxPlotPoints, not the intervals measured, which can be
    // far more. A missing point list counts as 0.
    v.plots.intervals =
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
  // The bar for second s covers s to s + 1, so the axis must reach one past the last: seconds 0 to
  // 4 need a range of 0 to 5.
  c.x = nice_range(0, last + 1, 10);
  c.y = nice_range(0, most, 4);
  out += open_chart(c, "seconds", t.second, t.reports_per_second,
                    "data-points=\"" + std::to_string(secs.size()) + "\"");
  // One second's width less one pixel, and the bars start half a pixel in, so neighbours stay
  // apart: a 60-pixel second gets a 59-pixel bar. On long runs, where a second is narrower than 2
  // pixels, the width stays at 1 so the bars do not vanish.
  const double w = std::max(1.0, c.px(1) - c.px(0) - 1);
  for (const Json &s : secs) {
    const double second = s.at("second").get<double>();
    const double reports = s.at("reports").get<double>();
    svg::rect(out, "bar", c.px(second) + 0.5, c.py(reports), w, c.py(0) - c.py(reports));
  }
  out += close_chart();
  v.plots.seconds = secs.size();
  // Each second names only the mouse's own rate, or none when it holds too few intervals.
  out += "<table class=\"seconds\"><tr>" + th(t.second) + th(t.reports) + th(t.intervals) +
         th(t.nominal_rate) + th(t.late) + th(t.skipped) + "</tr>\n";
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

// Needs a mouse with device_level set, since "clicks" is null in the JSON for any other. Table
// figures come from the parsed JSON, while the chart is drawn from the recorded edges and bounces.
std::string buttons_html(MouseView &v) {
  const Texts &t = v.t;
  std::string out = "<h3>" + escape_html(t.buttons) + "</h3>\n";
  const Json &buttons = v.root.at(Json::json_pointer(v.base + "/clicks/buttons"));
  std::vector<uint32_t> active;
  for (uint32_t b = 1; b <= kButtons; ++b) {
    const Json &f = buttons.at(diagnostics::button_name(b));
    if (f.at("presses").get<uint64_t>() > 0 || f.at("releases").get<uint64_t>() > 0) {
      active.push_back(b);
    }
  }
  out += note(fill(t.chatter_note, {{"ms", num(v.root.at("threshold_ms").get<double>(), 3)}}));
  // Set before the early return, so that a mouse with no clicks still has an empty "buttons"
  // object among its plots.
  auto &marks = v.plots.buttons.emplace();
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
  // A mouse whose events all share one time has a span of 0; the floor of one millisecond keeps
  // the axis from having no length.
  c.x = nice_range(0, std::max(v.span_s, 0.001), 10);
  out += open_timeline(c, "buttons", t.time_axis, "");
  for (size_t row = 0; row < active.size(); ++row) {
    const uint32_t b = active[row];
    const double top = Chart::kTop + kRow * static_cast<double>(row);
    std::string spans;
    size_t held = 0;
    std::optional<int64_t> from;
    const auto span = [&](int64_t a, int64_t z) {
      const double x0 = c.px(seconds_between(v.origin, a));
      const double x1 = c.px(seconds_between(v.origin, z));
      // At least one pixel wide, so a click too short for the scale can still be seen. In the
      // 34-pixel row the bar is 18 high, with 8 free above and below.
      svg::rect(spans, "span", x0, top + 8, std::max(1.0, x1 - x0), kRow - 16);
      ++held;
    };
    // Pairs each press with the next release of the same button. A release with no press before it
    // draws nothing, and a second press with no release between, which device_lost can lead to,
    // starts the span afresh at the later time.
    for (const RunRecorder::Edge &e : v.m.edges) {
      if (e.button != b) continue;
      if (e.pressed) {
        from = e.t_ns;
      } else if (from) {
        span(*from, e.t_ns);
        from.reset();
      }
    }
    // A button still down after the last kept edge is drawn as held up to the mouse's last event.
    if (from) span(*from, v.m.last_ns.value_or(*from));
    const auto &bounces = v.m.diagnostics.button_figures(b).bounces;
    // The spans were gathered in a string of their own because their number goes into this opening
    // tag, ahead of them.
    out += "<g data-button=\"" + std::string(diagnostics::button_name(b)) + "\" data-held=\"" +
           std::to_string(held) + "\" data-bounces=\"" + std::to_string(bounces.size()) + "\">\n";
    svg::row_label(out, Chart::kLeft - 6, top + kRow / 2 + 4, t.button_names[b - 1]);
    out += spans;
    for (const diagnostics::Bounce &bounce : bounces) {
      svg::dot(out, "bounce", c.px(seconds_between(v.origin, bounce.press_ns)), top + 5, 4,
               std::string(t.bounce) + " " + num(bounce.gap_ns() / 1e6, 3) + " ms");
    }
    out += "</g>\n";
    marks.push_back({diagnostics::button_name(b), held, bounces.size()});
  }
  out += close_chart();
  out += svg::legend({{"span", t.held}, {"bounce", t.bounce}});
  return out;
}

// Sorts the two axes into those with whole steps, which get a table row and a chart row, and those
// with a partial turn alone, which get a note. Like buttons_html it needs a mouse with
// device_level set.
std::string wheel_html(MouseView &v) {
  const Texts &t = v.t;
  std::string out = "<h3>" + escape_html(t.wheel) + "</h3>\n";
  auto &marks = v.plots.wheel.emplace();
  std::vector<Axis> active;
  std::string parts;
  for (Axis a : {Axis::Vertical, Axis::Horizontal}) {
    const auto &f = v.m.diagnostics.axis_figures(a);
    const int64_t part = v.m.wheel_parts[static_cast<size_t>(a)];
    if (f.positive_steps + f.negative_steps > 0) {
      active.push_back(a);
    } else if (part != 0) {
      // Read, but turned less than a notch: the units it moved, not a missing node.
      parts += note(std::string(t.axis_names[static_cast<size_t>(a)]) + ": " +
                    fill(t.partial_steps, {{"units", std::to_string(part)}, {"per_step", "120"}}));
    }
  }
  out += parts;
  // The no-wheel note is for a wheel that gave nothing at all; when a partial turn has been noted,
  // that note stands alone.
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
    // The middle line of the row, from which marks go up or down: 25 below the top margin for the
    // first row and 75 for the second.
    const double mid = Chart::kTop + kRow * (static_cast<double>(row) + 0.5);
    std::string body;
    uint64_t steps = 0;
    for (const RunRecorder::Step &s : v.m.steps) {
      if (s.axis != a) continue;
      const double x = c.px(seconds_between(v.origin, s.t_ns));
      const bool up = s.steps > 0;
      const uint64_t n = magnitude(s.steps);  // -INT64_MIN has no int64_t
      svg::mark(body, up ? "mark" : "mark down", x, mid, up ? mid - 16 : mid + 16,
                std::string(up ? t.step_up : t.step_down) + " ×" + std::to_string(n));
      // Adds up the kept records alone, so this is the number of steps drawn; the table above
      // reads its counts from the JSON. The sum stops at the largest value instead of wrapping.
      steps = saturating_add(steps, n);
    }
    const auto &reversals = v.m.diagnostics.axis_figures(a).reversals;
    for (const diagnostics::Reversal &r : reversals) {
      // The marks end 16 from the middle line, so a dot at 20 sits just past the tip, on the side
      // of the reversal's direction.
      svg::dot(body, "reversal", c.px(seconds_between(v.origin, r.time_ns)),
               r.direction > 0 ? mid - 20 : mid + 20, 4, t.reversal);
    }
    const auto &n = diagnostics::axis_names(a);
    out += "<g data-axis=\"" + std::string(n.axis) + "\" data-steps=\"" + std::to_string(steps) +
           "\" data-reversals=\"" + std::to_string(reversals.size()) + "\">\n";
    // The rule goes in before the marks because SVG paints in document order, and the marks should
    // lie on top.
    svg::row_rule(out, Chart::kLeft, Chart::kLeft + c.plot_width(), mid);
    svg::row_label(out, Chart::kLeft - 6, mid + 4, t.axis_names[static_cast<size_t>(a)]);
    out += body + "</g>\n";
    marks.push_back({n.axis, steps, reversals.size()});
  }
  out += close_chart();
  out += svg::legend({{"mark", t.step_up}, {"reversal", t.reversal}});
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
    // The JSON holds the first strokes of m.strokes in the same order, so index i means the same
    // stroke in both. That is also why the subtraction for the note below the table cannot go
    // under zero.
    const auto verdict = v.m.strokes[i].result.verdict;
    out += "<tr>" + td(std::to_string(i + 1)) + td(fig(v.root, q + "dx", 0)) +
           td(fig(v.root, q + "dy", 0)) + td(fig(v.root, q + "counts", 0)) +
           td(fig(v.root, q + "angle_deg", 1)) + (cpi ? td(fig(v.root, q + "cpi", 1)) : "") +
           td(escape_html(verdict_text(verdict, t)), true) + "</tr>\n";
  }
  out += "</table>\n";
  out += left_out_note(t, strokes.size(), v.m.strokes.size() - strokes.size());
  // cpi has to be tested first: the "cpi" object is in the JSON only when a distance was given,
  // and looking up a path that is not there would throw. A null mean says that no stroke was
  // measured.
  if (cpi && !v.root.at(Json::json_pointer(v.base + "/cpi/mean_cpi")).is_null()) {
    out += "<p>" + escape_html(t.mean_cpi) + ": " + fig(v.root, v.base + "/cpi/mean_cpi", 1) +
           " ± " + fig(v.root, v.base + "/cpi/spread_cpi", 1) + "</p>\n";
  }
  return out;
}

std::string utc_note(const Texts &t, const std::string &written, const ReportSettings &s,
                     size_t mice) {
  // One mouse has a sentence of its own, and every other count, zero included, takes the general
  // one. written is put in just as the caller gave it.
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
  // A mouse without timing is judged on an empty summary, so its rate line is still there. Both
  // branches below add three more lines, which gives every group four, in the same order.
  report_timing::IntervalSummary none;
  group.lines.push_back(report_timing::rate_check(timing ? timing->summary : none));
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

// Every stroke's result, in order, for the CPI summary and check (the table keeps fewer).
std::vector<StrokeMeter::Result> stroke_results(const RunRecorder::Mouse &m) {
  std::vector<StrokeMeter::Result> results;
  results.reserve(m.strokes.size());
  for (const auto &s : m.strokes) results.push_back(s.result);
  return results;
}

// The run as one JSON line: the settings, then per mouse its timing figures (the run's and each
// second's), clicks, strokes, CPI, motion, plots, wheel parts and verdict lines.
std::string report_json(const RunRecorder &run, Language language,
                        const std::vector<const report_timing::DeviceFigures *> &timings,
                        const std::vector<diagnostics::CheckGroup> &checks,
                        const std::vector<MousePlots> &plots) {
  // timings, checks and plots are indexed together with run.order(), so each must hold one entry
  // per mouse. build_report calls this twice, and the two results differ in "plots" alone.
  const ReportSettings &settings = run.settings();
  std::string out;
  JsonWriter w(out);
  // Figures written by their own writer go in whole.
  const auto figures = [&](const report_timing::DeviceFigures &f) {
    std::string text;
    report_timing::append_figures_json(text, f);
    w.raw(text);
  };
  w.lit("{\"command\":\"report\",\"language\":");
  w.string(language_code(language));
  w.lit(",\"seconds\":");
  w.number(settings.seconds);
  w.lit(",\"threshold_ms\":");
  w.number(settings.threshold_ms);
  w.lit(",\"distance_in\":");
  w.number_or_null(settings.distance_in);
  w.lit(",\"mice\":[");
  for (size_t i = 0; i < run.order().size(); ++i) {
    const RunRecorder::Mouse &m = *run.order()[i];
    // A mouse that sent nothing has no first time. It gets 0, and with no strokes or clicks to
    // place, the value has no effect.
    const int64_t origin = m.first_ns.value_or(0);
    if (i > 0) w.lit(",");
    w.lit("{\"device\":");
    w.string(utf8_lossy(m.name));
    w.lit(",\"device_level\":");
    w.boolean(m.device_level);
    w.lit(",\"timing\":");
    if (timings[i] != nullptr) {
      figures(*timings[i]);
    } else {
      w.null();
    }
    w.lit(",\"per_second\":[");
    for (size_t k = 0; k < m.seconds.size(); ++k) {
      if (k > 0) w.lit(",");
      figures(m.seconds[k]);
    }
    w.lit("],\"clicks\":");
    if (m.device_level) {
      std::string text;
      diagnostics::append_clicks_json(text, m.name, m.diagnostics, settings.threshold_ms, origin);
      w.raw(text);
    } else {
      w.null();
    }
    w.lit(",\"strokes\":[");
    // The table keeps kMaxTableRows strokes; the mean still counts them all.
    for (size_t k = 0; k < m.strokes.size() && k < kMaxTableRows; ++k) {
      const RunRecorder::StrokeSpan &s = m.strokes[k];
      if (k > 0) w.lit(",");
      w.lit("{\"start_s\":");
      w.number(seconds_between(origin, s.start_ns));
      w.lit(",\"end_s\":");
      w.number(seconds_between(origin, s.end_ns));
      // No comma is written after end_s here, so the members have to bring their own leading one.
      diagnostics::write_stroke_members(w, s.result, settings.distance_in.has_value());
      w.lit("}");
    }
    w.lit("]");
    if (settings.distance_in) {
      const diagnostics::CpiSummary s = diagnostics::summarise(stroke_results(m), std::nullopt);
      // With no measured stroke the mean and spread become null instead of a 0 that would read as
      // a result. strokes_html tests for that null.
      const auto measured = [&](double v) { return s.strokes ? std::optional(v) : std::nullopt; };
      w.lit(",\"cpi\":{\"strokes\":");
      w.u64(s.strokes);
      w.lit(",\"mean_cpi\":");
      w.number_or_null(measured(s.mean));
      w.lit(",\"spread_cpi\":");
      w.number_or_null(measured(s.spread));
      w.lit("}");
    }
    w.lit(",\"motion\":{\"reports\":");
    w.u64(m.motion_records);
    w.lit(",\"sum_dx\":");
    w.i64(m.sum_dx);
    w.lit(",\"sum_dy\":");
    w.i64(m.sum_dy);
    w.lit("},\"plots\":");
    write_plots(w, plots[i]);
    w.lit(",\"wheel_parts\":{\"wheel\":");
    // Slot 0 is written as the vertical wheel and slot 1 as the horizontal one, while add_record
    // picks the slot by the value of Axis. The order of that enum must therefore match.
    w.i64(m.wheel_parts[0]);
    w.lit(",\"hwheel\":");
    w.i64(m.wheel_parts[1]);
    w.lit("},\"checks\":[");
    for (size_t k = 0; k < checks[i].lines.size(); ++k) {
      if (k > 0) w.lit(",");
      diagnostics::write_check_json(w, checks[i].lines[k], true);
    }
    w.lit("]}");
  }
  w.lit("]}");
  w.flush();
  return out;
}

}  // namespace

// Call it after finish: run is const here, so seconds the tracker still holds would be missing
// from the tables. The result carries the page, the JSON embedded in it and the verdict lines.
Report build_report(const RunRecorder &run, Language language, const std::string &written) {
  const Texts &t = texts(language);
  const ReportSettings &settings = run.settings();
  // The verdict lines first: the JSON carries them too.
  const auto totals = run.tracker().totals();
  // These point into totals, which must stay alive and unchanged until the last report_json call.
  // A mouse the tracker has no figures for gets a null pointer, written as null.
  std::vector<const report_timing::DeviceFigures *> timings;
  std::vector<diagnostics::CheckGroup> checks;
  for (const auto &mp : run.order()) {
    const RunRecorder::Mouse &m = *mp;
    const report_timing::DeviceFigures *timing = nullptr;
    for (const auto &f : totals) {
      if (f.device == m.name) timing = &f;
    }
    timings.push_back(timing);
    checks.push_back(mouse_checks(m, timing, stroke_results(m), settings));
  }
  // Written once without the plots' point counts, to read the figures shown from; then again
  // with the counts that drawing the plots gave.
  std::vector<MousePlots> plots(run.order().size());
  // plots still holds defaults, so its objects are empty in root. That does no harm, as the
  // sections read other figures from root and write to plots.
  Json root = Json::parse(report_json(run, language, timings, checks, plots));

  Page page;
  page.language = language;
  page.title = t.title;
  page.checks = checks;
  // Cleans the names in the page's copy alone; checks keeps the raw names for the caller.
  for (diagnostics::CheckGroup &g : page.checks) g.mouse = utf8_lossy(g.mouse);
  page.notes.push_back(utc_note(t, written, settings, run.order().size()));
  page.notes.emplace_back(t.language_note);
  page.css = chart_css() + report_timing::svg_plot_css(".timing-plot") + legend_css();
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
      // The link must match the id given to the section further down. Both count from 1 while the
      // JSON counts from 0, so "/mice/0" goes with "#mouse-1".
      body += "<tr>" +
              td("<a href=\"#mouse-" + std::to_string(i + 1) + "\">" + escape_html(m.name) + "</a>",
                 true);
      if (j["timing"].is_null()) {
        body += td("—") + td("—");
      } else {
        body += td(fig(root, base + "/timing/reports", 0)) +
                td(nominal_cell(root, base + "/timing/", t));
      }
      // A dash where the buttons and wheel were not read, because a 0 would claim that there were
      // no bounces or reversals.
      body += td(m.device_level ? std::to_string(bounces) : "—") +
              td(m.device_level ? std::to_string(reversals) : "—") + "</tr>\n";
    }
    body += "</table>\n";
    page.sections.push_back({"overview", t.overview, body});
  }

  for (size_t i = 0; i < run.order().size(); ++i) {
    const RunRecorder::Mouse &m = *run.order()[i];
    const int64_t origin = m.first_ns.value_or(0);
    MouseView v{m,        root,
                plots[i], "/mice/" + std::to_string(i),
                origin,   seconds_between(origin, m.last_ns.value_or(origin)),
                t};
    std::string body = "<p class=\"device\">" + escape_html(m.name) + "</p>\n";
    // A mouse that was opened but sent nothing gets the note alone. Its plots entry keeps its
    // defaults and is written as an empty object.
    if (!m.timed && !m.device_level) {
      body += note(t.no_input);
    } else {
      body += timing_html(v, run);
      if (m.device_level) {
        body += buttons_html(v);
        body += wheel_html(v);
        body += strokes_html(v, settings);
        body += "<h3>" + escape_html(t.motion) + "</h3>\n";
        MotionPlots motion = render_motion_plots(m.motion, origin, language);
        body += motion.html;
        // The markup is already in body; what is kept for the JSON is the point counts.
        motion.html.clear();
        plots[i].motion = std::move(motion);
      } else {
        body += note(t.not_device_level);
      }
    }
    page.sections.push_back({"mouse-" + std::to_string(i + 1),
                             std::string(t.mouse) + " " + std::to_string(i + 1), body});
  }

  Report report;
  // Has to follow the loop above, which filled plots. The page embeds this same string, so the
  // JSON in the page and the one returned are identical.
  report.json = report_json(run, language, timings, checks, plots);
  page.json = report.json;
  report.html = write_page(page);
  // Moved last, since report_json above still reads checks; the page has a copy of its own.
  report.checks = std::move(checks);
  return report;
}

}  // namespace qvn::report_html
