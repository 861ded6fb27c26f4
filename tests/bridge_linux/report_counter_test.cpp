// Report counting against fixtures: report descriptors and capability bitmaps as sysfs shows
// them, a temporary directory laid out like sysfs and /dev, sequenced-packet sockets standing in
// for hidraw nodes (one report per read, as hidraw hands them over) and pipes carrying recorded
// evdev frames.
#include "bridge/linux/report_counter.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/input.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace qvn::bridge::linux_hid {
namespace {

namespace fs = std::filesystem;

// A USB boot mouse: Generic Desktop / Mouse application collection with a Pointer inside.
const std::vector<uint8_t> kMouseDescriptor = {
    0x05, 0x01, 0x09, 0x02, 0xA1, 0x01, 0x09, 0x01, 0xA1, 0x00, 0x05, 0x09, 0x19,
    0x01, 0x29, 0x05, 0x15, 0x00, 0x25, 0x01, 0x95, 0x05, 0x75, 0x01, 0x81, 0x02,
    0x95, 0x01, 0x75, 0x03, 0x81, 0x01, 0x05, 0x01, 0x09, 0x30, 0x09, 0x31, 0x09,
    0x38, 0x15, 0x81, 0x25, 0x7F, 0x75, 0x08, 0x95, 0x03, 0x81, 0x06, 0xC0, 0xC0};
// A boot keyboard: Generic Desktop / Keyboard.
const std::vector<uint8_t> kKeyboardDescriptor = {0x05, 0x01, 0x09, 0x06, 0xA1, 0x01, 0x05, 0x07,
                                                  0x19, 0xE0, 0x29, 0xE7, 0x15, 0x00, 0x25, 0x01,
                                                  0x75, 0x01, 0x95, 0x08, 0x81, 0x02, 0xC0};

TEST(MouseCapabilities, FromSysfsBitmaps) {
  struct {
    const char *name;
    const char *ev, *rel, *key;
    bool mouse;
  } cases[] = {
      {"USB mouse", "17\n", "1943\n", "1f0000 0 0 0 0\n", true},
      {"PS/2 mouse", "7", "3", "70000 0 0 0 0", true},
      {"keyboard", "120013", "0",
       "1000000000007 ff9f207ac14057ff febeffdfffefffff fffffffffffffffe", false},
      {"touchpad (absolute)", "b", "0", "e520 10000 0 0 0 0", false},
      {"relative without a left button", "7", "3", "0", false},
      {"left button without movement", "3", "0", "10000 0 0 0 0", false},
      {"unreadable", "", "", "", false},
  };
  for (const auto &c : cases) {
    EXPECT_EQ(is_mouse_capabilities(c.ev, c.rel, c.key), c.mouse) << c.name;
  }
}

// A temporary directory with sys/ and dev/ laid out as the kernel does for the devices added.
class DeviceTree {
 public:
  DeviceTree() {
    char pattern[] = "/tmp/qvn-devtree-XXXXXX";
    root_ = mkdtemp(pattern);
    fs::create_directories(root_ / "sys/class/hidraw");
    fs::create_directories(root_ / "sys/class/input");
    fs::create_directories(root_ / "dev/input");
  }
  ~DeviceTree() { fs::remove_all(root_); }

  DeviceRoots roots() const { return {(root_ / "sys").string(), (root_ / "dev").string()}; }

  // A HID device at sys/devices/<path> with a hidraw node.
  void add_hid(const std::string &path, const std::string &hidraw,
               const std::vector<uint8_t> &descriptor) {
    const fs::path dir = root_ / "sys/devices" / path;
    fs::create_directories(dir);
    std::ofstream(dir / "report_descriptor", std::ios::binary)
        .write(reinterpret_cast<const char *>(descriptor.data()),
               static_cast<std::streamsize>(descriptor.size()));
    fs::create_directories(root_ / "sys/class/hidraw" / hidraw);
    fs::create_directory_symlink(dir, root_ / "sys/class/hidraw" / hidraw / "device");
  }

  // An input device at sys/devices/<path> with an event node and the given capabilities.
  void add_input(const std::string &path, const std::string &event, const char *ev, const char *rel,
                 const char *key) {
    const fs::path dir = root_ / "sys/devices" / path;
    fs::create_directories(dir / "capabilities");
    std::ofstream(dir / "capabilities/ev") << ev << "\n";
    std::ofstream(dir / "capabilities/rel") << rel << "\n";
    std::ofstream(dir / "capabilities/key") << key << "\n";
    fs::create_directories(root_ / "sys/class/input" / event);
    fs::create_directory_symlink(dir, root_ / "sys/class/input" / event / "device");
  }

