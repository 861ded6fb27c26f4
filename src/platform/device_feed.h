// What each mouse itself sends, per device: its button transitions, wheel steps and raw motion
// counts with the platform's own timestamps, for the diagnostics (the clicks, cpi, sensor and
// report commands). Never the display server's filtered or accelerated view. Each platform
// implements it (qvn_device_feed), as with the report-timing feed:
//   Linux: every readable mouse evdev node, read on a thread of its own; a mouse that arrives
//          later is picked up.
//   macOS: every mouse's input reports, read with its own report descriptor (buttons, wheel and
//          pan, and each report's relative X and Y), on a thread of its own with its own run loop.
//   elsewhere: an error that says the platform has no such feed.
#pragma once

#include <stdint.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "common/result.h"

namespace qvn::diagnostics {

enum class DeviceEventKind : uint32_t { Button, Wheel, SideWheel, Motion };

// One thing a mouse sent. Its own type, apart from the capture engine's pointer event: a device
// feed has no pointer location, only what the mouse counted.
struct DeviceEvent {
  DeviceEventKind kind = DeviceEventKind::Button;
  uint32_t button = 0;     // Button: 1 left, 2 right, 3 middle, 4 x1, 5 x2
  int64_t value = 0;       // Button: non-zero press, 0 release; Wheel/SideWheel: signed whole steps
  uint64_t timestamp = 0;  // nanoseconds on the platform's clock
  // Motion: the counts of one report, before any acceleration. Wheel/SideWheel with a value of
  // 0 (a feed asked for wheel parts): in dx, the high-resolution units short of a whole step.
  int32_t dx = 0;
  int32_t dy = 0;
};

struct DeviceRecord {
  uint32_t device = 0;  // a number per opened device; one opened again gets a new number
  DeviceEvent event{};
};

class DeviceRecords {
 public:
  virtual ~DeviceRecords() = default;
  // Everything read since the last call, in order, and the devices lost since.
  virtual void take(std::vector<DeviceRecord> &records, std::vector<uint32_t> &lost) = 0;
  // The node or name of a device.
  virtual std::string name(uint32_t device) const = 0;
  // How many devices have been opened so far (0: nothing readable yet).
  virtual uint32_t opened() const = 0;
  // A named recording ended.
  virtual bool finished() const = 0;
};

// Starts reading every mouse, or only `device` (a node, or a recording of an evdev node's
// bytes, read to its end).
Result<std::unique_ptr<DeviceRecords>> open_device_records(
    const std::optional<std::string> &device);

// What is lost when no mouse can be read at device level on this platform, for a line to the
// user.
extern const char *const kNoDeviceRecordsHint;

}  // namespace qvn::diagnostics
