// Platforms whose device-level source is not written yet.
#include "platform/device_feed.h"

namespace qvn::diagnostics {

const char *const kNoDeviceRecordsHint =
    "this platform's device-level input is not read yet: the diagnostics need the mouse's own "
    "timestamps";

Result<std::unique_ptr<DeviceRecords>> open_device_records(const std::optional<std::string> &) {
  return make_error(kNoDeviceRecordsHint);
}

}  // namespace qvn::diagnostics
