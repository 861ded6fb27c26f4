// The one place where the macOS bridge meets its platform: Apple's frameworks on macOS, the
// stand-in of bridge/macos_sim on every other system (tests only). The bridge source itself has
// no platform conditionals; the POSIX calls go through `os::` so that the stand-in can count the
// access-wait sleeps and refuse the counting thread.
#pragma once

#ifdef __APPLE__
#include <ApplicationServices/ApplicationServices.h>
#include <CoreFoundation/CoreFoundation.h>
#include <IOKit/hid/IOHIDManager.h>
#include <IOKit/hidsystem/IOHIDLib.h>  // IOHIDCheckAccess, IOHIDRequestAccess
#include <pthread.h>
#include <time.h>

namespace qvn::bridge::macos::os {
using ::nanosleep;
using ::pthread_create;
using ::pthread_detach;
}  // namespace qvn::bridge::macos::os
#else
#include "bridge/macos_sim/platform_api.h"

namespace qvn::bridge::macos::os {
using qvn::macos_sim::posix::nanosleep;
using qvn::macos_sim::posix::pthread_create;
using qvn::macos_sim::posix::pthread_detach;
}  // namespace qvn::bridge::macos::os
#endif
