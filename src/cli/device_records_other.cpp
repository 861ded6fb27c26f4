// Platforms whose device-level source is not written yet.
#include "cli/device_records.h"

#include <cstdio>

namespace qvn::cli {

void say_new_devices(const DeviceRecords &records, const char *command, uint32_t &known) {
  // Records are numbered from 1 and known counts those already announced, so with known at 1 and
  // three opened, names 2 and 3 are printed and known ends at 3.
  for (const uint32_t opened = records.opened(); known < opened; ++known) {
    std::fprintf(stderr, "quorvane-cli %s: reading %s\n", command, records.name(known + 1).c_str());
  }
}

const char *const kNoDeviceRecordsHint =
    "this platform's device-level input is not read yet: the diagnostics need the mouse's own "
    "timestamps";

// The device argument is left unnamed because every call fails with the hint.
Result<std::unique_ptr<DeviceRecords>> open_device_records(const std::optional<std::string> &) {
  return make_error(kNoDeviceRecordsHint);
}

}  // namespace qvn::cli
