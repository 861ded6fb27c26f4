// The words about input access on macOS: the listen-event access (Input Monitoring) that the HID
// manager needs, granted to the app the user started (the terminal app, for the commands).
#include <cstring>

#include "platform/access_text.h"
#include "platform/capture.h"
#include "platform/macos/mouse_matching.h"

namespace qvn::bridge {

// With the access granted, what the HID manager opens is the feeds' to tell.
std::string why_no_mouse_is_read() {
  if (IOHIDCheckAccess(kIOHIDRequestTypeListenEvent) != kIOHIDAccessTypeGranted) {
    return macos::kNoInputMonitoring;
  }
  return {};
}

std::string why_node_did_not_open(const std::string &path, int error) {
  return "cannot open " + path + ": " + std::strerror(error);
}

std::string access_reason_text(int32_t reason) {
  return reason == QVN_ACCESS_INPUT_MONITORING ? std::string(macos::kNoInputMonitoring)
                                               : std::string();
}

}  // namespace qvn::bridge
