/*
 * Collects report times from mouse-node reads in scratch_ until on_drained pushes them to the
 * queue under the node's name and empties it. A node's reads must therefore finish with on_drained
 * before another node's begin.
 */
#include "bridge/linux/report_timestamps.h"

#include <linux/input.h>

#include <cstring>

namespace qvn::bridge::linux_hid {

// A trailing incomplete event is ignored, not kept for the next call.
void frame_times(std::span<const unsigned char> events, std::vector<int64_t> &t_ns) {
  constexpr size_t kEventSize = sizeof(struct input_event);
  for (size_t at = 0; at + kEventSize <= events.size(); at += kEventSize) {
    struct input_event e;
    std::memcpy(&e, events.data() + at, kEventSize);
    if (e.type == EV_SYN && e.code == SYN_REPORT) t_ns.push_back(event_time_ns(e));
  }
}

void ReportTimestamps::on_read(const NodeRead &read) {
  if (read.kind == SourceKind::Hidraw) {
    // hidraw hands over one report per read; its time is when it was read.
    scratch_.push_back(read.read_ns);
  } else {
    frame_times(read.bytes, scratch_);
  }
}

void ReportTimestamps::on_drained(const std::string &node) {
  queue_.push(node, scratch_);
  scratch_.clear();
}

}  // namespace qvn::bridge::linux_hid
