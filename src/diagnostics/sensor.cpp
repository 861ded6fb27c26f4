#include "diagnostics/sensor.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numbers>

#include "common/saturate.h"

namespace qvn::diagnostics {

namespace {

// The angle-snapping rules (see judge_snapping).
constexpr double kSnapMaxOffAxisDeg = 15;  // "a few degrees" off an axis, with room
constexpr int64_t kSnapMinAcross = 5;      // perpendicular counts: at least five runs to compare
constexpr double kSnapMaxAgainstMain = 0.1;
constexpr double kSnapMaxAgainstAcross = 0.2;
constexpr uint64_t kStraightenedStray = 2;  // perpendicular counts a straightened stroke may keep
constexpr double kSnapMaxMeanCps = 5000;    // a slow stroke along a ruler, at any CPI in use
constexpr double kSnapMaxSideways = 0.015;  // of its length: a ruler keeps a stroke this straight
constexpr uint64_t kSnapStrokesForVerdict = 3;  // strokes that must agree on a verdict

// A fast throw is not guided by a ruler, but it still goes one way: the acceleration pairs and
// the skipping series take strokes this close to a straight line (of their length).
constexpr double kMaxSideways = 0.05;
constexpr size_t kPairsForVerdict = 2;

// The skipping rules (see judge_skipping).
constexpr double kSeriesMinCounts = 100;    // shorter strokes are nudges, not the series
constexpr double kSeriesMinDistance = 500;  // the repeated distance, at least
constexpr double kSeriesAgreement = 0.10;   // the first strokes repeat it within this
constexpr double kSeriesSpeedRise = 2;      // the series' speed rose at least this much
constexpr double kFallBelow = 0.8;          // a stroke short of 80 % of the distance fell
constexpr double kFallMinShare = 0.1;       // ... unless it is under 10 %: a nudge
constexpr uint64_t kFallsForSkipping = 2;   // one fall may be the hand's
constexpr double kBackAndForth = -0.9;      // the cosine of two strokes of the series in a row

// The cap rules (see judge_cap).
constexpr uint32_t kCapMinCount = 64;
constexpr uint64_t kCapMinReports = 10;
constexpr double kCapMinShare = 0.25;

// Jitter: moves of a count and back in the stretches of 10 s or more without a stroke. One or
// two may be a knock on the desk; a sensor that jitters does it again and again.
constexpr uint64_t kJitterEventsForFault = 3;
constexpr double kJitterPerMinuteForFault = 6;

bool straight(const SensorStroke &s, double share) {
  return s.sideways_counts <= share * s.distance_counts();
}

// Angle snapping of one ended stroke. Only a stroke made the way the test is made is judged: a
// slow stroke along a ruler. It must be long (1000 counts or more), slow (5000 counts/s or less
// from end to end: over that a report carries so many counts that runs blur, and no hand is
// slow and steady there without a guide), straight (its positions within 1.5 % of its length
// of the line between its end points, root mean square: a freehand stroke bends far more) and
// go one way along its axis (at most 10 % of its main-axis counts backwards). Then:
// - at exactly 0° (no net perpendicular count), a stroke with at most two perpendicular counts
//   at all is straightened: no honest hand keeps a sensor within one count of a line over
//   1000 counts. Otherwise there is no angle to predict runs from.
// - otherwise the stroke must lie within 15° of its main axis (the procedure tilts a ruler by
//   a few degrees; further off, runs of two or three counts are the hand's tremor), move at
//   least 5 counts across (five runs to compare) and keep its perpendicular counts going one
//   way (at most 20 % of them against their net direction, else the local angle wanders and
//   1/tan θ predicts nothing).
// It snaps when its longest run exceeds three times 1/tan θ.
SnapFigures judge_snapping(const SensorStroke &s) {
  SnapFigures f;
  const bool x_main = std::llabs(s.dx) >= std::llabs(s.dy);
  f.main_axis = x_main ? 'x' : 'y';
  const double along = static_cast<double>(std::llabs(x_main ? s.dx : s.dy));
  const int64_t across_net = std::llabs(x_main ? s.dy : s.dx);
  const double across = static_cast<double>(across_net);
  f.longest_run = x_main ? s.longest_run_x : s.longest_run_y;
  f.off_axis_deg = std::atan2(across, along) * 180 / std::numbers::pi;
  const int64_t main_net = x_main ? s.dx : s.dy;
  const uint64_t main_against =
      main_net >= 0 ? (x_main ? s.minus_x : s.minus_y) : (x_main ? s.plus_x : s.plus_y);
  const int64_t perp_net = x_main ? s.dy : s.dx;
  const uint64_t perp_plus = x_main ? s.plus_y : s.plus_x;
  const uint64_t perp_minus = x_main ? s.minus_y : s.minus_x;
  const uint64_t perp_against = perp_net >= 0 ? perp_minus : perp_plus;
  const uint64_t perp_with = perp_net >= 0 ? perp_plus : perp_minus;
  using J = SnapFigures::Judgement;
  const double seconds = static_cast<double>(s.end_ns - s.start_ns) / 1e9;
  if (static_cast<double>(main_against) > kSnapMaxAgainstMain * along) {
    f.reason = "it went back along its axis";
    return f;
  }
  if (s.distance_counts() < SensorAnalysis::kLongCounts) {
    f.reason = "shorter than 1000 counts";
    return f;
  }
  if (!(seconds > 0) || s.distance_counts() / seconds > kSnapMaxMeanCps) {
    f.reason = "faster than 5000 counts/s: not a slow stroke";
    return f;
  }
  if (!straight(s, kSnapMaxSideways)) {
    f.reason = "not straight: it bends away from the line between its ends";
    return f;
  }
  if (across_net == 0) {
    if (perp_plus + perp_minus <= kStraightenedStray) {
      f.judgement = J::Snapping;
      f.reason = "a long stroke at exactly 0 degrees: straightened";
    } else {
      f.reason = "level at its end points: no angle to judge by";
    }
    return f;
  }
  f.predicted_run = along / across;
  f.run_ratio = static_cast<double>(f.longest_run) / *f.predicted_run;
  if (f.off_axis_deg > kSnapMaxOffAxisDeg) {
    f.reason = "more than 15 degrees off its axis";
  } else if (across_net < kSnapMinAcross) {
    f.reason = "fewer than 5 counts across its axis";
  } else if (static_cast<double>(perp_against) >
             kSnapMaxAgainstAcross * static_cast<double>(perp_with)) {
    f.reason = "it wandered back and forth across its axis";
  } else if (*f.run_ratio > SensorAnalysis::kSnapRunFactor) {
    f.judgement = J::Snapping;
    f.reason = "runs along its axis over 3 times what its angle predicts";
  } else {
    f.judgement = J::Clean;
  }
  return f;
}

}  // namespace

double SensorStroke::distance_counts() const {
  return std::hypot(static_cast<double>(dx), static_cast<double>(dy));
}

double SensorStroke::angle_degrees() const {
  return std::atan2(-static_cast<double>(dy), static_cast<double>(dx)) * 180 / std::numbers::pi +
         0.0;  // a level stroke reads 0, not -0
}

std::optional<double> SensorResults::metres_per_s(std::optional<double> counts_per_s) const {
  if (!counts_per_s || !cpi || !(*cpi > 0)) return std::nullopt;
  return *counts_per_s / *cpi * 0.0254;
}

SensorAnalysis::SensorAnalysis(Settings settings)
    : settings_(settings),
      magnitudes_(kExactMagnitudes + ((uint32_t{65536} - kExactMagnitudes) >> kCoarseShift) + 1) {
  // A minute of a 1000 Hz mouse's motion without growing: untouched pages cost nothing.
  samples_.reserve(std::min<size_t>(settings_.max_samples, size_t{1} << 16));
}

void SensorAnalysis::keep_magnitude(uint32_t m) {
  if (m > largest_) {
    largest_ = m;
    at_largest_ = 0;
  }
  if (m == largest_) ++at_largest_;
  const size_t bin =
      m < kExactMagnitudes
          ? m
          : std::min<size_t>(kExactMagnitudes + ((m - kExactMagnitudes) >> kCoarseShift),
                             magnitudes_.size() - 1);
  ++magnitudes_[bin];
}

// Exact below 4096; above, whole bins of 64 from the one holding `m` (a report of 4096 counts
// or more is rare enough that 1.6 % does not matter).
uint64_t SensorAnalysis::magnitudes_at_least(uint32_t m) const {
  size_t from = m < kExactMagnitudes
                    ? m
                    : std::min<size_t>(kExactMagnitudes + ((m - kExactMagnitudes) >> kCoarseShift),
                                       magnitudes_.size() - 1);
  uint64_t n = 0;
  for (; from < magnitudes_.size(); ++from) n += magnitudes_[from];
  return n;
}

void SensorAnalysis::report(int64_t time_ns, int32_t dx, int32_t dy) {
  if (dx == 0 && dy == 0) return;
  if (!seen_) {
    seen_ = true;
    first_ns_ = last_ns_ = still_from_ns_ = time_ns;
  }
  time_ns = std::max(time_ns, last_ns_);
  last_ns_ = time_ns;
  if (open_ && time_ns - last_report_ns_ > settings_.rest_ns) end_segment();
  SensorStroke &s = current_;
  if (!open_) {
    open_ = true;
    s = SensorStroke{};
    s.start_ns = time_ns;
    left_box_ = false;
    returns_ = 0;
    run_x_ = run_y_ = 0;
    sum_xx_ = sum_yy_ = sum_xy_ = 0;
    ring_head_ = ring_size_ = 0;
    first_length_ = -1;
    window_peak_ = -1;
  }
  last_report_ns_ = time_ns;

  const uint32_t ax = magnitude(dx), ay = magnitude(dy);
  const double length = std::sqrt(static_cast<double>(dx) * dx + static_cast<double>(dy) * dy);
  ++reports_;
  dx_ += dx;
  dy_ += dy;
  x_counts_ += ax;
  y_counts_ += ay;
  path_ += length;
  keep_magnitude(std::max(ax, ay));

  s.end_ns = time_ns;
  ++s.reports;
  s.dx += dx;
  s.dy += dy;
  (dx > 0 ? s.plus_x : s.minus_x) += ax;
  (dy > 0 ? s.plus_y : s.minus_y) += ay;
  s.path_counts += length;
  {
    const auto px = static_cast<double>(s.dx), py = static_cast<double>(s.dy);
    sum_xx_ += px * px;
    sum_yy_ += py * py;
    sum_xy_ += px * py;
  }
  if (first_length_ < 0) first_length_ = length;
  s.largest_count = std::max(s.largest_count, std::max(ax, ay));
  if (dy != 0) {
    run_x_ = 0;
  } else {
    run_x_ += ax;
    s.longest_run_x = std::max(s.longest_run_x, run_x_);
  }
  if (dx != 0) {
    run_y_ = 0;
  } else {
    run_y_ += ay;
    s.longest_run_y = std::max(s.longest_run_y, run_y_);
  }
  if (!left_box_) {
    if (std::llabs(s.dx) > 1 || std::llabs(s.dy) > 1) {
      left_box_ = true;
    } else if (s.dx == 0 && s.dy == 0) {
      ++returns_;
    }
  }

  // The speed window: drop reports while the one after them still lies a window back.
  if (ring_size_ == kRing) {
    ring_head_ = (ring_head_ + 1) & (kRing - 1);
    --ring_size_;
  }
  ring_t_[(ring_head_ + ring_size_) & (kRing - 1)] = time_ns;
  ring_path_[(ring_head_ + ring_size_) & (kRing - 1)] = s.path_counts;
  ++ring_size_;
  const int64_t back = time_ns - settings_.speed_window_ns;
  while (ring_size_ >= 2 && ring_t_[(ring_head_ + 1) & (kRing - 1)] <= back) {
    ring_head_ = (ring_head_ + 1) & (kRing - 1);
    --ring_size_;
  }
  if (ring_t_[ring_head_] <= back) {
    // Compared before dividing: most windows are not the fastest.
    const double moved = s.path_counts - ring_path_[ring_head_];
    const double seconds = static_cast<double>(time_ns - ring_t_[ring_head_]) / 1e9;
    if (window_peak_ < 0 || moved > window_peak_ * seconds) window_peak_ = moved / seconds;
  }

  if (samples_.size() < settings_.max_samples) {
    samples_.push_back({time_ns, dx, dy});
  } else {
    ++samples_dropped_;
  }
}

void SensorAnalysis::time_passed(int64_t time_ns) {
  if (!seen_) {
    seen_ = true;
    first_ns_ = last_ns_ = still_from_ns_ = time_ns;
  }
  last_ns_ = std::max(last_ns_, time_ns);
  if (open_ && time_ns - last_report_ns_ > settings_.rest_ns) end_segment();
}

void SensorAnalysis::finish() { end_segment(); }

void SensorAnalysis::end_segment() {
  if (!open_) return;
  open_ = false;
  if (!left_box_) {
    jitter_events_ += returns_;  // the sensor at rest
    still_pending_ += returns_;
    return;
  }
  SensorStroke &s = current_;
  const int64_t span = s.end_ns - s.start_ns;
  // The stretch without a stroke that this one ends.
  if (s.start_ns - still_from_ns_ >= static_cast<int64_t>(kJitterRestSeconds * 1e9)) {
    still_ns_ += s.start_ns - still_from_ns_;
    still_events_ += still_pending_;
  }
  still_from_ns_ = s.end_ns;
  still_pending_ = 0;
  if (const double length = s.distance_counts(); length > 0 && s.reports > 0) {
    // The positions' squared distances from the chord, from their sums: u × p for each.
    const double ux = static_cast<double>(s.dx) / length, uy = static_cast<double>(s.dy) / length;
    const double squares = uy * uy * sum_xx_ - 2 * ux * uy * sum_xy_ + ux * ux * sum_yy_;
    s.sideways_counts = std::sqrt(std::max(0.0, squares) / static_cast<double>(s.reports));
  } else {
    s.sideways_counts =
        std::sqrt((sum_xx_ + sum_yy_) / static_cast<double>(std::max<uint64_t>(1, s.reports)));
  }
  if (window_peak_ >= 0) s.peak_counts_per_s = window_peak_;
  if (!s.peak_counts_per_s && span >= settings_.short_span_ns) {
    s.peak_counts_per_s = (s.path_counts - first_length_) / (static_cast<double>(span) / 1e9);
  }
  stroke_time_ns_ += span;
  s.number = ++stroke_count_;
  s.snap = judge_snapping(s);
  if (s.peak_counts_per_s && (!peak_ || *s.peak_counts_per_s > *peak_)) peak_ = s.peak_counts_per_s;
  if (strokes_.size() < kMaxListedStrokes) strokes_.push_back(s);
}

namespace {

using Snapping = SensorResults::Snapping;
using Acceleration = SensorResults::Acceleration;
using Skipping = SensorResults::Skipping;
using Cap = SensorResults::Cap;
using Jitter = SensorResults::Jitter;

// A verdict only from several judged strokes that agree: snapping when at least three snap and
// they are two thirds of the judged ones or more, clean when at least three do not and at most
// a third snap (one stroke of an honest sensor may wander). A pointing stick has no sensor that
// snaps: not run, whatever its strokes.
Snapping judge_all_snapping(const std::vector<SensorStroke> &strokes, bool mouse_sensor) {
  Snapping r;
  for (const SensorStroke &s : strokes) {
    if (s.snap.judgement == SnapFigures::Judgement::NotJudged) continue;
    ++r.judged;
    if (s.snap.judgement == SnapFigures::Judgement::Snapping) ++r.snapping;
    if (s.snap.run_ratio && (!r.worst_ratio || *s.snap.run_ratio > *r.worst_ratio)) {
      r.worst_ratio = s.snap.run_ratio;
    }
  }
  const uint64_t clean = r.judged - r.snapping;
  if (!mouse_sensor) {
    r.reason = "not a mouse sensor (a pointing stick): it has no angle snapping to test";
  } else if (r.judged == 0) {
    r.reason = "no slow, straight stroke of 1000 counts a few degrees off an axis";
  } else if (r.judged < kSnapStrokesForVerdict) {
    r.reason = "fewer than 3 slow, straight strokes near an axis";
  } else if (r.snapping >= kSnapStrokesForVerdict && r.snapping * 3 >= r.judged * 2) {
    r.verdict = SensorVerdict::Fault;
  } else if (clean >= kSnapStrokesForVerdict && r.snapping * 3 <= r.judged) {
    r.verdict = SensorVerdict::Clean;
  } else {
    r.reason = "the straight strokes disagree: some snapped, some did not";
  }
  return r;
}

// A fast stroke out and the slow way back: a long stroke, then the strokes right after it that
// go the other way (within 25 degrees of opposite) at most a third of its peak speed — a hand
// that pauses on the way back makes two strokes of one — together long as well. Their length
// ratio, fast over slow, is 1.00 for a sensor whose counts do not depend on speed; more than
// 4 % off is the fault (a hand returns to a mark over 1000 counts or more within about 1 %).
// Lengths a half apart or more are not the procedure (the hand did not go back to the mark),
// not a sensor; nor are strokes that bend (freehand movement, not a throw along a line). A
// verdict needs two pairs or more that agree: all within 4 % (clean), or all more than 4 % off
// on the same side (the fault); a freehand out and back is only now and then a pair.
Acceleration judge_acceleration(const std::vector<SensorStroke> &strokes) {
  Acceleration r;
  double sum = 0;
  for (size_t i = 0; i + 1 < strokes.size(); ++i) {
    const SensorStroke &fast = strokes[i];
    const double out = fast.distance_counts();
    if (out < SensorAnalysis::kLongCounts || !fast.peak_counts_per_s ||
        !straight(fast, kMaxSideways)) {
      continue;
    }
    int64_t back_x = 0, back_y = 0;
    double slow_peak = 0;
    size_t j = i + 1;
    for (; j < strokes.size(); ++j) {
      const SensorStroke &b = strokes[j];
      const double lb = b.distance_counts();
      const double cosine = (static_cast<double>(fast.dx) * static_cast<double>(b.dx) +
                             static_cast<double>(fast.dy) * static_cast<double>(b.dy)) /
                            (out * lb);
      if (cosine > -0.9 || !b.peak_counts_per_s || !straight(b, kMaxSideways) ||
          *b.peak_counts_per_s * SensorAnalysis::kFastOverSlow > *fast.peak_counts_per_s) {
        break;
      }
      back_x += b.dx;
      back_y += b.dy;
      slow_peak = std::max(slow_peak, *b.peak_counts_per_s);
    }
    const double back = std::hypot(static_cast<double>(back_x), static_cast<double>(back_y));
    if (j == i + 1 || back < SensorAnalysis::kLongCounts) continue;
    AccelerationPair p;
    p.fast_stroke = fast.number;
    p.slow_stroke = strokes[i + 1].number;
    p.slow_strokes = j - i - 1;
    p.fast_counts = out;
    p.slow_counts = back;
    p.fast_peak_counts_per_s = *fast.peak_counts_per_s;
    p.slow_peak_counts_per_s = slow_peak;
    if (p.ratio() < 2.0 / 3 || p.ratio() > 1.5) continue;
    sum += p.ratio();
    r.pairs.push_back(p);
    i = j - 1;  // the strokes back are taken
  }
  if (r.pairs.empty()) {
    r.reason = "no fast stroke out and slow way back of 1000 counts or more";
    return r;
  }
  r.ratio = sum / static_cast<double>(r.pairs.size());
  r.above = *r.ratio > 1;
  if (r.pairs.size() < kPairsForVerdict) {
    r.reason = "only one fast stroke out and slow way back: two are needed";
    return r;
  }
  size_t within = 0, above = 0, below = 0;
  for (const AccelerationPair &p : r.pairs) {
    const double off = p.ratio() - 1;
    if (std::abs(off) <= SensorAnalysis::kAccelerationThreshold) {
      ++within;
    } else {
      ++(off > 0 ? above : below);
    }
  }
  if (within == r.pairs.size()) {
    r.verdict = SensorVerdict::Clean;
  } else if (above == r.pairs.size() || below == r.pairs.size()) {
    r.verdict = SensorVerdict::Fault;
  } else {
    r.reason = "the pairs disagree: some within 4 %, some not";
  }
  return r;
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  const size_t n = v.size();
  return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

// Strokes of rising speed over one repeated distance, in the order made: back and forth between
// two marks, so the series is the first four strokes or more of 100 counts or more in a row
// that are straight (within 5 % of their length) and each go back the way the one before came
// (within 25 degrees); freehand movement seldom does that. The first third of them (two or
// three: the slow start) set the distance: they must
// agree within 10 % and measure 500 counts or more. The series is those and the later strokes
// along the same axis. A stroke that lost counts also lost speed (a capped sensor never shows
// more than its cap a report), so the hand's speed in the series is taken as the distance over
// the stroke's time, first to last report: the hand did move the whole distance. That speed
// must rise to twice the first strokes' (their median). A later stroke short of 80 % of the
// distance fell — unless the hand was under twice the first strokes' speed (it stopped short)
// or it is under 10 % of the distance (a nudge). Two falls are skipping, when the strokes as
// fast as the first fall or faster mostly fell too (a sensor that loses track does so at every
// such speed); the speed the sensor holds to is the fastest peak among the strokes before the
// first fall.
Skipping judge_skipping(const std::vector<SensorStroke> &strokes) {
  Skipping r;
  std::vector<const SensorStroke *> candidates;
  const auto back_and_forth = [](const SensorStroke &a, const SensorStroke &b) {
    const double dot = static_cast<double>(a.dx) * static_cast<double>(b.dx) +
                       static_cast<double>(a.dy) * static_cast<double>(b.dy);
    return dot <= kBackAndForth * a.distance_counts() * b.distance_counts();
  };
  for (const SensorStroke &s : strokes) {
    if (s.distance_counts() < kSeriesMinCounts) continue;
    const bool joins =
        straight(s, kMaxSideways) && (candidates.empty() || back_and_forth(*candidates.back(), s));
    if (joins) {
      candidates.push_back(&s);
      continue;
    }
    if (candidates.size() >= 4) break;
    candidates.clear();
    if (straight(s, kMaxSideways)) candidates.push_back(&s);
  }
  if (candidates.size() < 4) {
    r.reason = "fewer than 4 straight strokes back and forth over one distance";
    return r;
  }
  const size_t first = std::clamp<size_t>((candidates.size() + 2) / 3, 2, 3);
  std::vector<double> lengths;
  for (size_t i = 0; i < first; ++i) lengths.push_back(candidates[i]->distance_counts());
  const double distance = median(lengths);
  if (distance < kSeriesMinDistance) {
    r.reason = "the first strokes are shorter than 500 counts";
    return r;
  }
  for (double l : lengths) {
    if (std::abs(l - distance) > kSeriesAgreement * distance) {
      r.reason = "the first strokes do not repeat one distance within 10 %";
      return r;
    }
  }
  r.distance_counts = distance;
  const auto hand_speed = [distance](const SensorStroke &s) {
    const double seconds = static_cast<double>(s.end_ns - s.start_ns) / 1e9;
    return seconds > 0 ? distance / seconds : std::numeric_limits<double>::infinity();
  };
  std::vector<double> base;
  for (size_t i = 0; i < first; ++i) base.push_back(hand_speed(*candidates[i]));
  const double base_speed = median(base);
  const bool x_axis = std::llabs(candidates[0]->dx) >= std::llabs(candidates[0]->dy);
  double fastest = 0;
  bool fallen = false;
  for (size_t i = 0; i < candidates.size(); ++i) {
    const SensorStroke &s = *candidates[i];
    if (i >= first && (std::llabs(s.dx) >= std::llabs(s.dy)) != x_axis) continue;
    const double length = s.distance_counts();
    if (length < kFallMinShare * distance) continue;
    ++r.series;
    const double speed = hand_speed(s);
    fastest = std::max(fastest, speed);
    if (i >= first && length < kFallBelow * distance && speed >= kSeriesSpeedRise * base_speed) {
      ++r.fell;
      if (!r.fell_at_hand_counts_per_s) r.fell_at_hand_counts_per_s = speed;
      fallen = true;
    } else if (!fallen && length >= kFallBelow * distance && s.peak_counts_per_s &&
               (!r.holds_up_to_counts_per_s ||
                *s.peak_counts_per_s > *r.holds_up_to_counts_per_s)) {
      r.holds_up_to_counts_per_s = s.peak_counts_per_s;
    }
  }
  uint64_t as_fast = 0;  // strokes after the first ones at the first fall's speed or faster
  if (r.fell_at_hand_counts_per_s) {
    for (size_t i = first; i < candidates.size(); ++i) {
      const SensorStroke &s = *candidates[i];
      if ((std::llabs(s.dx) >= std::llabs(s.dy)) != x_axis) continue;
      if (s.distance_counts() < kFallMinShare * distance) continue;
      if (hand_speed(s) >= *r.fell_at_hand_counts_per_s) ++as_fast;
    }
  }
  if (r.fell >= kFallsForSkipping && r.fell * 3 >= as_fast * 2) {
    r.verdict = SensorVerdict::Fault;
  } else if (r.fell >= kFallsForSkipping) {
    r.reason = "strokes fell short now and then, not at every speed above one";
  } else if (fastest < kSeriesSpeedRise * base_speed) {
    r.reason = "the strokes' speed did not rise to twice the first ones'";
  } else {
    r.verdict = SensorVerdict::Clean;
  }
  return r;
}

}  // namespace

// The largest count the device sent, and how many reports carried it. A path that caps every
// report (an 8-bit ±127 and the like) piles reports up at one magnitude: capped when at least
// 10 reports sit at the largest count and they are at least a quarter of the reports of half
// that count or more. An honest fast stroke touches its largest count for a few percent of its
// fast reports only (the top of its speed curve). Below 64 counts no cap is told from a steady
// hand: not run.
Cap judge_cap(uint32_t largest, uint64_t at_largest, uint64_t above_half, uint64_t reports) {
  Cap r;
  r.largest_count = largest;
  r.reports_at_largest = at_largest;
  r.reports_above_half = above_half;
  if (reports == 0) {
    r.reason = "no motion";
    return r;
  }
  r.share_of_reports_pct = static_cast<double>(at_largest) / static_cast<double>(reports) * 100;
  r.share_of_fast_pct =
      above_half ? static_cast<double>(at_largest) / static_cast<double>(above_half) * 100 : 0;
  if (largest < kCapMinCount) {
    r.reason = "no report carried 64 counts or more";
    return r;
  }
  r.verdict = at_largest >= kCapMinReports && r.share_of_fast_pct >= kCapMinShare * 100
                  ? SensorVerdict::Fault
                  : SensorVerdict::Clean;
  return r;
}

SensorResults SensorAnalysis::results() const {
  SensorResults r;
  r.first_ns = first_ns_;
  r.last_ns = last_ns_;
  r.reports = reports_;
  r.dx = dx_;
  r.dy = dy_;
  r.x_counts = x_counts_;
  r.y_counts = y_counts_;
  r.path_counts = path_;
  r.peak_counts_per_s = peak_;
  r.strokes = stroke_count_;
  r.listed = strokes_;
  r.cpi = cpi_;
  r.snapping = judge_all_snapping(strokes_, mouse_sensor_);
  r.acceleration = judge_acceleration(strokes_);
  r.skipping = judge_skipping(strokes_);
  r.cap = judge_cap(largest_, at_largest_, magnitudes_at_least((largest_ + 1) / 2), reports_);

  // Jitter: the sensor's moves of one count and back outside strokes, over that time.
  Jitter &j = r.jitter;
  j.events = jitter_events_;
  j.rest_s = std::max<double>(0, static_cast<double>(last_ns_ - first_ns_ - stroke_time_ns_) / 1e9);
  if (j.rest_s > 0) j.per_minute = static_cast<double>(j.events) / j.rest_s * 60;
  j.still_s = static_cast<double>(still_ns_) / 1e9;
  j.still_events = still_events_;
  if (last_ns_ - still_from_ns_ >= static_cast<int64_t>(kJitterRestSeconds * 1e9)) {
    j.still_s += static_cast<double>(last_ns_ - still_from_ns_) / 1e9;  // the stretch under way
    j.still_events += still_pending_;
  }
  if (j.still_s < kJitterRestSeconds) {
    j.reason = "the mouse never lay still for 10 s without a stroke";
  } else if (j.still_events >= kJitterEventsForFault &&
             static_cast<double>(j.still_events) / j.still_s * 60 >= kJitterPerMinuteForFault) {
    j.verdict = SensorVerdict::Fault;
  } else {
    j.verdict = SensorVerdict::Clean;
  }
  return r;
}

const char *verdict_name(SensorVerdict verdict, const char *fault) {
  switch (verdict) {
    case SensorVerdict::NotRun: return "not_run";
    case SensorVerdict::Clean: return "clean";
    case SensorVerdict::Fault: return fault;
  }
  return "";
}

}  // namespace qvn::diagnostics
