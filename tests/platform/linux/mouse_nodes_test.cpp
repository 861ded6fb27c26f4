// The mouse-node reader and report counting through it, against fixtures: report descriptors
// and capability bitmaps as sysfs shows them, a temporary directory laid out like sysfs and
// /dev, sequenced-packet sockets standing in for hidraw nodes (one report per read, as hidraw
// hands them over) and pipes carrying recorded evdev frames.
#include "platform/linux/mouse_nodes.h"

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

#include "node_fixtures.h"
#include "platform/linux/report_counter.h"

namespace qvn::bridge::linux_hid {
namespace {

using namespace fixtures;

namespace fs = std::filesystem;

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

// The timing feed's choice: a mouse's evdev node, and its hidraw node only while no evdev node
// of it is open (not readable yet, or never); the hidraw node gives way once one opens.
TEST(EvdevPreferred, HidrawOnlyForMiceWithoutAnOpenEvdevNode) {
  DeviceTree tree;
  lay_out_desk(tree);
  FakeNodes nodes;
  for (const char *n : kDeskNodes) nodes.readable(tree.dev(n));
  nodes.unreadable(tree.dev("input/event3"));
  MouseNodeReader reader(tree.roots(), SourceKind::Evdev, nodes.opener());
  reader.rescan();
  EXPECT_EQ(reader.open_nodes(),
            (std::vector<std::string>{tree.dev("input/event5"), tree.dev("input/event6"),
                                      tree.dev("hidraw0")}));

  nodes.readable(tree.dev("input/event3"));
  reader.rescan();
  EXPECT_EQ(reader.open_nodes(),
            (std::vector<std::string>{tree.dev("input/event5"), tree.dev("input/event6"),
                                      tree.dev("input/event3")}));
}

TEST(NodeKind, FromTheNodesName) {
  struct {
    const char *node;
    SourceKind kind;
  } names[] = {{"/dev/hidraw12", SourceKind::Hidraw},
               {"hidraw0", SourceKind::Hidraw},
               {"/dev/input/event4", SourceKind::Evdev},
               {"/tmp/hidraw-session/mouse.evdev", SourceKind::Evdev},
               {"recording.bin", SourceKind::Evdev}};
  for (const auto &n : names) EXPECT_EQ(kind_of_node(n.node), n.kind) << n.node;
}

// A reader preferring hidraw, as the bridge runs it, with the report counter as its user.
struct Counting {
  Counting(const DeviceRoots &roots, std::atomic<uint64_t> &reports, NodeOpener opener)
      : reader(roots, SourceKind::Hidraw, std::move(opener)), counter(reports) {
    reader.add_user(counter);
  }
  MouseNodeReader reader;
  ReportCounter counter;
};

class ReportCounterTest : public ::testing::Test {
 protected:
  ReportCounterTest() { lay_out_desk(tree); }

  // Drains until nothing is left to read.
  void drain(MouseNodeReader &counter) {
    for (int i = 0; i < 8; ++i) counter.poll_once(0);
  }

