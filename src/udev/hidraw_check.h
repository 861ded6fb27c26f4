// The check udev runs on each hidraw node before the shipped rule grants it to the seat's user:
// the node is a mouse and nothing else only when its own report descriptor says so.
#pragma once

#include <string>
#include <string_view>

#include "common/result.h"

namespace qvn::udev {

// The property the check prints for the rule to match: "1" when the node's descriptor declares
// what a mouse sends and nothing else (is_mouse_only), else "0".
inline constexpr std::string_view kMouseOnlyProperty = "QUORVANE_MOUSE_ONLY";

// The HID device directory of a hidraw node, from the node's sysfs path as udev gives it
// (%S%p): /sys/devices/.../<hid device>/hidraw/hidraw<N>. Anything else is refused: relative
// paths, "." or ".." components, empty components, characters sysfs names of HID devices never
// use. Error text names what is wrong.
Result<std::string> hid_device_dir(std::string_view hidraw_syspath);

// The line the check prints for a hidraw node ("QUORVANE_MOUSE_ONLY=1" or "=0"), or why it
// cannot judge it (a refused path, an unreadable or oversized descriptor). Tests put the
// sysfs tree under `root`; the path itself is checked as given.
Result<std::string> mouse_only_line(std::string_view hidraw_syspath, std::string_view root = {});

}  // namespace qvn::udev
