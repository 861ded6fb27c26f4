// Report timestamps from the mice's nodes against fixtures: a recording of a mouse's evdev
// node played through a pipe in pieces that split its events, and a packet-mode pipe standing
// in for a hidraw node (one report per read, as hidraw hands them over) with a scripted clock.
#include "platform/linux/report_timestamps.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/input.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <limits>
#include <map>
#include <string>
#include <vector>

#include "node_fixtures.h"
#include "timing/timing_tracker.h"

namespace qvn::bridge::linux_hid {
namespace {

using report_timing::DeviceFigures;
using report_timing::IntervalSummary;
using report_timing::TimestampBatch;
using report_timing::TimestampQueue;
using report_timing::TimingTracker;

// A reader preferring evdev, as the timing feed runs it, with the timestamps as its user.
struct Timing {
  Timing(DeviceRoots roots, TimestampQueue &queue, NodeOpener opener,
         MouseNodeReader::ClockFn clock = monotonic_ns)
      : reader(std::move(roots), SourceKind::Evdev, std::move(opener), std::move(clock)),
        stamps(queue) {
    reader.add_user(stamps);
  }
  MouseNodeReader reader;
  ReportTimestamps stamps;
};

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
std::vector<TimestampBatch> drain_until_gone(MouseNodeReader &reader, TimestampQueue &queue) {
  std::vector<TimestampBatch> all;
  for (int i = 0; i < 1000 && reader.open_sources() > 0; ++i) {
    reader.poll_once(1000);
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
    TimestampQueue queue;
    Timing timing(DeviceRoots{}, queue, [&](const std::string &) { return fds[0]; });
    MouseNodeReader &reader = timing.reader;
    ASSERT_TRUE(reader.add_node("/dev/input/event7", SourceKind::Evdev));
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
      reader.poll_once(1000);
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
  std::vector<int64_t> t;
  bool pending = false;
  frame_times(recording, t, pending);
  TimingTracker tracker;
  std::vector<DeviceFigures> out;
  tracker.add_reports("rec", t, out);
  const IntervalSummary s = tracker.totals().at(0).summary;
  // 149 + 99 intervals around one rest; the missed report is a whole poll: skipped, not late.
  EXPECT_EQ(s.reports, 250u);
  EXPECT_EQ(s.intervals, 248u);
  EXPECT_EQ(s.idle_gaps, 1u);
  EXPECT_EQ(s.nominal_hz, 1000u);
  EXPECT_EQ(s.late, 0u);
  EXPECT_EQ(s.skipped, 1u);
  EXPECT_EQ(s.early, 0u);
  EXPECT_EQ(s.min_us, 990.0);
  EXPECT_EQ(s.max_us, 2010.0);
}

// Recorded events carry any seconds at all: their times are held within 64 bits, never wrapped.
TEST(EvdevSource, EventTimesSaturate) {
  constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
  constexpr int64_t kMin = std::numeric_limits<int64_t>::min();
  using Sec = decltype(input_event{}.input_event_sec);
  using Usec = decltype(input_event{}.input_event_usec);
  struct {
    const char *name;
    Sec sec;
    Usec usec;
    int64_t ns;
  } cases[] = {
      {"ordinary", 100, 5, 100'000'005'000},
      {"zero", 0, 0, 0},
      {"largest that fits", 9'223'372'035, 999'999, 9'223'372'035'999'999'000},
      {"seconds fit, microseconds push it over", 9'223'372'036, 999'999, kMax},
      {"largest seconds", std::numeric_limits<Sec>::max(), 0, kMax},
      {"smallest seconds", std::numeric_limits<Sec>::min(), 0, kMin},
      {"negative, microseconds push it under", -9'223'372'036, -999'999, kMin},
      {"largest microseconds", 0, std::numeric_limits<Usec>::max(), kMax},
      {"smallest microseconds", 0, std::numeric_limits<Usec>::min(), kMin},
      {"largest seconds, smallest microseconds", std::numeric_limits<Sec>::max(),
       std::numeric_limits<Usec>::min(), kMax},
      // Each part alone is out of range, their sum is not.
      {"parts out of range that cancel", -9'223'372'037, 9'223'372'037'000'000, 0},
  };
  for (const auto &c : cases) {
    input_event e{};
    e.input_event_sec = c.sec;
    e.input_event_usec = c.usec;
    EXPECT_EQ(event_time_ns(e), c.ns) << c.name;
    // A recording's frame with that time, as the rate command reads one.
    input_event frame[2] = {e, e};
    frame[0].type = EV_REL;
    frame[0].code = REL_X;
    frame[0].value = 1;
    frame[1].type = EV_SYN;
    frame[1].code = SYN_REPORT;
    std::vector<int64_t> t;
    bool pending = false;
    frame_times({reinterpret_cast<const unsigned char *>(frame), sizeof frame}, t, pending);
    EXPECT_EQ(t, std::vector<int64_t>{c.ns}) << c.name;
  }
}

// Only frames with new input from the device are reports: a held key's autorepeat, a scan
// code alone or an empty frame are not, and a frame split between two reads counts once.
TEST(EvdevSource, FramesWithoutNewInputAreNoReports) {
  const auto ev = [](uint16_t type, uint16_t code, int32_t value, int64_t ms) {
    input_event e{};
    e.type = type, e.code = code, e.value = value;
    e.input_event_sec = ms / 1000;
    e.input_event_usec = ms % 1000 * 1000;
    return e;
  };
  const auto syn = [&](int64_t ms) { return ev(EV_SYN, SYN_REPORT, 0, ms); };
  struct Case {
    const char *name;
    std::vector<input_event> events;
    size_t split;  // the first read ends here
    std::vector<int64_t> ms;
  };
  const Case cases[] = {
      {"motion, press, release",
       {ev(EV_REL, REL_X, 2, 1), syn(1), ev(EV_MSC, MSC_SCAN, 90001, 2), ev(EV_KEY, BTN_LEFT, 1, 2),
        syn(2), ev(EV_KEY, BTN_LEFT, 0, 3), syn(3)},
       0,
       {1, 2, 3}},
      {"a key's autorepeat",
       {ev(EV_KEY, KEY_A, 1, 1), syn(1), ev(EV_KEY, KEY_A, 2, 34), syn(34),
        ev(EV_KEY, KEY_A, 2, 67), syn(67)},
       0,
       {1}},
      {"a scan code alone, an empty frame",
       {ev(EV_MSC, MSC_SCAN, 90001, 5), syn(5), syn(6), ev(EV_REL, REL_WHEEL, -1, 7), syn(7)},
       0,
       {7}},
      {"a frame split between reads",
       {ev(EV_REL, REL_Y, 1, 4), syn(4), ev(EV_REL, REL_X, 1, 5), syn(5)},
       3,
       {4, 5}},
  };
  for (const Case &c : cases) {
    const auto *bytes = reinterpret_cast<const unsigned char *>(c.events.data());
    const size_t cut = (c.split ? c.split : c.events.size()) * sizeof(input_event);
    std::vector<int64_t> t;
    bool pending = false;
    frame_times({bytes, cut}, t, pending);
    frame_times({bytes + cut, c.events.size() * sizeof(input_event) - cut}, t, pending);
    std::vector<int64_t> ms;
    for (int64_t v : t) ms.push_back(v / 1'000'000);
    EXPECT_EQ(ms, c.ms) << c.name;
  }
}

TEST(HidrawSource, EachReportStampedWhenRead) {
  int fds[2];
  // Packet mode: each write is read back as one unit, like hidraw's one report per read.
  ASSERT_EQ(pipe2(fds, O_DIRECT | O_NONBLOCK), 0);
  std::vector<int64_t> clock_values = {7'000'000, 7'125'000, 7'250'000};
  size_t next = 0;
  TimestampQueue queue;
  Timing timing(
      DeviceRoots{}, queue, [&](const std::string &) { return fds[0]; },
      [&] { return clock_values.at(next++); });
  MouseNodeReader &reader = timing.reader;
  ASSERT_TRUE(reader.add_node("/dev/hidraw3", SourceKind::Hidraw));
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
      {"one in the middle", {1000, kWallClock, 2000}, {1000, 2000}},
      {"nothing", {}, {}},
  };
  for (const Case &c : cases) {
    // Each stamp is one frame: a movement and its SYN_REPORT.
    std::vector<input_event> events;
    for (int64_t t : c.stamps) {
      for (const input_event &e : fixtures::evdev_frame(1, 0)) {
        events.push_back(e);
        events.back().input_event_sec = t / 1'000'000'000;
        events.back().input_event_usec = t % 1'000'000'000 / 1000;
      }
    }
    const std::span<unsigned char> bytes(reinterpret_cast<unsigned char *>(events.data()),
                                         events.size() * sizeof(input_event));
    const size_t kept = drop_events_stamped_after(bytes, kReadAt);
    EXPECT_EQ(kept % sizeof(input_event), 0u);
    std::vector<int64_t> times;
    bool pending = false;
    frame_times(bytes.first(kept), times, pending);
    EXPECT_EQ(times, c.kept) << c.name;
    EXPECT_EQ(kept, c.kept.size() * fixtures::evdev_frame(1, 0).size() * sizeof(input_event))
        << c.name << ": whole frames";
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
  Timing timing(roots, queue, [&](const std::string &node) {
    if (node == first) return fds[0];
    read_before_second_opened = queue.take();
    return -1;
  });
  MouseNodeReader &reader = timing.reader;
  reader.rescan();
  ASSERT_EQ(reader.open_sources(), 1u);

  struct input_event frame[2] = {};
  frame[0].type = EV_REL;
  frame[0].code = REL_X;
  frame[0].value = 1;
  frame[1].type = EV_SYN;
  frame[1].code = SYN_REPORT;
  frame[0].input_event_sec = frame[1].input_event_sec = 7;
  ASSERT_EQ(write(fds[1], frame, sizeof frame), static_cast<ssize_t>(sizeof frame));
  add_mouse("event1");
  reader.rescan();
  ASSERT_EQ(read_before_second_opened.size(), 1u);
  EXPECT_EQ(read_before_second_opened[0].device, first);
  EXPECT_EQ(read_before_second_opened[0].t_ns, std::vector<int64_t>{7'000'000'000});
  close(fds[1]);  // the reader owns fds[0]
  fs::remove_all(root);
}

}  // namespace
}  // namespace qvn::bridge::linux_hid
