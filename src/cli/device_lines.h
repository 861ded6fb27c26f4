// Lines the diagnostics commands share.
#pragma once

#include <stdint.h>

#include <cstdio>

#include "diagnostics/device_feed.h"

namespace qvn::cli {

// Says on standard error which devices were opened since `known` (then moves it on), as
// "quorvane-cli COMMAND: reading NODE", so that the user knows what is measured.
inline void say_new_devices(const diagnostics::DeviceRecords &records, const char *command,
                            uint32_t &known) {
  for (const uint32_t opened = records.opened(); known < opened; ++known) {
    std::fprintf(stderr, "quorvane-cli %s: reading %s\n", command, records.name(known + 1).c_str());
  }
}

}  // namespace qvn::cli