  void remove_class_entry(const std::string &cls, const std::string &name) {
    fs::remove_all(root_ / "sys/class" / cls / name);
  }

  // The node itself, as the kernel makes it in /dev once the device is added.
  void add_node(const std::string &name) { std::ofstream(root_ / "dev" / name); }

  std::string dev(const std::string &name) const { return (root_ / "dev" / name).string(); }
  std::string devices(const std::string &path) const {
    return fs::canonical(root_ / "sys/devices" / path).string();
  }

 private:
  fs::path root_;
};

constexpr const char *kMouseEv = "17", *kMouseRel = "1943", *kMouseKey = "1f0000 0 0 0 0";

// A desk as the kernel shows it: a USB mouse (hidraw0 and event3), a USB keyboard (hidraw1,
// event4), a receiver whose paired mouse is a HID device inside it (hidraw2 outer, hidraw3
// inner, event6 for the paired mouse) and a PS/2 mouse with no hidraw (event5).
void lay_out_desk(DeviceTree &tree) {
  tree.add_hid("usb1/0003:1234:0001.0001", "hidraw0", kMouseDescriptor);
  tree.add_input("usb1/0003:1234:0001.0001/input/input3", "event3", kMouseEv, kMouseRel, kMouseKey);
  tree.add_hid("usb1/0003:1234:0002.0002", "hidraw1", kKeyboardDescriptor);
  tree.add_input("usb1/0003:1234:0002.0002/input/input4", "event4", "120013", "0",
                 "1000000000007 ff9f207ac14057ff febeffdfffefffff fffffffffffffffe");
  tree.add_hid("usb2/0003:046D:C52B.0003", "hidraw2", kMouseDescriptor);
  tree.add_hid("usb2/0003:046D:C52B.0003/0003:046D:4082.0004", "hidraw3", kMouseDescriptor);
  tree.add_input("usb2/0003:046D:C52B.0003/0003:046D:4082.0004/input/input6", "event6", kMouseEv,
                 kMouseRel, kMouseKey);
  tree.add_input("platform/i8042/serio1/input/input5", "event5", "7", "3", "70000 0 0 0 0");
}

TEST(FindMouseNodes, ListsMiceOnlyInnermostHidFirst) {
  DeviceTree tree;
  lay_out_desk(tree);
  const std::vector<MouseNode> nodes = find_mouse_nodes(tree.roots());
  std::vector<std::string> got;
  for (const MouseNode &n : nodes) got.push_back(n.node);
  EXPECT_EQ(got, (std::vector<std::string>{tree.dev("hidraw0"), tree.dev("hidraw3"),
                                           tree.dev("input/event3"), tree.dev("input/event5"),
                                           tree.dev("input/event6")}));
  ASSERT_EQ(nodes.size(), 5u);
  EXPECT_EQ(nodes[0].kind, SourceKind::Hidraw);
  EXPECT_EQ(nodes[0].device, tree.devices("usb1/0003:1234:0001.0001"));
  EXPECT_EQ(nodes[3].kind, SourceKind::Evdev);
  EXPECT_EQ(nodes[3].device, tree.devices("platform/i8042/serio1/input/input5"));
}

TEST(FindMouseNodes, MissingTreeFindsNothing) {
  EXPECT_TRUE(find_mouse_nodes({"/nonexistent/sys", "/nonexistent/dev"}).empty());
}

// Stands in for open(2) on the fixture's nodes: each readable node gets a fresh channel whose
// writing end the test keeps; unreadable nodes fail like a node without permission.
class FakeNodes {
 public:
  ~FakeNodes() {
    for (auto &[node, fd] : writers_) ::close(fd);
  }
  void readable(const std::string &node) {
    std::lock_guard guard(lock_);
    readable_[node] = true;
  }
  void unreadable(const std::string &node) {
    std::lock_guard guard(lock_);
    readable_[node] = false;
  }

  // Opening fails, as open(2) does, while the fixture has no file for the node.
  bool needs_node_files = false;

  // Called on the counting thread while the test thread writes reports.
  NodeOpener opener() {
    return [this](const std::string &node) -> int {
      std::lock_guard guard(lock_);
      auto it = readable_.find(node);
      if (it == readable_.end() || !it->second) return -1;
      if (needs_node_files && !fs::exists(node)) return -1;
      int fds[2];
      // hidraw: one report per read, like the kernel's hidraw queue; evdev: a byte stream.
      if (node.find("hidraw") != std::string::npos) {
        if (::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_NONBLOCK, 0, fds) != 0) return -1;
      } else if (::pipe2(fds, O_NONBLOCK) != 0) {
        return -1;
      }
      if (writers_.count(node) != 0) ::close(writers_[node]);
      writers_[node] = fds[1];
      return fds[0];
    };
  }

