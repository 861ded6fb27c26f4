// The DPI monitor's line for an arrival or removal that the platform's source reports.
#pragma once

#include <string>

#include "platform/hotplug.h"

namespace qvn {

// "[HID DPI] hotplug arrived: vid=Some(1133) pid=None ... path=/dev/hidraw3"
std::string hotplug_log_line(const HotplugEvent &event);

}  // namespace qvn
