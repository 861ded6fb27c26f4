// Reading report timestamps from Linux mouse nodes.
//
// For each mouse, one node: its evdev node, whose every frame (a SYN_REPORT event) carries the
// kernel's time of the report; or, only when the mouse has no readable evdev node, its hidraw
// node, where the time a report is read is the best there is. The nodes are the ones the
// report counter finds; here the order of preference is the other way round, because the
// counter wants every report and this wants the most exact time of each.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include <poll.h>

#include "bridge/linux/report_counter.h"
#include "report_timing/timestamp_queue.h"

namespace qvn::report_timing {

using bridge::linux_hid::DeviceRoots;
using bridge::linux_hid::MouseNode;
using bridge::linux_hid::NodeOpener;
using bridge::linux_hid::SourceKind;

// The nodes to read from `nodes` (as find_mouse_nodes lists them): every evdev node, and every
// hidraw node whose HID device has no evdev node among them.
std::vector<MouseNode> choose_timing_nodes(const std::vector<MouseNode> &nodes);

// The kind a node given by name is read as: hidraw when its file name starts with "hidraw",
// otherwise evdev (an evdev node, or a recording of one's bytes).
SourceKind kind_of_node(const std::string &node);

// Turns the bytes of an evdev node into the times of its SYN_REPORT frames, carrying an
// incomplete event to the next call (a pipe or a file may split one; evdev itself does not).
class EvdevFrameTimes {
 public:
  // Appends to `t_ns` the time of every SYN_REPORT completed by `bytes`.
  void feed(const unsigned char *bytes, size_t size, std::vector<int64_t> &t_ns);

 private:
  unsigned char carry_[32] = {};
  size_t partial_ = 0;
};

// CLOCK_MONOTONIC in nanoseconds.
int64_t monotonic_ns();

// Removes from `t_ns` the frame times later than `read_at_ns`, the monotonic time at which they
// were read. A live evdev node switched to the monotonic clock can still hand over an event
// stamped on the wall clock: one the kernel stamped while the switch was being made. Such a
// time lies decades ahead and would make the whole run's length negative.
void drop_stamps_after(std::vector<int64_t> &t_ns, int64_t read_at_ns);

// Reads the chosen nodes and pushes their timestamps. One thread owns it.
class TimestampReader {
 public:
  using ClockFn = std::function<int64_t()>;
  explicit TimestampReader(DeviceRoots roots,
                           NodeOpener opener = bridge::linux_hid::open_node_nonblocking,
                           ClockFn clock = monotonic_ns);
  ~TimestampReader();
  TimestampReader(const TimestampReader &) = delete;
  TimestampReader &operator=(const TimestampReader &) = delete;

  // Opens the chosen mouse nodes that are not open yet. The nodes already open are read into
  // `queue` between the sysfs entries it reads: a hidraw node's queue holds 64 reports, 8 ms at
  // 8000 Hz, and reading sysfs can take longer than that on a busy machine.
  void rescan(TimestampQueue &queue);
  // Opens one node as the given kind; false when it cannot be opened.
  bool add_node(const std::string &node, SourceKind kind);

  // Waits up to `timeout_ms`, reads what the nodes hold and pushes it; a node that has ended
  // or gone is closed and pushed as gone.
  void poll_once(int timeout_ms, TimestampQueue &queue);

  size_t open_sources() const { return sources_.size(); }

 private:
  struct Source {
    SourceKind kind;
    int fd;
    std::string node;
    EvdevFrameTimes frames;
    bool monotonic = false;  // an evdev node that took the switch to CLOCK_MONOTONIC
  };
  bool drain(Source &source, TimestampQueue &queue);

  DeviceRoots roots_;
  NodeOpener opener_;
  ClockFn clock_;
  std::vector<Source> sources_;
  std::vector<struct pollfd> pollfds_;
  std::vector<int64_t> scratch_;
};

}  // namespace qvn::report_timing
