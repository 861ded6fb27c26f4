/*
 * Turns one read into the number of mouse reports in it, taking each SYN_REPORT as one report
 * because evdev spreads a report over several events.
 */
#include "platform/linux/report_counter.h"

#include <linux/input.h>

#include <cstring>

namespace qvn::bridge::linux_hid {

uint64_t ReportCounter::reports_in(const NodeRead &read) {
  if (read.kind == SourceKind::Hidraw) return 1;
  uint64_t frames = 0;
  for (size_t at = 0; at + sizeof(struct input_event) <= read.bytes.size();
       at += sizeof(struct input_event)) {
    struct input_event e;
    std::memcpy(&e, read.bytes.data() + at, sizeof e);
    if (e.type == EV_SYN && e.code == SYN_REPORT) ++frames;
  }
  return frames;
}

}  // namespace qvn::bridge::linux_hid