  void report(const std::string &node, size_t bytes = 8, int times = 1) {
    std::lock_guard guard(lock_);
    const std::vector<unsigned char> data(bytes, 0x5A);
    for (int i = 0; i < times; ++i) {
      ASSERT_EQ(::write(writers_.at(node), data.data(), data.size()),
                static_cast<ssize_t>(data.size()));
    }
  }
  void write_bytes(const std::string &node, const void *data, size_t size) {
    std::lock_guard guard(lock_);
    ASSERT_EQ(::write(writers_.at(node), data, size), static_cast<ssize_t>(size));
  }
  // The mouse leaves: its node reports end of data.
  void unplug(const std::string &node) {
    std::lock_guard guard(lock_);
    ::close(writers_.at(node));
    writers_.erase(node);
  }
  bool opened(const std::string &node) {
    std::lock_guard guard(lock_);
    return writers_.count(node) != 0;
  }

 private:
  std::mutex lock_;
  std::map<std::string, bool> readable_;
  std::map<std::string, int> writers_;
};

// One mouse frame as evdev delivers it: movement, then SYN_REPORT.
std::vector<input_event> evdev_frame(int dx, int dy) {
  std::vector<input_event> frame(3);
  frame[0].type = EV_REL, frame[0].code = REL_X, frame[0].value = dx;
  frame[1].type = EV_REL, frame[1].code = REL_Y, frame[1].value = dy;
  frame[2].type = EV_SYN, frame[2].code = SYN_REPORT, frame[2].value = 0;
  return frame;
}

class ReportCounterTest : public ::testing::Test {
 protected:
  ReportCounterTest() { lay_out_desk(tree); }

  // Drains until nothing is left to read.
  void drain(ReportCounter &counter) {
    for (int i = 0; i < 8; ++i) counter.poll_once(0);
  }

  DeviceTree tree;
  FakeNodes nodes;
  std::atomic<uint64_t> reports{0};
};

TEST_F(ReportCounterTest, HidrawPreferredAndEachMouseCountedOnce) {
  // Everything readable (a user in the input group with a uaccess rule for hidraw too).
  for (const char *n : {"hidraw0", "hidraw1", "hidraw2", "hidraw3", "input/event3", "input/event4",
                        "input/event5", "input/event6"}) {
    nodes.readable(tree.dev(n));
  }
  ReportCounter counter(tree.roots(), reports, nodes.opener());
  counter.rescan();
  // The USB mice through hidraw; their evdev nodes are skipped; the PS/2 mouse through evdev.
  EXPECT_EQ(counter.open_nodes(),
            (std::vector<std::string>{tree.dev("hidraw0"), tree.dev("hidraw3"),
                                      tree.dev("input/event5")}));
  counter.rescan();
  EXPECT_EQ(counter.open_sources(), 3u) << "a rescan keeps nodes open once";

  nodes.report(tree.dev("hidraw0"), 8, 3);
  nodes.report(tree.dev("hidraw3"), 20, 2);
  for (int i = 0; i < 4; ++i) {
    const auto frame = evdev_frame(1, -1);
    nodes.write_bytes(tree.dev("input/event5"), frame.data(), frame.size() * sizeof frame[0]);
  }
  drain(counter);
  EXPECT_EQ(reports.load(), 3u + 2u + 4u);
}

TEST_F(ReportCounterTest, EvdevWhenHidrawIsNotReadable) {
  // The default desktop with the input group: hidraw is root-only, evdev is readable.
  for (const char *n : {"hidraw0", "hidraw1", "hidraw2", "hidraw3"}) nodes.unreadable(tree.dev(n));
  for (const char *n : {"input/event3", "input/event5", "input/event6"}) {
    nodes.readable(tree.dev(n));
  }
  ReportCounter counter(tree.roots(), reports, nodes.opener());
  counter.rescan();
  EXPECT_EQ(counter.open_nodes(),
            (std::vector<std::string>{tree.dev("input/event3"), tree.dev("input/event5"),
                                      tree.dev("input/event6")}));
}

TEST_F(ReportCounterTest, NothingReadableOpensNothing) {
  ReportCounter counter(tree.roots(), reports, nodes.opener());
  counter.rescan();
  EXPECT_EQ(counter.open_sources(), 0u);
  EXPECT_FALSE(counter.poll_once(0));
}

