// The one thing the bridge asks of AppKit: a CGEvent carries no public field that says whether
// the user's "natural scrolling" inverted its deltas, but the NSEvent made from it does.
#import <AppKit/AppKit.h>

#include "platform/macos/platform.h"

namespace qvn::bridge::macos::os {

bool scroll_direction_inverted(CGEventRef event) {
  // The tap's thread has no pool of its own; the NSEvent goes with this one.
  @autoreleasepool {
    NSEvent *scroll = [NSEvent eventWithCGEvent:event];
    return scroll != nil && scroll.directionInvertedFromDevice;
  }
}

}  // namespace qvn::bridge::macos::os
