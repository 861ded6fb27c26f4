// The mice's own nodes on Linux: finding them, learning of arrivals and removals, and reading
// them. Everything that reads a mouse's hidraw or evdev node goes through this unit and gets
// each read handed over with the node, its kind, the bytes and the time it was read.
//
// A mouse may have two nodes:
//   - its hidraw node (/dev/hidrawN whose report descriptor has a top-level Generic Desktop /
//     Mouse collection): one report per read, exactly as the mouse sent it;
//   - its evdev node (/dev/input/eventN with EV_REL REL_X, REL_Y and BTN_LEFT): the kernel's
//     events, in frames that end with SYN_REPORT, each stamped by the kernel.
// Each reader prefers one kind; a node of the other kind stands for its mouse only while the
// preferred node of the same mouse is not open, and gives way (is closed) once it is. Nodes are
// found through sysfs; both roots and the opening of a node are injectable for tests.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <linux/input.h>
#include <poll.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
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

// Whether `path` lies strictly inside the directory `dir` (an evdev device inside its HID
// device, a paired mouse's HID device inside its receiver's).
bool is_inside(const std::string &path, const std::string &dir);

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

// The kind a node given by name is read as: hidraw when its file name starts with "hidraw",
// otherwise evdev (an evdev node, or a recording of one's bytes).
SourceKind kind_of_node(const std::string &node);

// An evdev event's kernel time in nanoseconds, held within int64_t (a recording may carry any
// seconds at all).
int64_t event_time_ns(const struct input_event &event);

// Removes from whole evdev events the ones stamped later than `read_ns`, the monotonic time at
// which they were read, keeping the others in order at the front; returns the bytes kept. A
// live node switched to the monotonic clock can still hand over a frame stamped on the wall
// clock: one the kernel stamped while the switch was being made. Its time lies decades ahead
// and would make a whole run's length negative.
size_t drop_events_stamped_after(std::span<unsigned char> events, int64_t read_ns);

// Opens a node for reading without blocking; returns the descriptor, or -1 with errno set (EISDIR
// for a folder).
using NodeOpener = std::function<int(const std::string &node)>;
int open_node_nonblocking(const std::string &node);

// CLOCK_MONOTONIC in nanoseconds: the clock evdev nodes are switched to and reads are timed on.
int64_t monotonic_ns();

// What a rescan found of the mice's nodes, for telling why none is read.
struct ScanOutcome {
  size_t mice = 0;        // mouse nodes sysfs lists
  size_t open = 0;        // nodes open after the rescan
  size_t evdev_open = 0;  // of them evdev nodes
  // Nodes this rescan failed to open: not readable by this user (EACCES, EPERM), or listed by
  // sysfs without a node under the /dev root (the mouse left meanwhile, or /dev is not the
  // machine's).
  std::vector<std::string> refused;
  std::vector<std::string> missing;
};

// One read of one node, as handed to the readers' users.
struct NodeRead {
  const std::string &node;
  SourceKind kind;
  // hidraw: one report. evdev: whole events (struct input_event), never a part of one.
  std::span<const unsigned char> bytes;
  int64_t read_ns;  // when it was read, on the reader's clock
  int fd;           // the open node, for queries about it (its key state, say)
  // Whether the node stands for its mouse (see MouseNodeReader); false only for an evdev node
  // read beside its mouse's preferred hidraw node.
  bool primary = true;
};

// What a reader hands its reads to. Every call comes from the reader's own thread.
class NodeUser {
 public:
  virtual ~NodeUser() = default;
  virtual void on_read(const NodeRead &read) = 0;
  // A node's waiting data has been read (once per wake-up): the moment to pass a batch on.
  virtual void on_drained(const std::string &node) { (void)node; }
  // A node was opened, or was closed (its mouse left, or it gave way to its mouse's
  // preferred node).
  virtual void on_opened(const std::string &node, SourceKind kind, int fd) {
    (void)node, (void)kind, (void)fd;
  }
  virtual void on_closed(const std::string &node) { (void)node; }
  // A rescan has ended with what it found.
  virtual void on_scanned(const ScanOutcome &scan) { (void)scan; }
};

// Finds, watches and drains the mouse nodes. One thread owns it.
class MouseNodeReader {
 public:
  using ClockFn = std::function<int64_t()>;
  MouseNodeReader(DeviceRoots roots, SourceKind preferred,
                  NodeOpener opener = open_node_nonblocking, ClockFn clock = monotonic_ns);
  ~MouseNodeReader();
  MouseNodeReader(const MouseNodeReader &) = delete;
  MouseNodeReader &operator=(const MouseNodeReader &) = delete;

