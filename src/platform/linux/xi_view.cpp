#include "platform/linux/xi_view.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdlib>

#include "common/saturate.h"

namespace qvn::bridge::linux_x11 {

namespace {

// Whole steps in `remainder`, taken out of it and held within int64_t. A hair of tolerance so
// that increments such as 1/3 of a step add up to a whole step despite binary rounding. A
// remainder that is not a finite number (a valuator value beyond a double) scrolls nothing.
int64_t take_whole_steps(double &remainder) {
  if (!std::isfinite(remainder)) {
    remainder = 0;
    return 0;
  }
  const double nudged = remainder + std::copysign(1e-9, remainder);
  const double whole = std::trunc(nudged);
  if (whole == 0) return 0;
  remainder -= whole;
  // Beyond what a double holds to the step there is nothing to carry.
  if (std::fabs(remainder) < 1e-9 || std::fabs(remainder) >= 1) remainder = 0;
  return saturating_round<int64_t>(whole);
}

// Whole pixels of a movement, rounded half away from zero and held within int64_t. A movement
// that is not a finite number (a pointer position gone wrong) moves nothing.
int64_t rounded_pixels(double v) { return std::isfinite(v) ? saturating_round<int64_t>(v) : 0; }

// Whole pixels of `raw` plus what `remainder` carries, rounded half away from zero; the rest
// stays in `remainder`.
int64_t take_whole_pixels(double &remainder, double raw) {
  if (!std::isfinite(raw)) return 0;
  remainder += raw;
  const int64_t whole = rounded_pixels(remainder);
  remainder -= static_cast<double>(whole);
  // Beyond what a double holds to the pixel (or a saturated value) there is nothing to carry.
  if (!std::isfinite(remainder) || std::fabs(remainder) > 0.5) remainder = 0;
  return whole;
}

const Valuator *find_valuator(std::span<const Valuator> valuators, int number) {
  for (const Valuator &v : valuators) {
    if (v.number == number) return &v;
  }
  return nullptr;
}

// The platform's button number of an X button: 1 left, 3 right, 2 middle, 8 and 9 the sides.
std::optional<int64_t> platform_button(int x_button) {
  switch (x_button) {
    case 1: return 0;
    case 3: return 1;
    case 2: return 2;
    case 8: return 3;
    case 9: return 4;
    default: return std::nullopt;
  }
}

}  // namespace

bool needs_pointer_position(const RawInput &input) {
  return input.evtype == kXiRawMotion && (find_valuator(input.valuators, 0) != nullptr ||
                                          find_valuator(input.valuators, 1) != nullptr);
}

RawEventRecords view_raw_event(const RawInput &input, DeviceAxes &axes,
                               const std::optional<PointerPosition> &pointer,
                               const std::optional<PointerPosition> &previous, int scale) {
  RawEventRecords out;
  const auto add = [&out](const NativeMouseEvent &record) { out.records[out.count++] = record; };
  const uint64_t time_ns = input.time_ms * 1'000'000ull;
  if (scale < 1) scale = 1;

  if (input.evtype == kXiRawButtonPress || input.evtype == kXiRawButtonRelease) {
    const bool press = input.evtype == kXiRawButtonPress;
    if (input.detail >= 4 && input.detail <= 7) {
      // The valuators already carry emulated steps; a release is not a step.
      if (!press || (input.flags & kXiPointerEmulated) != 0) return out;
      switch (input.detail) {
        case 4: scroll_records(1, 0, time_ns, add); break;
        case 5: scroll_records(-1, 0, time_ns, add); break;
        case 6: scroll_records(0, -1, time_ns, add); break;
        default: scroll_records(0, 1, time_ns, add); break;
      }
      return out;
    }
    const std::optional<int64_t> number = platform_button(input.detail);
    if (!number) return out;
    const std::optional<uint32_t> button = record_button(*number);
    if (button) add(button_record(*button, press, time_ns));
    return out;
  }

  if (input.evtype != kXiRawMotion) return out;

  // Scrolling first, like a scroll event that a tap would see before the next move. Scroll
  // movement the server made up from a button 4 to 7 press is counted from that press.
  int64_t vertical_steps = 0;
  int64_t horizontal_steps = 0;
  const bool emulated = (input.flags & kXiPointerEmulated) != 0;
  for (const ScrollAxis &axis : emulated ? std::span<const ScrollAxis>() : axes.scroll) {
    const Valuator *v = find_valuator(input.valuators, axis.number);
    if (v == nullptr || axis.increment == 0 || !std::isfinite(v->raw)) continue;
    double &remainder = axis.horizontal ? axes.horizontal_remainder : axes.vertical_remainder;
    remainder += v->raw / axis.increment;
    const int64_t steps = take_whole_steps(remainder);
    // X counts down as positive; records count up as positive.
    if (axis.horizontal) {
      horizontal_steps = saturating_add(horizontal_steps, steps);
    } else {
      vertical_steps = saturating_sub(vertical_steps, steps);
    }
  }
  scroll_records(vertical_steps, horizontal_steps, time_ns, add);

  if (!needs_pointer_position(input) || !pointer) return out;
  int64_t dx = 0;
  int64_t dy = 0;
  if (axes.absolute_xy) {
    if (previous) {
      dx = rounded_pixels(pointer->root_x - previous->root_x);
      dy = rounded_pixels(pointer->root_y - previous->root_y);
    }
  } else {
    const Valuator *x = find_valuator(input.valuators, 0);
    const Valuator *y = find_valuator(input.valuators, 1);
    dx = x != nullptr ? take_whole_pixels(axes.x_remainder, x->raw) : 0;
    dy = y != nullptr ? take_whole_pixels(axes.y_remainder, y->raw) : 0;
  }
  add(motion_record(pointer->root_x / scale, pointer->root_y / scale, dx, dy, time_ns));
  return out;
}

bool FrameTracker::begins_frame(int source_id, const RawInput &input) {
  if ((input.flags & kXiPointerEmulated) != 0) return false;
  const bool motion = input.evtype == kXiRawMotion;
  const std::pair<int, int> button{input.evtype, input.detail};
  bool same = started_ && source_id == source_id_ && input.time_ms == time_ms_;
  if (same && motion) {
    same = std::none_of(input.valuators.begin(), input.valuators.end(), [&](const Valuator &v) {
      return std::find(valuators_.begin(), valuators_.end(), v.number) != valuators_.end();
    });
  } else if (same) {
    same = std::find(buttons_.begin(), buttons_.end(), button) == buttons_.end();
  }
  if (!same) {
    started_ = true;
    source_id_ = source_id;
    time_ms_ = input.time_ms;
    valuators_.clear();
    buttons_.clear();
  }
  if (motion) {
    for (const Valuator &v : input.valuators) valuators_.push_back(v.number);
  } else {
    buttons_.push_back(button);
  }
  return !same;
}

int whole_window_scale(double scale) {
  if (!(scale >= 1.0)) return 1;  // NaN too
  if (scale >= static_cast<double>(INT_MAX)) return INT_MAX;
  return static_cast<int>(std::lround(scale));
}

}  // namespace qvn::bridge::linux_x11
