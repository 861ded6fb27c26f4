/*
 * Builds JSON text for button, wheel, stroke and CPI figures by appending fragments to a caller's
 * string through JsonWriter. Punctuation is written by hand, so the order of calls is what keeps
 * the output well formed: one opening brace, then members that each bring their own leading comma,
 * then the closing brace. Figures arrive already computed; the code here only converts units,
 * picks names and turns absent values into null. The name tables at the top serve both the JSON
 * keys and the public lookup functions.
 */
#include "diagnostics/figures_json.h"

#include "common/utf8.h"

namespace qvn::diagnostics {
namespace {

// Indexed by button number minus one, since record buttons count from 1.
constexpr const char *kButtonNames[kButtons] = {"left", "right", "middle", "side", "extra"};
// Entries follow the numeric values of Axis; append_clicks_json casts 0 and 1 back to Axis to pair
// figures with names.
constexpr AxisNames kAxisNames[2] = {{"wheel", "up", "down"}, {"pan", "right", "left"}};

double ms(int64_t ns) { return static_cast<double>(ns) / 1e6; }
// Subtracts as integers before converting, so large timestamps keep their nanoseconds. A time
// before the origin comes out negative.
double seconds_since(int64_t ns, int64_t origin_ns) {
  return static_cast<double>(ns - origin_ns) / 1e9;
}

// "key": as a member after the first (keys are the fixed names above, never escaped).
void key(JsonWriter &w, const char *name, bool first = false) {
  if (!first) w.lit(",");
  w.lit("\"");
  w.raw(name);
  w.lit("\":");
}

}  // namespace

// Button 0 and numbers above kButtons give an empty string instead of reading outside the table.
const char *button_name(uint32_t button) {
  return button >= 1 && button <= kButtons ? kButtonNames[button - 1] : "";
}

const AxisNames &axis_names(Axis axis) { return kAxisNames[static_cast<size_t>(axis)]; }

void append_clicks_json(std::string &out, const std::string &device, const DeviceDiagnostics &d,
                        double threshold_ms, int64_t origin_ns) {
  JsonWriter w(out);
  w.lit("{\"device\":");
  w.string(utf8_lossy(device));  // a node's path is any bytes; JSON needs UTF-8
  w.lit(",\"threshold_ms\":");
  w.number(threshold_ms);
  w.lit(",\"buttons\":{");
  for (uint32_t b = 1; b <= kButtons; ++b) {
    const ButtonFigures &f = d.button_figures(b);
    // Only button 1 goes without a comma, because it opens the buttons object.
    key(w, kButtonNames[b - 1], b == 1);
    w.lit("{\"presses\":");
    w.u64(f.presses);
    w.lit(",\"releases\":");
    w.u64(f.releases);
    w.lit(",\"bounce_count\":");
    w.u64(f.bounce_count);
    w.lit(",\"bounces\":[");
    for (size_t i = 0; i < f.bounces.size(); ++i) {
      if (i > 0) w.lit(",");
      w.lit("{\"at_s\":");
      w.number(seconds_since(f.bounces[i].press_ns, origin_ns));
      w.lit(",\"gap_ms\":");
      w.number(ms(f.bounces[i].gap_ns()));
      w.lit("}");
    }
    w.lit("],\"shortest_bounce_ms\":");
    // An absent gap becomes null, so it can't be mistaken for a gap of 0 ms.
    w.number_or_null(f.shortest_bounce_ns ? std::optional(ms(*f.shortest_bounce_ns))
                                          : std::nullopt);
    w.lit(",\"shortest_press_gap_ms\":");
    w.number_or_null(f.shortest_press_gap_ns ? std::optional(ms(*f.shortest_press_gap_ns))
                                             : std::nullopt);
    w.lit("}");
  }
  w.lit("}");
  for (size_t a = 0; a < 2; ++a) {
    const AxisFigures &f = d.axis_figures(static_cast<Axis>(a));
    const AxisNames &n = kAxisNames[a];
    // The comma key() adds here separates this axis from the buttons object or the axis before it.
    key(w, n.axis);
    w.lit("{");
    key(w, n.positive, true);
    w.u64(f.positive_steps);
    key(w, n.negative);
    w.u64(f.negative_steps);
    w.lit(",\"reversal_count\":");
    w.u64(f.reversal_count);
    w.lit(",\"reversals\":[");
    for (size_t i = 0; i < f.reversals.size(); ++i) {
      const Reversal &r = f.reversals[i];
      if (i > 0) w.lit(",");
      w.lit("{\"at_s\":");
      w.number(seconds_since(r.time_ns, origin_ns));
      w.lit(",\"step\":");
      // Any direction that isn't above zero is named as the negative one.
      w.string(r.direction > 0 ? n.positive : n.negative);
      w.lit("}");
    }
    w.lit("]}");
  }
  w.lit("}");
}

const char *stroke_verdict_name(StrokeMeter::Verdict verdict) {
  switch (verdict) {
    case StrokeMeter::Verdict::Measured: return "measured";
    case StrokeMeter::Verdict::TooShort: return "too_short";
    case StrokeMeter::Verdict::DeviceChanged: return "device_changed";
  }
  // Reached only by a value outside the enumerators.
  return "";
}

void write_stroke_members(JsonWriter &w, const StrokeMeter::Result &r, bool with_cpi) {
  w.lit(",\"verdict\":");
  w.string(stroke_verdict_name(r.verdict));
  w.lit(",\"dx\":");
  w.i64(r.stroke.sum_dx);
  w.lit(",\"dy\":");
  w.i64(r.stroke.sum_dy);
  w.lit(",\"counts\":");
  w.number(r.stroke.counts());
  w.lit(",\"angle_deg\":");
  w.number(r.stroke.angle_degrees());
  w.lit(",\"cpi\":");
  // A stroke that is too short still reports its counts and angle, but its cpi is null even when
  // with_cpi is set.
  if (with_cpi && r.verdict == StrokeMeter::Verdict::Measured) {
    w.number(r.cpi);
  } else {
    w.null();
  }
}

void append_cpi_json(std::string &out, double distance_in, const CpiSummary &s,
                     std::optional<double> reported_dpi, bool held_at_end, const CheckLine &check) {
  // With zero strokes the mean, spread and angle have nothing behind them, so they are written as
  // null whatever the summary holds.
  const auto measured = [&](double v) { return s.strokes ? std::optional(v) : std::nullopt; };
  JsonWriter w(out);
  w.lit("{\"distance_in\":");
  w.number(distance_in);
  w.lit(",\"strokes\":");
  w.u64(s.strokes);
  w.lit(",\"mean_cpi\":");
  w.number_or_null(measured(s.mean));
  w.lit(",\"spread_cpi\":");
  w.number_or_null(measured(s.spread));
  w.lit(",\"angle_deg\":");
  w.number_or_null(measured(s.mean_angle_degrees));
  w.lit(",\"reported_dpi\":");
  w.number_or_null(reported_dpi);
  w.lit(",\"deviation_percent\":");
  w.number_or_null(s.deviation_percent);
  w.lit(",\"held_at_end\":");
  w.boolean(held_at_end);
  w.lit(",\"check\":");
  write_check_json(w, check, false);
  w.lit("}");
}

}  // namespace qvn::diagnostics