TEST_F(ReportCounterTest, EvdevCountsFramesAcrossSplitReads) {
  nodes.readable(tree.dev("input/event5"));
  ReportCounter counter(tree.roots(), reports, nodes.opener());
  counter.rescan();
  ASSERT_EQ(counter.open_sources(), 1u);

  // Five frames written in pieces that cut events in half; a lone EV_REL without SYN_REPORT
  // (a frame still being written) is not a report yet.
  std::vector<input_event> events;
  for (int i = 0; i < 5; ++i) {
    const auto frame = evdev_frame(i, -i);
    events.insert(events.end(), frame.begin(), frame.end());
  }
  events.push_back(evdev_frame(9, 9)[0]);
  const auto *bytes = reinterpret_cast<const unsigned char *>(events.data());
  const size_t total = events.size() * sizeof(input_event);
  const size_t cuts[] = {0, 5, sizeof(input_event) * 2 + 3, sizeof(input_event) * 7 + 1, total};
  for (size_t i = 0; i + 1 < std::size(cuts); ++i) {
    nodes.write_bytes(tree.dev("input/event5"), bytes + cuts[i], cuts[i + 1] - cuts[i]);
    drain(counter);
  }
  EXPECT_EQ(reports.load(), 5u);

  // SYN_DROPPED and other SYN codes are not frames.
  input_event dropped{};
  dropped.type = EV_SYN, dropped.code = SYN_DROPPED;
  nodes.write_bytes(tree.dev("input/event5"), &dropped, sizeof dropped);
  drain(counter);
  EXPECT_EQ(reports.load(), 5u);
}

TEST_F(ReportCounterTest, FullHidrawQueueIsDrainedInOnePoll) {
  nodes.readable(tree.dev("hidraw0"));
  ReportCounter counter(tree.roots(), reports, nodes.opener());
  counter.rescan();
  // The kernel keeps 64 reports per reader; all of them are taken at the first wake-up.
  nodes.report(tree.dev("hidraw0"), 7, 64);
  counter.poll_once(1000);
  EXPECT_EQ(reports.load(), 64u);
}

// A rescan reads sysfs entry by entry, which on a busy machine takes longer than a hidraw
// queue lasts at 8000 Hz (it drops reports once 64 wait). The nodes already open are read
// along the way: by the time the new mouse's node is opened, the reports that waited are in.
TEST_F(ReportCounterTest, RescanKeepsReadingTheOpenNodes) {
  nodes.readable(tree.dev("hidraw0"));
  std::optional<uint64_t> counted_when_opening;
  const NodeOpener open = nodes.opener();
  ReportCounter counter(tree.roots(), reports, [&](const std::string &node) {
    if (node == tree.dev("hidraw9")) counted_when_opening = reports.load();
    return open(node);
  });
  counter.rescan();
  ASSERT_EQ(counter.open_sources(), 1u);

  nodes.report(tree.dev("hidraw0"), 8, 40);
  tree.add_hid("usb3/0003:AAAA:0001.0009", "hidraw9", kMouseDescriptor);
  nodes.readable(tree.dev("hidraw9"));
  counter.rescan();
  ASSERT_EQ(counter.open_sources(), 2u);
  EXPECT_EQ(counted_when_opening, std::optional<uint64_t>(40));
}

TEST_F(ReportCounterTest, MiceArriveAndLeaveWithoutRestart) {
  nodes.readable(tree.dev("hidraw0"));
  ReportCounter counter(tree.roots(), reports, nodes.opener());
  counter.rescan();
  ASSERT_EQ(counter.open_sources(), 1u);

  // A mouse arrives: the next rescan opens it and its reports count.
  tree.add_hid("usb3/0003:AAAA:0001.0009", "hidraw9", kMouseDescriptor);
  nodes.readable(tree.dev("hidraw9"));
  counter.rescan();
  ASSERT_EQ(counter.open_sources(), 2u);
  nodes.report(tree.dev("hidraw9"), 8, 2);
  drain(counter);
  EXPECT_EQ(reports.load(), 2u);

  // It leaves: its node is closed, the loss is flagged for a rescan, the count stays.
  nodes.report(tree.dev("hidraw9"), 8, 1);
  nodes.unplug(tree.dev("hidraw9"));
  tree.remove_class_entry("hidraw", "hidraw9");
  drain(counter);
  EXPECT_EQ(counter.open_nodes(), std::vector<std::string>{tree.dev("hidraw0")});
  EXPECT_TRUE(counter.lost_a_node());
  EXPECT_EQ(reports.load(), 3u) << "reports read before the end still count";
  counter.rescan();
  EXPECT_FALSE(counter.lost_a_node());
  EXPECT_EQ(counter.open_sources(), 1u);
}

