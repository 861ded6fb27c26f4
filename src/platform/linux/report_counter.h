// Report counting on Linux: every input report of every mouse, counted into one atomic counter.
//
// Sources, best first, one per mouse (the mouse-node reader chooses them, preferring hidraw):
//   1. the mouse's hidraw node: one count per report read;
//   2. otherwise its evdev node: one count per SYN_REPORT frame;
//   3. otherwise nothing here: the X connection counts its raw-event frames while no node at
//      all is open.
#pragma once

#include <stdint.h>

#include <atomic>

#include "platform/linux/mouse_nodes.h"

namespace qvn::bridge::linux_hid {

// Counts the reads a mouse-node reader hands over.
class ReportCounter : public NodeUser {
 public:
  explicit ReportCounter(std::atomic<uint64_t> &reports) : reports_(reports) {}

  // The number of reports in one read: 1 for a hidraw report, the number of SYN_REPORT
  // frames for evdev events.
  static uint64_t reports_in(const NodeRead &read);

  void on_read(const NodeRead &read) override {
    if (!read.primary) return;  // its mouse is counted on its hidraw node
    if (const uint64_t n = reports_in(read); n > 0) {
      reports_.fetch_add(n, std::memory_order_relaxed);
    }
  }

 private:
  std::atomic<uint64_t> &reports_;
};

}  // namespace qvn::bridge::linux_hid
