/*
 * Judges switches, wheel and CPI from timestamped device events. DeviceDiagnostics keeps running
 * state per button and axis, so the events of one device must arrive in order. StrokeMeter
 * collects motion between a left press and its release and files a result for each stroke;
 * summarise then averages the measured ones, and cpi_check_line words the verdict from that
 * summary. Times are in nanoseconds throughout.
 */
#include "diagnostics/diagnostics.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <numbers>

#include "common/saturate.h"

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
  // A repeated press while down is dropped before it touches the counts or the times, so the gap
  // below runs from a release that followed the previous press.
  if (state.down) return;
  state.down = true;
  ++figures.presses;
  // If the clock stepped back, the press still counts and its time is stored, but no press gap is
  // taken from it.
  if (state.last_press_ns && time_ns >= *state.last_press_ns) {
    keep_min(figures.shortest_press_gap_ns, time_ns - *state.last_press_ns);
  }
  state.last_press_ns = time_ns;
  if (!state.last_release_ns) return;
  const int64_t gap = time_ns - *state.last_release_ns;
  // A clock that ticks in whole milliseconds can stamp the release and the press alike: a gap
  // of zero is the worst bounce, not no gap. A negative one tells nothing.
  if (gap < 0 || gap > settings_.chatter_threshold_ns) return;
  // The threshold itself still counts: at 25 ms, a release at 1000 ms and a press at 1025 ms is a
  // bounce, a press at 1026 ms is not. The count and the shortest gap go on after the list is
  // full.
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
  const uint64_t count = magnitude(steps);
  (direction > 0 ? state.figures.positive_steps : state.figures.negative_steps) += count;
  for (uint64_t i = 0; i < count && i < 3; ++i) step(state, direction, time_ns);
}

// Units add up until they make a whole step. For example 100 and then 50 give one step with 30
// left over; a following -40 leaves -10 and no step, so wheel() gets 0 and ignores it.
void DeviceDiagnostics::wheel_hi_res(Axis axis, int64_t units, int64_t time_ns) {
  AxisState &state = axes_[static_cast<size_t>(axis)];
  state.hi_res_rest += units;
  const int64_t steps = state.hi_res_rest / kHiResStep;  // toward zero: a part step waits
  state.hi_res_rest -= steps * kHiResStep;
  wheel(axis, steps, time_ns);
}

