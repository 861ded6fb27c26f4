// Synthetic mice for the sensor analysis: a hand's motion made into the reports a sensor sends,
// honest or with one of the faults people test for, on the report shapes real mice have. The
// unit tests, the benchmark and the VM level's uhid mice (qvn-uhid sensormouse) all play these,
// so a stream judged in a table is the stream the kernel carries. Header-only, standard C++.
//
// A mouse polls every `period_ns`. At each poll the hand has moved by some sub-count delta; the
// sensor (with its faults) adds that to its own position and reports the whole counts it has
// crossed since its last report, when there are any: a mouse reports only when it has moved.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <numbers>
#include <string>
#include <vector>

namespace qvn::sensor_streams {

struct Report {
  int64_t t_ns = 0;
  int32_t dx = 0, dy = 0;
};

enum class Snap : uint8_t {
  None,
  Straighten,  // within the snap angle of an axis, motion across it is dropped
  Staircase,   // ... held back and let out in steps: a diagonal in axis-only runs
};

struct Mouse {
  int64_t period_ns = 1'000'000;  // 1000 Hz
  bool whole_ms = false;          // timestamps floored to the millisecond
  // Moved slowly (under 4 counts a poll), it reports in bursts: 2 to 9 polls in a row, then 2
  // to 19 without a report (their motion comes with the next burst), in a fixed pseudo-random
  // order. Faster, it reports at every poll.
  bool bursts = false;
  int32_t cap = 0;            // reports carry at most this many counts per axis; the rest is lost
  double gain = 1;            // counts multiplied by this while the hand is faster than...
  double gain_above_cps = 0;  // ... this (counts per second of the true motion)
  double lose_above_cps = 0;  // faster than this (when set), 70 % of the motion is lost
  Snap snap = Snap::None;
  double snap_within_deg = 20;
  double staircase_step = 12;  // counts held back across the axis before they are let out
  double jitter_every_ms = 0;  // at rest: a count to +x and back one poll later, this often
};

// Shapes of real mice, for tables: name and mouse.
struct Shape {
  const char *name;
  Mouse mouse;
};
inline std::vector<Shape> real_shapes() {
  std::vector<Shape> shapes;
  Mouse m;
  shapes.push_back({"usb_1000hz", m});
  m.period_ns = 8'000'000;
  shapes.push_back({"usb_125hz", m});
  m.period_ns = 2'000'000;
  m.bursts = true;
  shapes.push_back({"500hz_bursts", m});
  m = Mouse{};
  m.period_ns = 12'000'000;
  shapes.push_back({"ps2_83hz", m});
  m.period_ns = 11'250'000;
  shapes.push_back({"bluetooth_11_25ms", m});
  m.period_ns = 125'000;
  m.whole_ms = true;
  shapes.push_back({"8000hz_whole_ms", m});
  return shapes;
}

class Hand {
 public:
  explicit Hand(const Mouse &mouse, int64_t start_ns = 1'000'000'000)
      : mouse_(mouse), start_ns_(start_ns) {}

  // Moves by (dx, dy) counts over `ms`: at an even speed, or with a hand's bell-shaped speed
  // (minimum jerk: peak 1.875 times the mean).
  void move(double dx, double dy, double ms, bool bell = false) {
    const int64_t polls = std::max<int64_t>(1, std::llround(ms * 1e6 / mouse_.period_ns));
    double done_x = 0, done_y = 0;
    held_ = 0;
    for (int64_t k = 1; k <= polls; ++k) {
      const double tau = static_cast<double>(k) / static_cast<double>(polls);
      const double s = bell ? tau * tau * tau * (10 - 15 * tau + 6 * tau * tau) : tau;
      const double step_x = dx * s - done_x, step_y = dy * s - done_y;
      done_x = dx * s;
      done_y = dy * s;
      poll(step_x, step_y, k == polls);
    }
  }
  // The mouse lies still for `ms` (with its jitter, if it has any).
  void rest(double ms) {
    const int64_t polls = std::max<int64_t>(1, std::llround(ms * 1e6 / mouse_.period_ns));
    const int64_t every =
        mouse_.jitter_every_ms > 0
            ? std::max<int64_t>(2, std::llround(mouse_.jitter_every_ms * 1e6 / mouse_.period_ns))
            : 0;
    for (int64_t k = 1; k <= polls; ++k) {
      if (every && k % every == 0 && k + 1 <= polls) {
        emit(1, 0);  // noise, beside the sensor's position
        next_poll();
        emit(-1, 0);
        ++k;
      }
      poll(0, 0, false);
    }
  }
  const std::vector<Report> &reports() const { return reports_; }
  int64_t start_ns() const { return start_ns_; }
  int64_t now_ns() const { return start_ns_ + polls_ * mouse_.period_ns; }

 private:
  int64_t time_ns() const {
    const int64_t t = start_ns_ + polls_ * mouse_.period_ns;
    return mouse_.whole_ms ? t / 1'000'000 * 1'000'000 : t;
  }
  void next_poll() { ++polls_; }
  void emit(int32_t dx, int32_t dy) {
    if (dx != 0 || dy != 0) reports_.push_back({time_ns(), dx, dy});
  }
  bool reporting_poll() {
    if (!mouse_.bursts) return true;
    if (left_ > 0) {
      --left_;
      return in_burst_;
    }
    in_burst_ = !in_burst_;
    left_ = in_burst_ ? draw(2, 9) - 1 : draw(2, 19) - 1;
    return in_burst_;
  }
  uint32_t draw(uint32_t from, uint32_t to) {
    lcg_ = lcg_ * 1103515245u + 12345u;
    return from + (lcg_ >> 16) % (to - from + 1);
  }

  // One poll: the hand moved by (step_x, step_y); the sensor counts it with its faults.
  void poll(double step_x, double step_y, bool last_of_move) {
    next_poll();
    const double speed = std::hypot(step_x, step_y) / (static_cast<double>(mouse_.period_ns) / 1e9);
    if (mouse_.gain_above_cps > 0 && speed > mouse_.gain_above_cps) {
      step_x *= mouse_.gain;
      step_y *= mouse_.gain;
    }
    if (mouse_.lose_above_cps > 0 && speed > mouse_.lose_above_cps) {
      step_x *= 0.3;
      step_y *= 0.3;
    }
    if (mouse_.snap != Snap::None && speed > 0) {
      const bool x_main = std::abs(step_x) >= std::abs(step_y);
      double &across = x_main ? step_y : step_x;
      const double along = x_main ? step_x : step_y;
      const double off = std::atan2(std::abs(across), std::abs(along)) * 180 / std::numbers::pi;
      if (off <= mouse_.snap_within_deg) {
        if (mouse_.snap == Snap::Straighten) {
          across = 0;
        } else {
          held_ += across;
          across = 0;
          if (std::abs(held_) >= mouse_.staircase_step || last_of_move) {
            across = held_;
            held_ = 0;
          }
        }
      }
    }
    fx_ += step_x;
    fy_ += step_y;
    if (!reporting_poll() && speed * static_cast<double>(mouse_.period_ns) / 1e9 < 4) return;
    int64_t want_x = static_cast<int64_t>(std::floor(fx_)) - ex_;
    int64_t want_y = static_cast<int64_t>(std::floor(fy_)) - ey_;
    if (mouse_.cap > 0) {
      const int64_t cx = std::clamp<int64_t>(want_x, -mouse_.cap, mouse_.cap);
      const int64_t cy = std::clamp<int64_t>(want_y, -mouse_.cap, mouse_.cap);
      fx_ -= static_cast<double>(want_x - cx);  // counts beyond the cap are lost
      fy_ -= static_cast<double>(want_y - cy);
      want_x = cx;
      want_y = cy;
    }
    ex_ += want_x;
    ey_ += want_y;
    emit(static_cast<int32_t>(want_x), static_cast<int32_t>(want_y));
  }

  Mouse mouse_;
  int64_t start_ns_;
  int64_t polls_ = 0;
  double fx_ = 0.5, fy_ = 0.5;  // the sensor's position, between two counts
  int64_t ex_ = 0, ey_ = 0;     // the counts reported so far
  double held_ = 0;
  bool in_burst_ = false;
  uint32_t left_ = 0;
  uint32_t lcg_ = 12345;
  std::vector<Report> reports_;
};

// The tests' procedures as a hand does them.

// Angle snapping: slow strokes along a ruler 6 degrees off the x axis, out and back, then along
// one 10 degrees off the y axis; each 2400 counts in 2 s.
inline void snapping_strokes(Hand &h) {
  for (const double deg : {6.0, 10.0}) {
    const double a = deg * std::numbers::pi / 180;
    const double along = 2400 * std::cos(a), across = 2400 * std::sin(a);
    const bool y_main = deg == 10.0;
    for (const double sign : {1.0, -1.0}) {
      h.move(sign * (y_main ? across : along), sign * (y_main ? along : -across), 2000);
      h.rest(400);
    }
  }
}

// Acceleration: a fast stroke out (3000 counts in 120 ms) and a slow one back (in 2.5 s), twice,
// the second time along y.
inline void acceleration_pairs(Hand &h) {
  h.move(3000, 40, 120, true);
  h.rest(400);
  h.move(-3000, -40, 2500);
  h.rest(400);
  h.move(-30, 3000, 120, true);
  h.rest(400);
  h.move(30, -3000, 2500);
  h.rest(400);
}

// Skipping and caps: one distance (3000 counts along x), back and forth, faster each time: from
// 1.5 s down to 20 ms a stroke (peaks from 3750 to 281000 counts/s).
inline void rising_series(Hand &h) {
  double sign = 1;
  for (const double ms :
       {1500.0, 1000.0, 600.0, 350.0, 200.0, 120.0, 70.0, 45.0, 30.0, 25.0, 20.0}) {
    h.move(sign * 3000, sign * 25, ms, true);
    h.rest(400);
    sign = -sign;
  }
}

// The mouse lies still for 12 s.
inline void lie_still(Hand &h) { h.rest(12'000); }

// The faulty mice of the tables and the VM rows, each on top of `base`.
inline Mouse staircase(Mouse base) {
  base.snap = Snap::Staircase;
  return base;
}
inline Mouse straightening(Mouse base) {
  base.snap = Snap::Straighten;
  return base;
}
// Counts grow by 8 % above 20000 counts/s: the fast stroke out comes out 1.08 times as long.
inline Mouse accelerating(Mouse base) {
  base.gain = 1.08;
  base.gain_above_cps = 20'000;
  return base;
}
inline Mouse capped(Mouse base) {
  base.cap = 127;
  return base;
}
inline Mouse skipping(Mouse base) {
  base.lose_above_cps = 60'000;
  return base;
}
inline Mouse jittery(Mouse base) {
  base.jitter_every_ms = 500;
  return base;
}

}  // namespace qvn::sensor_streams
