// Report timestamps from the mice's own nodes, for the report-timing statistics.
//
// For each mouse, one node: its evdev node, whose every frame (a SYN_REPORT event) carries the
// kernel's time of the report; or, while the mouse has no readable evdev node, its hidraw
// node, where the time a report is read is the best there is. The mouse-node reader is asked
// to prefer evdev for this, where the report counter prefers hidraw: the counter wants every
// report, this wants the most exact time of each.
#pragma once

#include <cstdint>
#include <map>
#include <span>
#include <string>
#include <vector>

#include "platform/linux/mouse_nodes.h"
#include "platform/timestamp_queue.h"

namespace qvn::bridge::linux_hid {

// Appends to `t_ns` the time of every SYN_REPORT among whole evdev events that closes a frame
// with new input from the device: a button's press or release, a motion, a wheel step. A frame
// of a key's autorepeat or of EV_MSC alone is no report. `input_pending` carries, from one
// call to the next, whether the frame still open holds such input (a read can end mid-frame).
void frame_times(std::span<const unsigned char> events, std::vector<int64_t> &t_ns,
                 bool &input_pending);

// Turns the reads a mouse-node reader hands over into timestamps, pushed once per wake-up of
// each node; a closed node is pushed as gone.
class ReportTimestamps : public NodeUser {
 public:
  explicit ReportTimestamps(report_timing::TimestampQueue &queue) : queue_(queue) {}

  void on_read(const NodeRead &read) override;
  void on_drained(const std::string &node) override;
  void on_closed(const std::string &node) override {
    pending_.erase(node);
    queue_.push_gone(node);
  }

 private:
  report_timing::TimestampQueue &queue_;
  std::map<std::string, bool> pending_;  // per node: its open frame holds new input
  std::vector<int64_t> scratch_;
};

}  // namespace qvn::bridge::linux_hid
