#include "platform/linux/report_timestamps.h"

#include <linux/input.h>

#include <cstring>

namespace qvn::bridge::linux_hid {

namespace {

// Whether an event is something the device itself sent anew.
bool is_input(const struct input_event &e) {
  switch (e.type) {
    case EV_KEY: return e.value == 0 || e.value == 1;  // 2 is the kernel's autorepeat
    case EV_REL:
    case EV_ABS:
    case EV_SW: return true;
    default: return false;  // EV_MSC (scan codes, timestamps) and the host's own kinds
  }
}

}  // namespace

void frame_times(std::span<const unsigned char> events, std::vector<int64_t> &t_ns,
                 bool &input_pending) {
  constexpr size_t kEventSize = sizeof(struct input_event);
  for (size_t at = 0; at + kEventSize <= events.size(); at += kEventSize) {
    struct input_event e;
    std::memcpy(&e, events.data() + at, kEventSize);
    if (e.type == EV_SYN) {
      if (e.code == SYN_REPORT) {
        if (input_pending) t_ns.push_back(event_time_ns(e));
        input_pending = false;
      } else if (e.code == SYN_DROPPED) {
        input_pending = false;  // the frame's events were lost; the next frame starts anew
      }
    } else if (is_input(e)) {
      input_pending = true;
    }
  }
}

void ReportTimestamps::on_read(const NodeRead &read) {
  if (read.kind == SourceKind::Hidraw) {
    // hidraw hands over one report per read; its time is when it was read.
    scratch_.push_back(read.read_ns);
  } else {
    frame_times(read.bytes, scratch_, pending_[read.node]);
  }
}

void ReportTimestamps::on_drained(const std::string &node) {
  queue_.push(node, scratch_);
  scratch_.clear();
}

}  // namespace qvn::bridge::linux_hid
