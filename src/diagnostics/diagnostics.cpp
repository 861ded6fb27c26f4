#include "diagnostics/diagnostics.h"

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <numbers>

namespace qvn::diagnostics {

namespace {

constexpr int64_t kHiResStep = 120;  // high-resolution units per classic wheel step

void keep_min(std::optional<int64_t> &slot, int64_t value) {
  if (!slot || value < *slot) slot = value;
}

}  // namespace

void DeviceDiagnostics::button(uint32_t button, bool pressed, int64_t time_ns) {
  if (button < 1 || button > kButtons) return;
  seen_ = true;
  ButtonState &state = button_state_[button - 1];
  ButtonFigures &figures = buttons_[button - 1];
  if (!pressed) {
    // A release while up repeats one already counted; the first release of a button that was
    // held before anything was seen is a real one.
    if (!state.down && (state.last_release_ns || state.last_press_ns)) return;
    state.down = false;
    ++figures.releases;
    state.last_release_ns = time_ns;
    return;
  }
  if (state.down) return;
  state.down = true;
  ++figures.presses;
  if (state.last_press_ns && time_ns >= *state.last_press_ns) {
    keep_min(figures.shortest_press_gap_ns, time_ns - *state.last_press_ns);
  }
  state.last_press_ns = time_ns;
  if (!state.last_release_ns) return;
  const int64_t gap = time_ns - *state.last_release_ns;
  // A clock that ticks in whole milliseconds can stamp the release and the press alike: a gap
  // of zero is the worst bounce, not no gap. A negative one tells nothing.
  if (gap < 0 || gap > settings_.chatter_threshold_ns) return;
  ++figures.bounce_count;
  if (figures.bounces.size() < kMaxListed)
    figures.bounces.push_back({*state.last_release_ns, time_ns});
  keep_min(figures.shortest_bounce_ns, gap);
}

void DeviceDiagnostics::wheel(Axis axis, int64_t steps, int64_t time_ns) {
  if (steps == 0) return;
  seen_ = true;
  AxisState &state = axes_[static_cast<size_t>(axis)];
  const int direction = steps > 0 ? 1 : -1;
  // A record of a thousand steps is the same run throughout; more than three of them tell
  // nothing new, so the bookkeeping stays bounded whatever a device claims.
  const uint64_t count =
      steps > 0 ? static_cast<uint64_t>(steps) : 0 - static_cast<uint64_t>(steps);
  (direction > 0 ? state.figures.positive_steps : state.figures.negative_steps) += count;
  for (uint64_t i = 0; i < count && i < 3; ++i) step(state, direction, time_ns);
}

void DeviceDiagnostics::wheel_hi_res(Axis axis, int64_t units, int64_t time_ns) {
  AxisState &state = axes_[static_cast<size_t>(axis)];
  state.hi_res_rest += units;
  const int64_t steps = state.hi_res_rest / kHiResStep;  // toward zero: a part step waits
  state.hi_res_rest -= steps * kHiResStep;
  wheel(axis, steps, time_ns);
}

void DeviceDiagnostics::step(AxisState &s, int direction, int64_t time_ns) {
  const int64_t window = settings_.reversal_window_ns;
  auto push = [&](int dir, int64_t t) {
    if (dir != s.run_direction) s.run_count = 0;
    s.run_direction = dir;
    s.run_times[1] = s.run_times[0];
    s.run_times[0] = t;
    if (s.run_count < 2) ++s.run_count;
  };
  if (s.pending) {
    if (direction == s.run_direction) {
      if (time_ns - s.pending_ns <= window) {
        ++s.pending_after;
        if (s.pending_before + s.pending_after >= 3) {
          ++s.figures.reversal_count;
          if (s.figures.reversals.size() < kMaxListed) {
            s.figures.reversals.push_back({s.pending_ns, -s.run_direction});
          }
          s.pending = false;
        }
      } else {
        s.pending = false;  // the run did not come back soon enough
      }
      push(direction, time_ns);
      return;
    }
    // Two steps the new way: the wheel turned round, it did not slip.
    s.pending = false;
    s.run_direction = direction;
    s.run_count = 1;
    s.run_times[0] = s.pending_ns;
    push(direction, time_ns);
    return;
  }
  if (s.run_direction == 0 || direction == s.run_direction) {
    push(direction, time_ns);
    return;
  }
  int before = 0;
  for (int i = 0; i < s.run_count; ++i) {
    if (time_ns - s.run_times[static_cast<size_t>(i)] <= window) ++before;
  }
  if (before == 0) {
    push(direction, time_ns);  // a new run after a pause
    return;
  }
  // The run's steps after this one are counted afresh; the run keeps its direction.
  s.pending = true;
  s.pending_ns = time_ns;
  s.pending_before = before;
  s.pending_after = 0;
  s.run_count = 0;
}

double Stroke::counts() const {
  return std::hypot(static_cast<double>(sum_dx), static_cast<double>(sum_dy));
}

double Stroke::angle_degrees() const {
  // Device y grows toward the user; the angle reads as drawn on paper.
  return std::atan2(-static_cast<double>(sum_dy), static_cast<double>(sum_dx)) * 180 /
             std::numbers::pi +
         0.0;  // a level stroke reads 0, not -0
}

void StrokeMeter::button(uint32_t device, uint32_t button, bool pressed, int64_t time_ns) {
  (void)time_ns;
  if (button != 1) return;
  if (!holding_) {
    if (!pressed) return;
    holding_ = true;
    changed_ = false;
    device_ = device;
    current_ = {};
    return;
  }
  if (device != device_) {
    changed_ = true;  // another mouse's left button took part
    return;
  }
  if (pressed) return;
  holding_ = false;
  Result r;
  r.stroke = current_;
  if (changed_) {
    r.verdict = Verdict::DeviceChanged;
  } else if (current_.counts() < kMinCounts) {
    r.verdict = Verdict::TooShort;
  } else {
    r.cpi = current_.counts() / inches_;
  }
  results_.push_back(r);
}

void StrokeMeter::motion(uint32_t device, int32_t dx, int32_t dy) {
  if (!holding_) return;
  if (device != device_) {
    if (dx != 0 || dy != 0) changed_ = true;
    return;
  }
  current_.sum_dx += dx;
  current_.sum_dy += dy;
}

void StrokeMeter::device_lost(uint32_t device) {
  if (!holding_ || device != device_) return;
  holding_ = false;
  Result r;
  r.verdict = Verdict::DeviceChanged;
  r.stroke = current_;
  results_.push_back(r);
}

CpiSummary summarise(const std::vector<StrokeMeter::Result> &results,
                     std::optional<double> reported_dpi) {
  CpiSummary s;
  double sum = 0, sum_angle = 0;
  for (const auto &r : results) {
    if (r.verdict != StrokeMeter::Verdict::Measured) continue;
    ++s.strokes;
    sum += r.cpi;
    sum_angle += r.stroke.angle_degrees();
  }
  if (s.strokes == 0) return s;
  const auto n = static_cast<double>(s.strokes);
  s.mean = sum / n;
  s.mean_angle_degrees = sum_angle / n;
  double squares = 0;
  for (const auto &r : results) {
    if (r.verdict == StrokeMeter::Verdict::Measured) squares += (r.cpi - s.mean) * (r.cpi - s.mean);
  }
  s.spread = std::sqrt(squares / n);
  if (reported_dpi && *reported_dpi > 0) {
    s.deviation_percent = (s.mean - *reported_dpi) / *reported_dpi * 100;
  }
  return s;
}

std::optional<double> parse_length_inches(const char *text) {
  if (text == nullptr || *text == '\0') return std::nullopt;
  char *end = nullptr;
  const double value = std::strtod(text, &end);
  if (end == text || !std::isfinite(value) || value <= 0) return std::nullopt;
  if (*end == ' ') ++end;
  double inches = 0;
  if (std::strcmp(end, "cm") == 0) {
    inches = value / 2.54;
  } else if (std::strcmp(end, "mm") == 0) {
    inches = value / 25.4;
  } else if (std::strcmp(end, "in") == 0) {
    inches = value;
  } else {
    return std::nullopt;
  }
  // Checked once converted: the division may have made the length 0.
  if (!(inches >= kShortestLengthIn && inches <= kLongestLengthIn)) return std::nullopt;
  return inches;
}

}  // namespace qvn::diagnostics
