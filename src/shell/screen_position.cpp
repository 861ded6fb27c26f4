#include "shell/screen_position.h"

#include "common/saturate.h"

namespace qvn::shell {

std::pair<int32_t, int32_t> top_left_from_cocoa(const CocoaRect &rect, double main_display_height,
                                                double scale) {
  // Cocoa's y is the bottom edge measured upwards; the top edge measured downwards from the
  // main display's top is the display's height minus the rectangle's top.
  const double top = main_display_height - (rect.y + rect.height);
  return {saturating_round<int32_t>(rect.x * scale), saturating_round<int32_t>(top * scale)};
}

}  // namespace qvn::shell
