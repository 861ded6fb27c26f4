// The HID library as the DPI monitor uses it: a thin interface so that the monitor logic runs
// against the real hidapi in the product and against scripted fakes in tests. Every call is made
// on the monitor thread only: hidapi keeps a process-wide error string.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "common/result.h"

namespace qvn {

// One enumeration entry: one top-level (on Linux also nested) collection of a device.
struct HidDeviceInfo {
  std::string path;  // bytes exactly as the library gives them; identifies the port
  uint16_t vendor_id = 0;
  uint16_t product_id = 0;
  uint16_t usage_page = 0;
  uint16_t usage = 0;
};

// An open device; destroying it closes it (hid_close).
class HidDevice {
 public:
  virtual ~HidDevice() = default;
  // Bytes read, 0 when nothing arrived within the timeout; error text on failure.
  virtual Result<size_t> read_timeout(std::span<uint8_t> buffer, int timeout_ms) = 0;
  // Bytes written.
  virtual Result<size_t> write(std::span<const uint8_t> data) = 0;
  // Bytes of the report descriptor copied into the buffer.
  virtual Result<size_t> get_report_descriptor(std::span<uint8_t> buffer) = 0;
};

class HidApi {
 public:
  virtual ~HidApi() = default;
  virtual Result<void> init() = 0;
  // All devices (vendor and product ID 0, 0); an empty list is not a failure.
  virtual Result<std::vector<HidDeviceInfo>> enumerate() = 0;
  virtual Result<std::unique_ptr<HidDevice>> open_path(const std::string &path) = 0;
};

// The production implementation on libhidapi (hidraw backend on Linux, IOKit on macOS).
std::unique_ptr<HidApi> make_system_hid_api();

}  // namespace qvn