TEST_F(ReportCounterTest, EvdevTakesOverWhenItsHidrawGoes) {
  nodes.readable(tree.dev("hidraw0"));
  nodes.readable(tree.dev("input/event3"));
  ReportCounter counter(tree.roots(), reports, nodes.opener());
  counter.rescan();
  EXPECT_EQ(counter.open_nodes(), std::vector<std::string>{tree.dev("hidraw0")});
  // The hidraw node disappears (driver rebound) while the input device stays.
  nodes.unplug(tree.dev("hidraw0"));
  tree.remove_class_entry("hidraw", "hidraw0");
  drain(counter);
  counter.rescan();
  EXPECT_EQ(counter.open_nodes(), std::vector<std::string>{tree.dev("input/event3")});
}

// Found while the kernel was still adding the mouse: its input device was there, its hidraw
// node not yet. Once that appears the mouse is counted there alone.
TEST_F(ReportCounterTest, EvdevFoundBeforeItsHidrawGivesWayToIt) {
  DeviceTree fresh;
  fresh.add_input("usb1/0003:1234:0001.0001/input/input3", "event3", kMouseEv, kMouseRel,
                  kMouseKey);
  nodes.readable(fresh.dev("hidraw0"));
  nodes.readable(fresh.dev("input/event3"));
  ReportCounter counter(fresh.roots(), reports, nodes.opener());
  counter.rescan();
  EXPECT_EQ(counter.open_nodes(), std::vector<std::string>{fresh.dev("input/event3")});

  fresh.add_hid("usb1/0003:1234:0001.0001", "hidraw0", kMouseDescriptor);
  counter.rescan();
  EXPECT_EQ(counter.open_nodes(), std::vector<std::string>{fresh.dev("hidraw0")});
  nodes.report(fresh.dev("hidraw0"), 8, 2);
  drain(counter);
  EXPECT_EQ(reports.load(), 2u);
  counter.rescan();
  EXPECT_EQ(counter.open_nodes(), std::vector<std::string>{fresh.dev("hidraw0")})
      << "the evdev node stays closed";
}

// The counting thread against the fixture, with the periodic rescan out of reach: a mouse
// whose node appears is found from the node's appearance alone (no udev runs here), whether
// it comes while the thread starts or later.
TEST_F(ReportCounterTest, NodeAppearingWakesTheCountingThread) {
  DeviceTree fresh;
  fresh.add_hid("usb1/0003:1234:0001.0001", "hidraw0", kMouseDescriptor);
  nodes.readable(fresh.dev("hidraw0"));
  nodes.readable(fresh.dev("hidraw5"));
  nodes.needs_node_files = true;
  ReportCounter counter(fresh.roots(), reports, nodes.opener());
  std::atomic<uint32_t> open_count{0};
  std::atomic<bool> stop{false};
  std::thread thread([&] { counter.run_until(open_count, stop, std::chrono::hours(1)); });
  struct Joiner {
    std::atomic<bool> &stop;
    std::thread &thread;
    ~Joiner() {
      stop = true;
      thread.join();
    }
  } joiner{stop, thread};

  auto eventually = [](auto pred) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!pred() && std::chrono::steady_clock::now() < end) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return pred();
  };
  // Added while the thread starts: its sysfs entry may be read before or after the first scan.
  fresh.add_node("hidraw0");
  EXPECT_TRUE(eventually([&] { return nodes.opened(fresh.dev("hidraw0")); }));
  // Later, with the sysfs entry first and the node last, as the kernel adds them.
  fresh.add_hid("usb2/0003:1234:0002.0002", "hidraw5", kMouseDescriptor);
  fresh.add_node("hidraw5");
  ASSERT_TRUE(eventually([&] { return nodes.opened(fresh.dev("hidraw5")); }));
  nodes.report(fresh.dev("hidraw5"), 8, 3);
  EXPECT_TRUE(eventually([&] { return reports.load() == 3; })) << reports.load();
  EXPECT_TRUE(eventually([&] { return open_count.load() == 2; })) << open_count.load();
}

TEST_F(ReportCounterTest, ExtraDescriptorWakesThePoll) {
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  ReportCounter counter(tree.roots(), reports, nodes.opener());
  EXPECT_FALSE(counter.poll_once(0, fds[0]));
  ASSERT_EQ(::write(fds[1], "x", 1), 1);
  EXPECT_TRUE(counter.poll_once(1000, fds[0]));
  ::close(fds[0]);
  ::close(fds[1]);
}

}  // namespace
}  // namespace qvn::bridge::linux_hid