// Finds a lone step against the run. It is held as pending until later steps decide: the run
// resuming makes it a reversal, a second step the same way makes it a turn. With a 100 ms window,
// steps up at 0 and 50 ms, down at 90 and up at 120 give two steps before and one after, so the
// down step is a reversal.
void DeviceDiagnostics::step(AxisState &s, int direction, int64_t time_ns) {
  const int64_t window = settings_.reversal_window_ns;
  // Records a step of the run, newest first. A change of direction restarts the count, so stale
  // entries in run_times are not read.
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
        // Three run steps around the candidate are needed. With one before it, two must follow,
        // each within the window measured from the candidate and not from the step before.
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
    // The pending step becomes the first of the new run and the current one the second, so both
    // can vouch for a later candidate.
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
  // Counts how many of the kept run steps, at most two, lie close enough before this one.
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

// Straight-line distance between the ends, not the path travelled: sums of 300 and 400 give 500
// counts.
double CpiStroke::counts() const {
  return std::hypot(static_cast<double>(sum_dx), static_cast<double>(sum_dy));
}

double CpiStroke::angle_degrees() const {
  // Device y grows toward the user; the angle reads as drawn on paper.
  return std::atan2(-static_cast<double>(sum_dy), static_cast<double>(sum_dx)) * 180 /
             std::numbers::pi +
         0.0;  // a level stroke reads 0, not -0
}

// The device whose left press starts the stroke owns it until its own release. A left press or
// release from another device in between spoils the stroke but does not end it.
void StrokeMeter::button(uint32_t device, uint32_t button, bool pressed, int64_t time_ns) {
  (void)time_ns;
  if (button != 1) return;
  if (!holding_) {
    if (!pressed) return;
    holding_ = true;
    changed_ = false;
    moved_ = false;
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
  if (!moved_ && !changed_) return;  // a click
  Result r;
  r.stroke = current_;
  // A change of device is tested first, so a spoiled stroke is refused whatever its length.
  if (changed_) {
    r.verdict = Verdict::DeviceChanged;
  } else if (current_.counts() < kMinCounts) {
    r.verdict = Verdict::TooShort;
  } else {
    // 4000 counts over 4 inches is 1000 CPI. The length must be above zero, as parse_length_inches
    // ensures for what it returns.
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
  // Kept apart from the sums, since a stroke out and back can add up to 0 and is still no click.
  moved_ = moved_ || dx != 0 || dy != 0;
}

// Ends the stroke at once, even without motion, because its release may not come. Should one still
// arrive, button() ignores it as nothing is held.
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
  double sum = 0, sum_cos = 0, sum_sin = 0;
  for (const auto &r : results) {
    if (r.verdict != StrokeMeter::Verdict::Measured) {
      ++s.refused;
      continue;
    }
    ++s.strokes;
    sum += r.cpi;
    const double a = r.stroke.angle_degrees() * std::numbers::pi / 180;
    sum_cos += std::cos(a);
    sum_sin += std::sin(a);
  }
  // Leaves the mean at 0 and avoids dividing by zero below.
  if (s.strokes == 0) return s;
  const auto n = static_cast<double>(s.strokes);
  s.mean = sum / n;
  s.mean_angle_degrees = std::atan2(sum_sin, sum_cos) * 180 / std::numbers::pi + 0.0;
  double squares = 0;
  for (const auto &r : results) {
    if (r.verdict == StrokeMeter::Verdict::Measured) squares += (r.cpi - s.mean) * (r.cpi - s.mean);
  }
  // Strokes of 1000 and 1100 CPI have a mean of 1050 and a spread of 50; against a reported 1000
  // the deviation is +5 %.
  s.spread = std::sqrt(squares / n);
  if (reported_dpi && *reported_dpi > 0) {
    s.deviation_percent = (s.mean - *reported_dpi) / *reported_dpi * 100;
  }
  return s;
}

CheckLine cpi_check_line(const CpiSummary &s, bool held_at_end) {
  // The units differ: kAgree is a fraction, kFromReported is already a percentage.
  constexpr double kAgree = 0.05, kFromReported = 10;
  CheckLine l;
  l.check_en = "CPI";
  l.check_zh = "CPI";
  const auto say = [&l](CheckOutcome outcome, std::string en, std::string zh) {
    l.outcome = outcome;
    l.reason_en = std::move(en);
    l.reason_zh = std::move(zh);
  };
  char en[256], zh[256];
  if (s.strokes == 0) {
    if (held_at_end) {
      say(CheckOutcome::NotRun, "the run ended with the left button held: no stroke finished",
          "记录结束时左键仍按着：没有完成的划动");
    } else if (s.refused > 0) {
      say(CheckOutcome::NotRun, "every stroke was refused: none measured",
          "所有划动都被拒绝：没有测量");
    } else {
      say(CheckOutcome::NotRun, "no stroke: hold the left button while moving along a ruler",
          "没有划动：按住左键沿尺子移动鼠标");
    }
    return l;
  }
  const double spread_pct = s.mean > 0 ? s.spread / s.mean * 100 : 0;
  // Tested before the deviation, so scattered strokes cannot lead to a fault. A spread of 50 on a
  // mean of 1050 is 4.8 % and passes; a single stroke has a spread of 0.
  if (spread_pct > kAgree * 100) {
    std::snprintf(en, sizeof en, "the %zu strokes disagree by %.0f %%: measure along a ruler",
                  s.strokes, spread_pct);
    std::snprintf(zh, sizeof zh, "%zu 次划动相差 %.0f %%：请沿尺子测量", s.strokes, spread_pct);
    say(CheckOutcome::NotRun, en, zh);
    return l;
  }
  const bool off = s.deviation_percent && std::abs(*s.deviation_percent) > kFromReported;
  if (off && s.strokes >= 2) {
    std::snprintf(en, sizeof en,
                  "measured %.0f CPI over %zu strokes, %+.1f %% from what it reports", s.mean,
                  s.strokes, *s.deviation_percent);
    std::snprintf(zh, sizeof zh, "%zu 次划动测得 %.0f CPI，与鼠标报告值相差 %+.1f %%", s.strokes,
                  s.mean, *s.deviation_percent);
    say(CheckOutcome::Fault, en, zh);
    return l;
  }
  // One stroke may have been drawn badly, so it asks for another instead of blaming the mouse.
  if (off) {
    std::snprintf(en, sizeof en,
                  "one stroke measured %.0f CPI, %+.1f %% from what it reports: measure again",
                  s.mean, *s.deviation_percent);
    std::snprintf(zh, sizeof zh, "一次划动测得 %.0f CPI，与鼠标报告值相差 %+.1f %%：请再测一次",
                  s.mean, *s.deviation_percent);
    say(CheckOutcome::NotRun, en, zh);
    return l;
  }
  std::snprintf(en, sizeof en, "measured %.0f CPI over %zu stroke%s", s.mean, s.strokes,
                s.strokes == 1 ? "" : "s");
  std::snprintf(zh, sizeof zh, "%zu 次划动测得 %.0f CPI", s.strokes, s.mean);
  // Copied out first, because the same buffers are reused for the part about the deviation.
  std::string reason_en = en, reason_zh = zh;
  if (s.deviation_percent) {
    std::snprintf(en, sizeof en, ", %+.1f %% from what it reports", *s.deviation_percent);
    std::snprintf(zh, sizeof zh, "，与鼠标报告值相差 %+.1f %%", *s.deviation_percent);
    reason_en += en;
    reason_zh += zh;
  }
  // The unfinished stroke does not alter a pass; it is just mentioned.
  if (held_at_end) {
    reason_en += "; the run ended with the left button held";
    reason_zh += "；记录结束时左键仍按着";
  }
  say(CheckOutcome::Pass, reason_en, reason_zh);
  return l;
}

std::optional<double> parse_length_inches(const char *text) {
  if (text == nullptr || *text == '\0') return std::nullopt;
  char *end = nullptr;
  const double value = std::strtod(text, &end);
  if (end == text || !std::isfinite(value) || value <= 0) return std::nullopt;
  // Skips one space at most. The unit must then be the whole rest of the text, so "10 cm" is read
  // and "10cmx" is not.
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

void measure_strokes(StrokeMeter &meter, const std::vector<DeviceRecord> &records,
                     const std::vector<uint32_t> &lost) {
  for (const DeviceRecord &r : records) {
    const DeviceEvent &e = r.event;
    if (e.kind == DeviceEventKind::Button) {
      meter.button(r.device, e.button, e.value != 0, static_cast<int64_t>(e.timestamp));
    } else if (e.kind == DeviceEventKind::Motion) {
      meter.motion(r.device, e.dx, e.dy);
    }
  }
  // Losses come after the records, so a release read in the same batch still completes its stroke.
  for (const uint32_t device : lost) meter.device_lost(device);
}

}  // namespace qvn::diagnostics
