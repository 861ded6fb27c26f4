// Where a window's content area sits on the desktop, in the form the Window interface answers
// (top-left corner, origin at the top-left of the main display, y downwards, physical pixels),
// from the form a system gives it. Plain arithmetic, so that it is tested without a desktop.
#pragma once

#include <cstdint>
#include <utility>

namespace qvn::shell {

// A rectangle in Cocoa's global screen coordinates: points, origin at the bottom-left corner of
// the main display (the one with the menu bar), y upwards; (x, y) is the bottom-left corner.
struct CocoaRect {
  double x = 0;
  double y = 0;
  double width = 0;
  double height = 0;
};

// The rectangle's top-left corner with the origin moved to the top-left of the main display
// and y pointing down, times `scale` (physical pixels per point), each rounded to the nearest
// integer (halves away from zero) and held within the signed 32-bit range; NaN gives 0.
std::pair<int32_t, int32_t> top_left_from_cocoa(const CocoaRect &rect, double main_display_height,
                                                double scale);

}  // namespace qvn::shell
