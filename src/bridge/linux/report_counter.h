// Report counting on Linux: every input report of every mouse, counted into one atomic counter.
//
// Sources, best first, one per mouse:
//   1. the mouse's hidraw node (/dev/hidrawN whose report descriptor has a top-level Generic
//      Desktop / Mouse collection): one count per report read;
//   2. otherwise its evdev node (/dev/input/eventN with EV_REL REL_X, REL_Y and BTN_LEFT):
//      one count per SYN_REPORT frame;
//   3. otherwise nothing here: the X connection counts its raw-event frames while no node at
//      all is open (see open_sources()).
// An evdev node that belongs to a HID device whose hidraw node is read is skipped, so no mouse
// is counted twice. Nodes are found through sysfs; both roots are injectable for tests.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <poll.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <span>
#include <string>
#include <vector>

namespace qvn::bridge::linux_hid {

// Where sysfs and /dev are; tests point both into a fixture directory.
struct DeviceRoots {
  std::string sys = "/sys";
  std::string dev = "/dev";
};

enum class SourceKind { Hidraw, Evdev };

// A mouse node found in sysfs. `device` is the resolved sysfs path of the device the node
// belongs to (the HID device for hidraw, the input device for evdev).
struct MouseNode {
  SourceKind kind = SourceKind::Hidraw;
  std::string node;    // e.g. /dev/hidraw3
  std::string device;  // e.g. /sys/devices/.../0003:046D:C077.0004
};

// Whether an evdev device's sysfs capability bitmaps (the text of capabilities/ev, rel and
// key: hexadecimal words, most significant first) describe a mouse: EV_REL with REL_X and
// REL_Y, and BTN_LEFT.
bool is_mouse_capabilities(const std::string &ev, const std::string &rel, const std::string &key);

// Every mouse node that sysfs lists, hidraw nodes first, sorted by name within each kind.
// Where one HID device nests inside another (receivers that create a device per paired
// mouse), only the innermost hidraw node is listed: it is the one the mouse's reports reach.
// `after_each_entry`, when given, runs after each sysfs entry has been read.
std::vector<MouseNode> find_mouse_nodes(const DeviceRoots &roots,
                                        const std::function<void()> &after_each_entry = {});

// Opens a node for reading without blocking; returns the descriptor or -1.
using NodeOpener = std::function<int(const std::string &node)>;
int open_node_nonblocking(const std::string &node);

// Counts the reports of every readable mouse node. One thread owns it.
class ReportCounter {
 public:
  ReportCounter(DeviceRoots roots, std::atomic<uint64_t> &reports,
                NodeOpener opener = open_node_nonblocking);
  ~ReportCounter();
  ReportCounter(const ReportCounter &) = delete;
  ReportCounter &operator=(const ReportCounter &) = delete;

  // Opens the readable mouse nodes that are not open yet, following the source order above;
  // nodes already open stay open, except an evdev node whose mouse's hidraw node is now open
  // (a mouse found while the kernel was still adding its nodes): it is closed, so that the
  // mouse is not counted twice. The open nodes are drained between the sysfs entries it
  // reads, so a rescan never leaves their reports waiting for longer than one entry takes.
  void rescan();

  // Waits up to `timeout_ms` for reports, drains every node that has any and closes nodes that
  // are gone. `extra_fd` (or -1) is polled as well; returns whether it became readable.
  bool poll_once(int timeout_ms, int extra_fd = -1);

  // Whether a node was closed since the last rescan (its mouse left, or a node with the same
  // name may now belong to another device).
  bool lost_a_node() const { return lost_node_; }

  size_t open_sources() const { return sources_.size(); }
  std::vector<std::string> open_nodes() const;

  // The counting thread's body: rescans when a hidraw or evdev node appears or changes its
  // permissions under the /dev root (watched with inotify, so also without udev), on udev
  // arrival and removal events of the hidraw and input subsystems, and every `rescan_every`
  // anyway; otherwise drains reports as they come. Both watches are set up before the first
  // scan, so that a mouse added meanwhile is not missed. Publishes the number of open nodes in
  // `open_count` after every change. Returns once `stop` is set (within about 200 ms).
  void run_until(std::atomic<uint32_t> &open_count, const std::atomic<bool> &stop,
                 std::chrono::milliseconds rescan_every = std::chrono::seconds(2));
  // The same for the life of the process.
  [[noreturn]] void run(std::atomic<uint32_t> &open_count);

 private:
  struct Source {
    SourceKind kind;
    int fd;
    std::string node;
    std::string device;
    size_t partial = 0;  // bytes of an incomplete evdev event carried to the next read
    unsigned char carry[32] = {};
  };
  // Reads what the node holds; false when the node is gone.
  bool drain(Source &source);
  // poll_once with any number of extra descriptors, whose revents it fills in.
  void poll_with(int timeout_ms, std::span<struct pollfd> extras);

  DeviceRoots roots_;
  std::atomic<uint64_t> &reports_;
  NodeOpener opener_;
  std::vector<Source> sources_;
  std::vector<struct pollfd> pollfds_;
  bool lost_node_ = false;
};

}  // namespace qvn::bridge::linux_hid