  // Users get every read from now on, in the order they were added.
  void add_user(NodeUser &user) { users_.push_back(&user); }
  // Reads every readable evdev mouse node as well, for what only evdev tells (buttons and
  // wheels before the display server's filtering); one beside its mouse's hidraw node is then
  // not primary. Call before the first rescan.
  void read_every_evdev_node() { every_evdev_ = true; }
  // How many open nodes stand for their mice, and how many are evdev nodes.
  size_t primary_sources() const;
  size_t evdev_sources() const;

  // Opens the readable mouse nodes that are not open yet: the preferred kind first, the other
  // kind only for mice whose preferred node is not open. A node of the other kind that is
  // open while its mouse's preferred node now is (a mouse found while the kernel was still
  // adding its nodes) is closed. The open nodes are drained between the sysfs entries it
  // reads: a hidraw node's queue holds 64 reports, 8 ms at 8000 Hz, and reading sysfs can take
  // longer than that on a busy machine.
  void rescan();
  // Opens one node as the given kind, outside any rescan (a node or recording named by the
  // user); false when it cannot be opened.
  bool add_node(const std::string &node, SourceKind kind);

  // Waits up to `timeout_ms` for data, drains every node that has any and closes nodes that
  // are gone. `extra_fd` (or -1) is polled as well; returns whether it became readable. With
  // nothing to poll at all it waits the time out.
  bool poll_once(int timeout_ms, int extra_fd = -1);

  // Whether a node was closed since the last rescan (its mouse left, or a node with the same
  // name may now belong to another device).
  bool lost_a_node() const { return lost_node_; }
  // What the last rescan found.
  const ScanOutcome &last_scan() const { return scan_; }

  size_t open_sources() const { return sources_.size(); }
  std::vector<std::string> open_nodes() const;

  // The reading thread's body: rescans when a hidraw or evdev node appears or changes its
  // permissions under the /dev root (watched with inotify, so also without udev), on udev
  // arrival and removal events of the hidraw and input subsystems (a monitor whose socket
  // fails, as an overrun makes it, is opened afresh and followed by a rescan), after a node
  // was lost, and every `rescan_every` anyway; otherwise drains the nodes as data comes. Both
  // watches are set up before the first scan, so that a mouse added meanwhile is not missed.
  // Publishes the number of primary nodes in `open_count` and of evdev nodes in `evdev_count`
  // (each when given) after every change.
  // Returns once `stop` is set (within about 200 ms).
  void run_until(const std::atomic<bool> &stop, std::atomic<uint32_t> *open_count = nullptr,
                 std::chrono::milliseconds rescan_every = std::chrono::seconds(2),
                 std::atomic<uint32_t> *evdev_count = nullptr);
  // The same for the life of the process.
  [[noreturn]] void run(std::atomic<uint32_t> *open_count = nullptr,
                        std::atomic<uint32_t> *evdev_count = nullptr);

 private:
  struct Source {
    SourceKind kind;
    int fd;
    std::string node;
    std::string device;
    bool monotonic = false;  // an evdev node that took the switch to CLOCK_MONOTONIC
    bool primary = true;
    size_t partial = 0;  // bytes of an incomplete evdev event carried to the next read
    unsigned char carry[sizeof(struct input_event)] = {};
  };
  bool open_source(const MouseNode &m);
  void close_source(size_t index);
  // Reads what the node holds and hands it on; false when the node is gone.
  bool drain(Source &source);
  // Hands over the whole events in `bytes` (a multiple of the event size).
  void hand_events(Source &source, unsigned char *bytes, size_t size, int64_t read_ns);
  // poll_once with any number of extra descriptors, whose revents it fills in.
  void poll_with(int timeout_ms, std::span<struct pollfd> extras);

  DeviceRoots roots_;
  SourceKind preferred_;
  NodeOpener opener_;
  ClockFn clock_;
  bool every_evdev_ = false;
  std::vector<NodeUser *> users_;
  std::vector<Source> sources_;
  std::vector<struct pollfd> pollfds_;
  bool lost_node_ = false;
  ScanOutcome scan_;
};

// Gives `reader` a detached thread named `thread_name` that reads until its nodes close: with
// `follow_mice` it finds and reads every mouse for the life of the process (run); otherwise it
// reads the nodes already added until each has ended (a recording read to its end, a mouse
// unplugged), destroys the reader and then calls `finished`. The thread owns `finished` and
// whatever it holds, so the users the reader hands its reads to live there. Throws
// std::system_error when no thread can be started.
void read_nodes_on_thread(std::unique_ptr<MouseNodeReader> reader, const char *thread_name,
                          bool follow_mice, std::function<void()> finished);

}  // namespace qvn::bridge::linux_hid
