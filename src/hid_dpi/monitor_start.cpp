// The production wiring of the monitor thread: the system HID library and arrival source.
#include <system_error>
#include <thread>

#include "common/thread_name.h"
#include "hid_dpi/monitor.h"

namespace qvn {

Result<void> start_dpi_monitor(std::shared_ptr<DpiState> state) {
  try {
    std::thread thread([state = std::move(state)] {
      name_this_thread("hid-dpi-monitor");
      // Everything hidapi is created, used and dropped on this thread.
      std::unique_ptr<HotplugQueue> queue = start_system_hotplug();
      std::unique_ptr<HidApi> hid = make_system_hid_api();
      monitor_loop(state, *hid, *queue,
                   [](std::chrono::milliseconds pause) { std::this_thread::sleep_for(pause); });
    });
    thread.detach();
  } catch (const std::system_error &e) {
    return make_error("failed to start HID DPI monitor: " + e.code().message());
  }
  return {};
}

}  // namespace qvn
