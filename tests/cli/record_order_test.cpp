// The recorder under the threads of a live session: events from a capture thread, DPI changes
// from a monitor thread, snapshots and clears from the main thread, all at once. Replaying what
// it wrote must give every snapshot exactly as the live engine answered it.
#include <gtest/gtest.h>

#include <atomic>
#include <sstream>
#include <thread>

#include "cli/record.h"
#include "cli/replay.h"
#include "common/json_writer.h"

namespace qvn::cli {
namespace {

std::string snapshot_text(const Result<CaptureSnapshot> &snap) {
  if (snap) return encode_snapshot_json(snap.value());
  std::string out;
  {
    JsonWriter w(out);
    w.string(snap.error());
  }
  return out;
}

TEST(SessionRecorder, ReplayReproducesConcurrentSession) {
  const Instant start = MonotonicClock::now();
  CaptureState capture;
  DpiState dpi;
  SessionRecorder recorder(start);
  std::atomic<bool> done{false};
  // The capture thread keeps at most a few dozen events ahead of the snapshots, so that
  // snapshots stay small and the two threads keep meeting.
  std::atomic<uint32_t> snapshots_taken{0};
  std::atomic<uint32_t> events_sent{0};
  constexpr uint32_t kEventsPerSnapshot = 24;

  // The capture thread: motion, wheels, and the both-buttons gesture over and over.
  std::thread events([&] {
    for (uint32_t i = 0; !done.load(); ++i) {
      while (i > (snapshots_taken.load() + 1) * kEventsPerSnapshot && !done.load()) {
        std::this_thread::yield();
      }
      NativeMouseEvent e{};
      switch (i % 9) {
        case 0: e = {3, 1, 1, i, 0, 0, 0, 0}; break;  // left down
        case 2: e = {3, 2, 1, i, 0, 0, 0, 0}; break;  // right down: armed
        case 4: e = {3, 1, 0, i, 0, 0, 0, 0}; break;  // left up
        case 6: e = {3, 2, 0, i, 0, 0, 0, 0}; break;  // right up: the signal rises
        case 7: e = {4, 0, (i % 2) ? 3 : -1, i, 0, 0, 0, 0}; break;
        default:
          e = {6,
               0,
               0,
               i,
               (i % 1000) + 0.5,
               -static_cast<double>(i % 777) - 0.25,
               static_cast<int32_t>(i % 5) - 2,
               1};
      }
      recorder.event(capture, e);
      events_sent.store(i + 1);
    }
  });
  // The DPI monitor: publishes, loses and regains ports on its own schedule.
  std::thread monitor([&] {
    for (uint32_t i = 0; !done.load(); ++i) {
      switch (i % 4) {
        case 0: dpi.publish_dpi(static_cast<uint16_t>(400 + i % 3000)); break;
        case 1: dpi.clear_dpi(); break;
        case 2: dpi.set_connected(i % 8 == 2); break;
        default: dpi.publish_dpi(1600);
      }
      std::this_thread::yield();
    }
  });

  std::vector<std::string> live;
  std::string recorded;
  uint64_t last_signal = 0;
  uint64_t reports = 0;
  for (int k = 0; k < 2000; ++k) {
    // Pace the snapshots by the events too: on a loaded machine the event thread may not run
    // before all snapshots are taken, and then nothing interleaves.
    while (events_sent.load() < static_cast<uint32_t>(k) * kEventsPerSnapshot)
      std::this_thread::yield();
    SnapshotInputs in;
    in.now = start + std::chrono::microseconds(16'667 * k);
    reports = (k % 500 == 499) ? 0 : reports + 16;  // now and then the counter starts again
    in.report_count = reports;
    in.access_status = 1;
    if (k % 250 == 100) in.inner_position = make_error("no window");
    auto snap = recorder.snapshot(in, capture, dpi);
    live.push_back(snapshot_text(snap));
    if (snap && snap.value().clear_signal != last_signal) {
      last_signal = snap.value().clear_signal;
      recorder.clear(capture);
    }
    if (k % 7 == 0) recorded += recorder.take_pending();
    snapshots_taken.store(static_cast<uint32_t>(k + 1));
  }
  done.store(true);
  events.join();
  monitor.join();
  recorded += recorder.take_pending();
  ASSERT_GT(last_signal, 0u) << "the gesture never fired: the test did not interleave";

  std::istringstream in(recorded);
  std::ostringstream out, err;
  ASSERT_EQ(run_replay(in, out, err), 0) << err.str();
  std::istringstream replayed(out.str());
  size_t i = 0;
  for (std::string line; std::getline(replayed, line); ++i) {
    ASSERT_LT(i, live.size());
    ASSERT_EQ(line, live[i]) << "snapshot " << i;
  }
  EXPECT_EQ(i, live.size());
}

}  // namespace
}  // namespace qvn::cli
