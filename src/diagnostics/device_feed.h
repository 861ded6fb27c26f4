// What each mouse itself sends, per device: its button transitions, wheel steps and raw motion
// counts with the platform's own timestamps, for the diagnostics (the clicks and cpi commands).
// Never the display server's filtered or accelerated view. Each platform's bridge folder
// implements it (qvn_diagnostics_feed), as with the report-timing feed:
//   Linux: every readable mouse evdev node, read on a thread of its own; a mouse that arrives
//          later is picked up.
//   macOS: the HID manager's input values of every mouse (buttons, wheel and pan, and each
//          report's relative X and Y), read on a thread of its own with its own run loop.
//   elsewhere: none (device_feed_none.cpp says so).
#pragma once

#include <stdint.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "common/result.h"
#include "diagnostics/diagnostics.h"
#include "mac_input/native_event.h"

namespace qvn::diagnostics {

struct DeviceRecord {
  uint32_t device = 0;  // a number per opened device; one opened again gets a new number
  // Button, Wheel or SideWheel (whole steps), or Motion with the device's own dx and dy; the
  // timestamp in nanoseconds on the platform's clock.
  NativeMouseEvent event{};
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

// Hands a feed's records, then the devices it lost, to a stroke meter.
inline void measure_strokes(StrokeMeter &meter, const std::vector<DeviceRecord> &records,
                            const std::vector<uint32_t> &lost) {
  for (const DeviceRecord &r : records) {
    const NativeMouseEvent &e = r.event;
    if (e.kind == static_cast<uint32_t>(NativeEventKind::Button)) {
      meter.button(r.device, e.button, e.value != 0, static_cast<int64_t>(e.timestamp));
    } else if (e.kind == static_cast<uint32_t>(NativeEventKind::Motion)) {
      meter.motion(r.device, e.dx, e.dy);
    }
  }
  for (const uint32_t device : lost) meter.device_lost(device);
}

// What is lost when no mouse can be read at device level on this platform, for a line to the
// user.
extern const char *const kNoDeviceRecordsHint;

}  // namespace qvn::diagnostics
