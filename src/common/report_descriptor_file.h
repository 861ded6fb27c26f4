// Reading a HID device's report descriptor as Linux publishes it in sysfs, readable without
// privileges: <device directory>/report_descriptor.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "common/result.h"

namespace qvn {

// The largest descriptor a device can have (the kernel's HID_MAX_DESCRIPTOR_SIZE).
inline constexpr size_t kMaxReportDescriptorSize = 4096;

// The descriptor of the HID device whose sysfs directory is `device_dir`. A file longer than
// kMaxReportDescriptorSize bytes is refused rather than cut, so no reader judges a device by
// part of its descriptor. Error text: "failed to read report descriptor: {error}".
Result<std::vector<uint8_t>> read_report_descriptor_file(const std::string &device_dir);

}  // namespace qvn
