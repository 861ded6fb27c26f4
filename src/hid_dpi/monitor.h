// The DPI monitor thread "hid-dpi-monitor".
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "common/result.h"
#include "hid_dpi/dpi_state.h"
#include "hid_dpi/hid_api.h"
#include "hid_dpi/hotplug.h"
#include "hid_dpi/protocol.h"

namespace qvn {

// Starts the detached monitor thread with its own share of the DpiState.
// Error text: "failed to start HID DPI monitor: {error}".
Result<void> start_dpi_monitor(std::shared_ptr<DpiState> state);

// One open vendor port. Dropping it closes the device.
struct ActivePort {
  std::string path;  // as the enumeration gave it; identifies the port
  std::unique_ptr<HidDevice> device;
  DpiTable dpi_table = kDefaultDpiTable;
  DpiProtocol protocol = DpiProtocol::Nordic;
};

// Opens one target as a rescan does: logs "opening target", opens the path, detects the
// protocol (closing the device again when there is none, detection having said why) and logs
// "target opened successfully". The DPI-table request is left to the caller.
std::optional<ActivePort> open_target_port(HidApi &hid, const HidDeviceInfo &target);

// The monitor's only pause besides the read timeouts and the event wait: the 200 ms sleep per
// pass while the event queue is closed. Tests inject one that returns at once.
using MonitorSleep = std::function<void(std::chrono::milliseconds)>;

inline constexpr std::chrono::milliseconds kEventWait{200};
inline constexpr int kReadTimeoutMs = 50;
inline constexpr size_t kInputBufferSize = 256;

// The thread body, after the arrival/removal source has been started: initialises the HID
// library, then reconciles and reads ports until `stop` is set. Returns after a stop (queue
// released, ports closed) or after a failed initialisation.
void monitor_loop(const std::shared_ptr<DpiState> &state, HidApi &hid, HotplugQueue &queue,
                  const MonitorSleep &sleep);

}  // namespace qvn
