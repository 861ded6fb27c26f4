// The one place where the macOS bridge meets its platform: Apple's frameworks and the POSIX calls
// below. The bridge source itself has no platform conditionals.
#pragma once

#include <ApplicationServices/ApplicationServices.h>
#include <CoreFoundation/CoreFoundation.h>
#include <IOKit/hid/IOHIDManager.h>
#include <IOKit/hidsystem/IOHIDLib.h>  // IOHIDCheckAccess, IOHIDRequestAccess
#include <pthread.h>
#include <time.h>

// The POSIX calls of the bridge and the one AppKit question it asks, behind a link seam: os.cpp
// and scroll_direction.mm pass them to the system, and the tests' stand-in platform defines
// them instead to count the access-wait sleeps, refuse the counting thread and say which
// scrolls were inverted.
namespace qvn::bridge::macos::os {
// Whether the system inverted this scroll event's deltas for the user's "natural scrolling"
// setting (NSEvent's isDirectionInvertedFromDevice).
bool scroll_direction_inverted(CGEventRef event);
int nanosleep(const timespec *request, timespec *remaining);
int pthread_create(pthread_t *thread, const pthread_attr_t *attributes, void *(*start)(void *),
                   void *argument);
int pthread_detach(pthread_t thread);
}  // namespace qvn::bridge::macos::os
