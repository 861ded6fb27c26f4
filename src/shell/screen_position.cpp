#include "shell/screen_position.h"

#include <cmath>
#include <limits>

namespace qvn::shell {
namespace {

int32_t round_to_i32(double v) {
  if (std::isnan(v)) return 0;
  const double r = std::round(v);  // halves away from zero
  if (r <= static_cast<double>(std::numeric_limits<int32_t>::min())) return std::numeric_limits<int32_t>::min();
  if (r >= static_cast<double>(std::numeric_limits<int32_t>::max())) return std::numeric_limits<int32_t>::max();
  return static_cast<int32_t>(r);
}

}  // namespace

std::pair<int32_t, int32_t> top_left_from_cocoa(const CocoaRect &rect, double main_display_height,
                                                double scale) {
  // Cocoa's y is the bottom edge measured upwards; the top edge measured downwards from the
  // main display's top is the display's height minus the rectangle's top.
  const double top = main_display_height - (rect.y + rect.height);
  return {round_to_i32(rect.x * scale), round_to_i32(top * scale)};
}

}  // namespace qvn::shell
