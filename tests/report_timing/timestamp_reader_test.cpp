// The Linux timestamp sources against fixtures: a recording of a mouse's evdev node played
// through a pipe in pieces that split its events, and a packet-mode pipe standing in for a
// hidraw node (one report per read, as hidraw hands them over) with a scripted clock.
#include "bridge/linux/timing/timestamp_reader.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/input.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include "report_timing/timing_tracker.h"

namespace qvn::report_timing {
namespace {

std::vector<unsigned char> read_fixture(const std::string &name) {
  std::ifstream in(std::string(QVN_TIMING_FIXTURES) + "/" + name, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The frame times the recording was made with (see make_evdev_recording.py), in ns.
std::vector<int64_t> recorded_frame_times() {
  std::vector<int64_t> t;
  int64_t us = 100'000'000;
  for (int k = 0; k < 150; ++k) {
    if (k > 0) us += 1000 + ((k * 37) % 21 - 10) + (k == 101 ? 1000 : 0);
    t.push_back(us * 1000);
  }
  us += 500'000;
  for (int k = 0; k < 100; ++k) t.push_back((us += 1000) * 1000);
  return t;
}

// Collects everything the reader pushes, device by device.
std::vector<TimestampBatch> drain_until_gone(TimestampReader &reader, TimestampQueue &queue) {
  std::vector<TimestampBatch> all;
  for (int i = 0; i < 1000 && reader.open_sources() > 0; ++i) {
    reader.poll_once(1000, queue);
    for (auto &b : queue.take()) all.push_back(std::move(b));
  }
  return all;
}

TEST(EvdevSource, RecordedFramesThroughAPipeInPieces) {
  const std::vector<unsigned char> recording = read_fixture("mouse_1000hz.evdev");
  ASSERT_FALSE(recording.empty());
  if (sizeof(struct input_event) != 24) GTEST_SKIP() << "the recording has 64-bit times";
  // Pieces of every size from 1 to 40 bytes, so that events split at every offset.
  for (size_t piece : {size_t{1}, size_t{7}, size_t{24}, size_t{40}, recording.size()}) {
    SCOPED_TRACE(piece);
    int fds[2];
    ASSERT_EQ(pipe2(fds, O_NONBLOCK), 0);  // mouse nodes are opened without blocking
    TimestampReader reader(DeviceRoots{}, [&](const std::string &) { return fds[0]; });
    ASSERT_TRUE(reader.add_node("/dev/input/event7", SourceKind::Evdev));
    TimestampQueue queue;
    std::vector<int64_t> got;
    bool gone = false;
    size_t at = 0;
    while (!gone) {
      if (at < recording.size()) {
        const size_t n = std::min(piece, recording.size() - at);
        ASSERT_EQ(write(fds[1], recording.data() + at, n), static_cast<ssize_t>(n));
        at += n;
        if (at == recording.size()) close(fds[1]);  // the node ends: the reader closes it
      }
      reader.poll_once(1000, queue);
      for (const TimestampBatch &b : queue.take()) {
        EXPECT_EQ(b.device, "/dev/input/event7");
        if (b.gone) gone = true;
        got.insert(got.end(), b.t_ns.begin(), b.t_ns.end());
      }
    }
    EXPECT_EQ(got, recorded_frame_times());
    EXPECT_EQ(reader.open_sources(), 0u);
  }
}

TEST(EvdevSource, RecordingGivesItsFigures) {
  if (sizeof(struct input_event) != 24) GTEST_SKIP() << "the recording has 64-bit times";
  const std::vector<unsigned char> recording = read_fixture("mouse_1000hz.evdev");
  EvdevFrameTimes frames;
  std::vector<int64_t> t;
  frames.feed(recording.data(), recording.size(), t);
  TimingTracker tracker;
  std::vector<DeviceFigures> out;
  tracker.add_reports("rec", t, out);
  const IntervalSummary s = tracker.totals().at(0).summary;
  // 149 + 99 intervals around one rest; the missed report is the one late interval.
  EXPECT_EQ(s.reports, 250u);
  EXPECT_EQ(s.intervals, 248u);
  EXPECT_EQ(s.idle_gaps, 1u);
  EXPECT_EQ(s.nominal_hz, 1000u);
  EXPECT_EQ(s.late, 1u);
  EXPECT_EQ(s.early, 0u);
  EXPECT_EQ(s.min_us, 990.0);
  EXPECT_EQ(s.max_us, 2010.0);
}

TEST(HidrawSource, EachReportStampedWhenRead) {
  int fds[2];
  // Packet mode: each write is read back as one unit, like hidraw's one report per read.
  ASSERT_EQ(pipe2(fds, O_DIRECT | O_NONBLOCK), 0);
  std::vector<int64_t> clock_values = {7'000'000, 7'125'000, 7'250'000};
  size_t next = 0;
  TimestampReader reader(
      DeviceRoots{}, [&](const std::string &) { return fds[0]; },
      [&] { return clock_values.at(next++); });
  ASSERT_TRUE(reader.add_node("/dev/hidraw3", SourceKind::Hidraw));
  TimestampQueue queue;
  const unsigned char report[] = {0x01, 0x00, 0x05, 0xfb, 0x00};
  for (int i = 0; i < 3; ++i) ASSERT_EQ(write(fds[1], report, sizeof report), 5);
  close(fds[1]);
  const std::vector<TimestampBatch> batches = drain_until_gone(reader, queue);
  ASSERT_EQ(batches.size(), 2u);
  EXPECT_EQ(batches[0].device, "/dev/hidraw3");
  EXPECT_EQ(batches[0].t_ns, clock_values);
  EXPECT_TRUE(batches[1].gone);
}

// A live evdev node can hand over one frame stamped on the wall clock, decades ahead of the
// monotonic clock, when the kernel stamped it while the clock was being switched.
TEST(EvdevSource, FramesStampedAfterTheirReadingAreDropped) {
  constexpr int64_t kReadAt = 95'000'000'000;
  constexpr int64_t kWallClock = 1'797'342'835'000'000'000;
  struct Case {
    const char *name;
    std::vector<int64_t> stamps, kept;
  };
  const Case cases[] = {
      {"first frame on the wall clock",
       {kWallClock, 94'000'000'000, 94'001'000'000},
       {94'000'000'000, 94'001'000'000}},
      {"all on the monotonic clock, the last read as it came",
       {93'999'000'000, kReadAt},
       {93'999'000'000, kReadAt}},
      {"one in the middle", {1, kWallClock, 2}, {1, 2}},
      {"nothing", {}, {}},
  };
  for (const Case &c : cases) {
    std::vector<int64_t> stamps = c.stamps;
    drop_stamps_after(stamps, kReadAt);
    EXPECT_EQ(stamps, c.kept) << c.name;
  }
}

// A rescan reads sysfs entry by entry; the nodes already open are read in between, so their
// reports are not left waiting in the kernel's queue (which drops them when full) meanwhile.
TEST(EvdevSource, RescanKeepsReadingTheOpenNodes) {
  namespace fs = std::filesystem;
  const fs::path root = fs::path(::testing::TempDir()) / "qvn-timing-rescan";
  fs::remove_all(root);
  const auto add_mouse = [&](const std::string &event) {
    const fs::path caps = root / "sys/class/input" / event / "device/capabilities";
    fs::create_directories(caps);
    // EV_SYN, EV_KEY, EV_REL; REL_X, REL_Y; BTN_LEFT (bit 272, 64-bit words).
    std::ofstream(caps / "ev") << "7\n";
    std::ofstream(caps / "rel") << "3\n";
    std::ofstream(caps / "key") << "10000 0 0 0 0\n";
  };
  add_mouse("event0");
  const DeviceRoots roots{(root / "sys").string(), (root / "dev").string()};
  const std::string first = roots.dev + "/input/event0", second = roots.dev + "/input/event1";

  int fds[2];
  ASSERT_EQ(pipe2(fds, O_NONBLOCK), 0);
  TimestampQueue queue;
  std::vector<TimestampBatch> read_before_second_opened;
  TimestampReader reader(roots, [&](const std::string &node) {
    if (node == first) return fds[0];
    read_before_second_opened = queue.take();
    return -1;
  });
  reader.rescan(queue);
  ASSERT_EQ(reader.open_sources(), 1u);

  struct input_event frame = {};
  frame.type = EV_SYN;
  frame.code = SYN_REPORT;
  frame.input_event_sec = 7;
  ASSERT_EQ(write(fds[1], &frame, sizeof frame), static_cast<ssize_t>(sizeof frame));
  add_mouse("event1");
  reader.rescan(queue);
  ASSERT_EQ(read_before_second_opened.size(), 1u);
  EXPECT_EQ(read_before_second_opened[0].device, first);
  EXPECT_EQ(read_before_second_opened[0].t_ns, std::vector<int64_t>{7'000'000'000});
  close(fds[1]);  // the reader owns fds[0]
  fs::remove_all(root);
}

TEST(TimingNodes, EvdevPreferredHidrawOnlyForMiceWithout) {
  const std::string usb = "/sys/devices/pci0000:00/usb1/1-1/1-1:1.0/0003:046D:C077.0004";
  const std::string other = "/sys/devices/pci0000:00/usb1/1-2/1-2:1.0/0003:1234:5678.0005";
  const std::vector<MouseNode> found = {
      {SourceKind::Hidraw, "/dev/hidraw0", usb},
      {SourceKind::Hidraw, "/dev/hidraw1", other},  // its evdev node is not readable/listed
      {SourceKind::Evdev, "/dev/input/event3", usb + "/input/input5"},
      {SourceKind::Evdev, "/dev/input/event9", "/sys/devices/platform/i8042/serio1/input/input9"},
  };
  std::vector<std::string> chosen;
  for (const MouseNode &m : choose_timing_nodes(found)) chosen.push_back(m.node);
  EXPECT_EQ(chosen,
            (std::vector<std::string>{"/dev/input/event3", "/dev/input/event9", "/dev/hidraw1"}));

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

}  // namespace
}  // namespace qvn::report_timing