  DeviceTree tree;
  FakeNodes nodes;
  std::atomic<uint64_t> reports{0};
};

TEST_F(ReportCounterTest, HidrawPreferredAndEachMouseCountedOnce) {
  // Everything readable (a user in the input group with a uaccess rule for hidraw too).
  for (const char *n : kDeskNodes) nodes.readable(tree.dev(n));
  Counting counting(tree.roots(), reports, nodes.opener());
  MouseNodeReader &counter = counting.reader;
  counter.rescan();
  // The USB mice through hidraw; their evdev nodes are skipped; the PS/2 mouse through evdev.
  EXPECT_EQ(counter.open_nodes(),
            (std::vector<std::string>{tree.dev("hidraw0"), tree.dev("hidraw3"),
                                      tree.dev("input/event5")}));
  counter.rescan();
  EXPECT_EQ(counter.open_sources(), 3u) << "a rescan keeps nodes open once";

  nodes.report(tree.dev("hidraw0"), 8, 3);
  nodes.report(tree.dev("hidraw3"), 20, 2);
  nodes.frames(tree.dev("input/event5"), 4);
  drain(counter);
  EXPECT_EQ(reports.load(), 3u + 2u + 4u);
}

// The bridge also reads every evdev node for buttons and wheels: a mouse read from hidraw is
// still counted there alone, its evdev node's frames not again.
TEST_F(ReportCounterTest, EveryEvdevNodeReadEachMouseStillCountedOnce) {
  for (const char *n : kDeskNodes) nodes.readable(tree.dev(n));
  Counting counting(tree.roots(), reports, nodes.opener());
  MouseNodeReader &counter = counting.reader;
  counter.read_every_evdev_node();
  counter.rescan();
  EXPECT_EQ(
      counter.open_nodes(),
      (std::vector<std::string>{tree.dev("hidraw0"), tree.dev("hidraw3"), tree.dev("input/event3"),
                                tree.dev("input/event5"), tree.dev("input/event6")}));
  EXPECT_EQ(counter.primary_sources(), 3u);
  EXPECT_EQ(counter.evdev_sources(), 3u);

  nodes.report(tree.dev("hidraw0"), 8, 3);
  nodes.frames(tree.dev("input/event3"));
  nodes.frames(tree.dev("input/event5"), 2);
  drain(counter);
  EXPECT_EQ(reports.load(), 3u + 2u) << "event3's frame is hidraw0's mouse's, counted there";

  // Its hidraw node goes: the evdev node, open all along, now stands for the mouse.
  nodes.unplug(tree.dev("hidraw0"));
  tree.remove_class_entry("hidraw", "hidraw0");
  drain(counter);
  counter.rescan();
  nodes.frames(tree.dev("input/event3"));
  drain(counter);
  EXPECT_EQ(reports.load(), 3u + 2u + 1u);
}

TEST_F(ReportCounterTest, EvdevWhenHidrawIsNotReadable) {
  // The default desktop with the input group: hidraw is root-only, evdev is readable.
  for (const char *n : {"hidraw0", "hidraw1", "hidraw2", "hidraw3"}) nodes.unreadable(tree.dev(n));
  for (const char *n : {"input/event3", "input/event5", "input/event6"}) {
    nodes.readable(tree.dev(n));
  }
  Counting counting(tree.roots(), reports, nodes.opener());
  MouseNodeReader &counter = counting.reader;
  counter.rescan();
  EXPECT_EQ(counter.open_nodes(),
            (std::vector<std::string>{tree.dev("input/event3"), tree.dev("input/event5"),
                                      tree.dev("input/event6")}));
}

TEST_F(ReportCounterTest, NothingReadableOpensNothing) {
  Counting counting(tree.roots(), reports, nodes.opener());
  MouseNodeReader &counter = counting.reader;
  counter.rescan();
  EXPECT_EQ(counter.open_sources(), 0u);
  EXPECT_FALSE(counter.poll_once(0));
}

TEST_F(ReportCounterTest, EvdevCountsFramesAcrossSplitReads) {
  nodes.readable(tree.dev("input/event5"));
  Counting counting(tree.roots(), reports, nodes.opener());
  MouseNodeReader &counter = counting.reader;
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
  Counting counting(tree.roots(), reports, nodes.opener());
  MouseNodeReader &counter = counting.reader;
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
  Counting counting(tree.roots(), reports, [&](const std::string &node) {
    if (node == tree.dev("hidraw9")) counted_when_opening = reports.load();
    return open(node);
  });
  MouseNodeReader &counter = counting.reader;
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
  Counting counting(tree.roots(), reports, nodes.opener());
  MouseNodeReader &counter = counting.reader;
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
  Counting counting(tree.roots(), reports, nodes.opener());
  MouseNodeReader &counter = counting.reader;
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
  Counting counting(fresh.roots(), reports, nodes.opener());
  MouseNodeReader &counter = counting.reader;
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
  Counting counting(fresh.roots(), reports, nodes.opener());
  MouseNodeReader &counter = counting.reader;
  std::atomic<uint32_t> open_count{0};
  std::atomic<bool> stop{false};
  std::thread thread([&] { counter.run_until(stop, &open_count, std::chrono::hours(1)); });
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
  Counting counting(tree.roots(), reports, nodes.opener());
  MouseNodeReader &counter = counting.reader;
  EXPECT_FALSE(counter.poll_once(0, fds[0]));
  ASSERT_EQ(::write(fds[1], "x", 1), 1);
  EXPECT_TRUE(counter.poll_once(1000, fds[0]));
  ::close(fds[0]);
  ::close(fds[1]);
}

}  // namespace
}  // namespace qvn::bridge::linux_hid
