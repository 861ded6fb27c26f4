// The sensor figures as JSON: keys in a fixed order, figures rounded to what they can tell
// (speeds to 0.1 count/s, m/s to 0.1 mm/s, ratios to 0.0001, times to the microsecond).
#include <cmath>

#include "common/json_writer.h"
#include "diagnostics/sensor.h"

namespace qvn::diagnostics {

namespace {

// To `unit` (a power of ten), as the nearest double to the decimal: divided, not multiplied.
double rounded(double v, double unit) {
  // A unit like 0.000001 has no exact double, so its reciprocal may land a hair off the power of
  // ten; rounding restores the whole number. The unit must not exceed 1: for 10 the scale would
  // round to 0 and the division below would give NaN.
  const double scale = std::round(1 / unit);
  // With a unit of 0.01, 12.34567 becomes 1234.567, then 1235, then 12.35. Halves round away from
  // zero.
  return std::round(v * scale) / scale;
}

// The key stays in the object with null as its value, so a reader can tell an unknown figure from
// a measured 0.
void number_or_null(JsonWriter &w, std::optional<double> v, double unit) {
  if (v) {
    w.number(rounded(*v, unit));
  } else {
    w.lit("null");
  }
}

constexpr double kSpeedUnit = 0.1;
constexpr double kMpsUnit = 0.0001;
constexpr double kRatioUnit = 0.0001;
constexpr double kTimeUnit = 0.000001;
// Also the step for angles in degrees and for the CPI.
constexpr double kCountUnit = 0.01;

// Borrows an empty SensorResults so that the conversion keeps a single formula. Only the CPI is
// set, so this holds as long as metres_per_s reads no other field.
std::optional<double> mps(std::optional<double> cps, std::optional<double> cpi) {
  SensorResults r;
  r.cpi = cpi;
  return r.metres_per_s(cps);
}

const char *judgement_name(SnapFigures::Judgement j) {
  switch (j) {
    case SnapFigures::Judgement::NotJudged: return "not_judged";
    case SnapFigures::Judgement::Clean: return "clean";
    case SnapFigures::Judgement::Snapping: return "snapping";
  }
  return "";
}

// Begins with a comma, so it must follow another member, here the verdict. A test that ran gets
// null even if a text is set; its finding is worded under "checks".
void reason(JsonWriter &w, SensorVerdict v, const char *text) {
  w.lit(",\"reason\":");
  if (v == SensorVerdict::NotRun) {
    w.string(text);
  } else {
    w.lit("null");
  }
}

// Writes one whole object with no comma around it; separating the objects is left to the caller.
void write_stroke(JsonWriter &w, const SensorStroke &s, int64_t first_ns,
                  std::optional<double> cpi) {
  w.lit("{\"stroke\":");
  w.u64(s.number);
  w.lit(",\"start_s\":");
  // Subtracted as integers before the conversion: a double holds whole nanoseconds exactly only up
  // to 2^53, about 104 days, so large timestamps converted first would lose digits.
  w.number(rounded(static_cast<double>(s.start_ns - first_ns) / 1e9, kTimeUnit));
  w.lit(",\"duration_s\":");
  // Spans the first to the last report, so a stroke of a single report lasts 0.
  w.number(rounded(static_cast<double>(s.end_ns - s.start_ns) / 1e9, kTimeUnit));
  w.lit(",\"reports\":");
  w.u64(s.reports);
  w.lit(",\"dx\":");
  w.i64(s.dx);
  w.lit(",\"dy\":");
  w.i64(s.dy);
  w.lit(",\"x_counts\":");
  w.u64(s.x_counts());
  w.lit(",\"y_counts\":");
  w.u64(s.y_counts());
  w.lit(",\"distance_counts\":");
  w.number(rounded(s.distance_counts(), kCountUnit));
  w.lit(",\"path_counts\":");
  w.number(rounded(s.path_counts, kCountUnit));
  w.lit(",\"angle_deg\":");
  w.number(rounded(s.angle_degrees(), kCountUnit));
  w.lit(",\"peak_cps\":");
  number_or_null(w, s.peak_counts_per_s, kSpeedUnit);
  w.lit(",\"peak_mps\":");
  number_or_null(w, mps(s.peak_counts_per_s, cpi), kMpsUnit);
  w.lit(",\"largest_count\":");
  w.u64(s.largest_count);
  const SnapFigures &f = s.snap;
  w.lit(",\"snapping\":{\"main_axis\":");
  w.string(f.main_axis == 'x' ? "x" : "y");
  w.lit(",\"off_axis_deg\":");
  w.number(rounded(f.off_axis_deg, kCountUnit));
  w.lit(",\"longest_run\":");
  w.u64(f.longest_run);
  w.lit(",\"predicted_run\":");
  number_or_null(w, f.predicted_run, kCountUnit);
  w.lit(",\"run_ratio\":");
  number_or_null(w, f.run_ratio, kRatioUnit);
  w.lit(",\"judgement\":");
  w.string(judgement_name(f.judgement));
  w.lit(",\"reason\":");
  // The pointer is read here, so it must not be null; an empty text means no reason. Unlike a
  // test's reason, a stroke's is written whatever the judgement, so a snapping stroke can say what
  // the snapping was.
  if (*f.reason != '\0') {
    w.string(f.reason);
  } else {
    w.lit("null");
  }
  w.lit("},\"sideways_counts\":");
  w.number(rounded(s.sideways_counts, kCountUnit));
  w.lit("}");
}

}  // namespace

// Appends to what the text already holds and adds no newline, so a caller printing strokes one by
// one must separate them itself.
void append_stroke_json(std::string &out, const SensorStroke &stroke, int64_t first_ns,
                        std::optional<double> cpi) {
  JsonWriter w(out);
  write_stroke(w, stroke, first_ns, cpi);
}

void append_sensor_json(std::string &out, const SensorResults &r, bool with_strokes) {
  JsonWriter w(out);
  // Both helpers take an optional; the plain doubles of an acceleration pair convert to one that
  // is set, so their counts/s are not null.
  const auto speed = [&](std::optional<double> cps) { number_or_null(w, cps, kSpeedUnit); };
  const auto metres = [&](std::optional<double> cps) {
    number_or_null(w, r.metres_per_s(cps), kMpsUnit);
  };
  // The run object comes first and without a comma; each section after it starts with its own, so
  // leaving out the strokes still gives valid JSON.
  w.lit("{\"run\":{\"seconds\":");
  w.number(rounded(r.seconds(), kTimeUnit));
  w.lit(",\"reports\":");
  w.u64(r.reports);
  w.lit(",\"strokes\":");
  w.u64(r.strokes);
  w.lit(",\"dx\":");
  w.i64(r.dx);
  w.lit(",\"dy\":");
  w.i64(r.dy);
  w.lit(",\"x_counts\":");
  w.u64(r.x_counts);
  w.lit(",\"y_counts\":");
  w.u64(r.y_counts);
  w.lit(",\"path_counts\":");
  w.number(rounded(r.path_counts, kCountUnit));
  w.lit(",\"peak_cps\":");
  speed(r.peak_counts_per_s);
  w.lit(",\"peak_mps\":");
  metres(r.peak_counts_per_s);
  w.lit(",\"cpi\":");
  number_or_null(w, r.cpi, kCountUnit);
  w.lit("}");
  // Without the strokes the key is missing, not an empty array. The count in "run" includes
  // strokes past the list's cap: a run of 1500 shows 1500 there and lists 1000.
  if (with_strokes) {
    w.lit(",\"strokes\":[");
    for (size_t i = 0; i < r.listed.size(); ++i) {
      if (i > 0) w.lit(",");
      write_stroke(w, r.listed[i], r.first_ns, r.cpi);
    }
    w.lit("]");
  }

  const auto &snap = r.snapping;
  w.lit(",\"snapping\":{\"verdict\":");
  w.string(verdict_name(snap.verdict, "snapping"));
  reason(w, snap.verdict, snap.reason);
  w.lit(",\"judged\":");
  w.u64(snap.judged);
  w.lit(",\"snapping\":");
  w.u64(snap.snapping);
  w.lit(",\"worst_ratio\":");
  number_or_null(w, snap.worst_ratio, kRatioUnit);
  w.lit("}");

  const auto &acc = r.acceleration;
  w.lit(",\"acceleration\":{\"verdict\":");
  // The direction matters only for a fault. The check line takes its "more" or "less" from the
  // ratio instead, so above must be true exactly when a faulty ratio exceeds 1.
  w.string(verdict_name(acc.verdict, acc.above ? "acceleration" : "deceleration"));
  reason(w, acc.verdict, acc.reason);
  w.lit(",\"ratio\":");
  number_or_null(w, acc.ratio, kRatioUnit);
  w.lit(",\"pairs\":[");
  for (size_t i = 0; i < acc.pairs.size(); ++i) {
    const AccelerationPair &p = acc.pairs[i];
    if (i > 0) w.lit(",");
    w.lit("{\"fast_stroke\":");
    w.u64(p.fast_stroke);
    w.lit(",\"slow_stroke\":");
    w.u64(p.slow_stroke);
    w.lit(",\"slow_strokes\":");
    w.u64(p.slow_strokes);
    w.lit(",\"ratio\":");
    // Divided from the unrounded lengths, 1050 over 1000 giving 1.05, so the last digit may differ
    // from a division of the two printed lengths.
    w.number(rounded(p.ratio(), kRatioUnit));
    w.lit(",\"fast_counts\":");
    w.number(rounded(p.fast_counts, kCountUnit));
    w.lit(",\"slow_counts\":");
    w.number(rounded(p.slow_counts, kCountUnit));
    w.lit(",\"fast_cps\":");
    speed(p.fast_peak_counts_per_s);
    w.lit(",\"slow_cps\":");
    speed(p.slow_peak_counts_per_s);
    w.lit(",\"fast_mps\":");
    metres(p.fast_peak_counts_per_s);
    w.lit(",\"slow_mps\":");
    metres(p.slow_peak_counts_per_s);
    w.lit("}");
  }
  w.lit("]}");

  const auto &skip = r.skipping;
  w.lit(",\"skipping\":{\"verdict\":");
  w.string(verdict_name(skip.verdict, "skipping"));
  reason(w, skip.verdict, skip.reason);
  w.lit(",\"distance_counts\":");
  number_or_null(w, skip.distance_counts, kCountUnit);
  w.lit(",\"series\":");
  w.u64(skip.series);
  w.lit(",\"fell\":");
  w.u64(skip.fell);
  w.lit(",\"holds_up_to_cps\":");
  speed(skip.holds_up_to_counts_per_s);
  w.lit(",\"holds_up_to_mps\":");
  metres(skip.holds_up_to_counts_per_s);
  w.lit(",\"fell_at_hand_cps\":");
  speed(skip.fell_at_hand_counts_per_s);
  w.lit(",\"fell_at_hand_mps\":");
  metres(skip.fell_at_hand_counts_per_s);
  w.lit("}");

  const auto &cap = r.cap;
  w.lit(",\"cap\":{\"verdict\":");
  w.string(verdict_name(cap.verdict, "capped"));
  reason(w, cap.verdict, cap.reason);
  w.lit(",\"largest_count\":");
  w.u64(cap.largest_count);
  w.lit(",\"reports_at_largest\":");
  w.u64(cap.reports_at_largest);
  w.lit(",\"share_of_reports_pct\":");
  // Percentages get three decimals so that rare reports still show: 1 in 50000 is 0.002 %.
  w.number(rounded(cap.share_of_reports_pct, 0.001));
  w.lit(",\"share_of_fast_pct\":");
  w.number(rounded(cap.share_of_fast_pct, 0.001));
  w.lit("}");

  const auto &jit = r.jitter;
  w.lit(",\"jitter\":{\"verdict\":");
  w.string(verdict_name(jit.verdict, "jitter"));
  reason(w, jit.verdict, jit.reason);
  // Events and rest_s cover all the time outside strokes; still_s and still_events below cover
  // only the long stretches that the verdict rests on.
  w.lit(",\"events\":");
  w.u64(jit.events);
  w.lit(",\"rest_s\":");
  w.number(rounded(jit.rest_s, 0.001));
  w.lit(",\"per_minute\":");
  number_or_null(w, jit.per_minute, 0.01);
  w.lit(",\"still_s\":");
  w.number(rounded(jit.still_s, 0.001));
  w.lit(",\"still_events\":");
  w.u64(jit.still_events);
  w.lit("}");

  // The verdict lines, in English, as the command prints them.
  w.lit(",\"checks\":[");
  // Worded from the same results as the sections above, so verdicts and sentences describe the
  // same state of the run.
  const std::vector<CheckLine> checks = sensor_check_lines(r);
  for (size_t i = 0; i < checks.size(); ++i) {
    if (i > 0) w.lit(",");
    write_check_json(w, checks[i], false);
  }
  // Closes the checks array and the outermost object opened before "run".
  w.lit("]}");
}

}  // namespace qvn::diagnostics
