// The platform's source of report timestamps, run on a thread of its own.
//   Linux: the kernel's time of every SYN_REPORT frame of each mouse's evdev node (exact to the
//          microsecond); for a mouse without a readable evdev node, the time each report is
//          read from its hidraw node (CLOCK_MONOTONIC).
//   macOS: the HID manager's timestamp of every input report of each mouse.
// Timestamps are nanoseconds on the monotonic clock that std::chrono::steady_clock reads, so
// they can be compared with the program's own "now".
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "common/result.h"
#include "platform/timestamp_queue.h"

namespace qvn::report_timing {

struct FeedOptions {
  // Read only this node, or a recording of an evdev node's bytes (not a hidraw node: a
  // recording of those carries no times). The feed then finishes when it ends. Linux only.
  std::optional<std::string> device;
};

// Starts the reading thread; it runs until the process ends (or the given device ends).
Result<void> start_timing_feed(std::shared_ptr<TimestampQueue> queue, const FeedOptions &options);

}  // namespace qvn::report_timing
