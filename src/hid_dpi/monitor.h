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
// "target opened successfully". The DPI-table request is left to the caller. `device_opened`,
// when given, is set once the device itself opened (whatever detection then said).
std::optional<ActivePort> open_target_port(HidApi &hid, const HidDeviceInfo &target,
                                           bool *device_opened = nullptr);

// The monitor's only pause besides the read timeouts and the event wait: the 200 ms sleep per
// pass while the event queue is closed. Tests inject one that returns at once.
using MonitorSleep = std::function<void(std::chrono::milliseconds)>;

// The monitor's clock, for the retries below; tests inject one that moves only when they say.
using MonitorClock = std::function<std::chrono::steady_clock::time_point()>;

inline constexpr std::chrono::milliseconds kEventWait{200};
// A target that fails to open is tried again without waiting for another arrival: its node is
// announced once, when the kernel makes it, and an open made before it is ready (udevd not yet
// done with its permissions, which can take seconds on a busy machine) would otherwise leave the
// port unopened until some other device comes or goes. The first retry comes after this, each
// next one after twice the wait before (0.1 s to 12.8 s, about 25 s in all), at most
// kOpenRetries times after the rescan that a hotplug event asked for.
inline constexpr std::chrono::milliseconds kOpenRetryFirst{100};
inline constexpr int kOpenRetries = 8;
inline constexpr int kReadTimeoutMs = 50;
inline constexpr size_t kInputBufferSize = 256;

// The thread body, after the arrival/removal source has been started: initialises the HID
// library, then reconciles and reads ports until `stop` is set. Returns after a stop (queue
// released, ports closed) or after a failed initialisation.
// `now` empty: the steady clock.
void monitor_loop(const std::shared_ptr<DpiState> &state, HidApi &hid, HotplugQueue &queue,
                  const MonitorSleep &sleep, const MonitorClock &now = {});

}  // namespace qvn
