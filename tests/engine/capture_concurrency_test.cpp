// One thread feeds events at full speed while another takes snapshots and clears, as the capture
// thread and the command thread do: every point arrives once, in order, and is lost only to the
// cap or a clear; the counters agree with what was fed.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <thread>
#include <vector>

#include "engine/snapshot.h"
#include "events.h"

namespace qvn {
namespace {

using namespace qvn::test;

struct Delivery {
  bool cleared_before = false;  // a clear ran between the previous snapshot and this one
  std::vector<PointDelta> points;
};

TEST(CaptureConcurrencyTest, PointsArriveOnceInOrderAndCountersAgree) {
  constexpr int32_t kPhaseOneMoves = 150000;  // snapshots and clears race the feeder
  constexpr int32_t kPhaseTwoMoves = 150000;  // snapshots only; nothing may be lost but to the cap
  CaptureState capture;
  DpiState dpi;
  std::atomic<uint64_t> reports{0};
  std::atomic<bool> phase_two{false};
  std::atomic<bool> clearing_stopped{false};
  std::atomic<bool> done{false};
  // Each phase lasts until it has seen this many snapshots as well as its moves, so that the
  // two threads really interleave however the scheduler treats them.
  constexpr int kSnapshotsPerPhase = 100;
  std::atomic<int> snapshots{0};

  // What the feeder sent in phase two, to compare with the final metrics.
  uint64_t x1_presses = 0, x1_releases = 0, gestures = 0, wheel_steps = 0;
  int32_t last_dx = 0;

  std::thread feeder([&] {
    int32_t seq = 0;
    auto move_once = [&] {
      ++seq;
      feed(capture, motion_event(seq, -seq, seq, 1));
      reports.fetch_add(1, std::memory_order_relaxed);
    };
    for (int32_t i = 0; i < kPhaseOneMoves || snapshots.load() < kSnapshotsPerPhase; ++i) {
      move_once();
      if (i % 40 == 0) {
        for (uint32_t b : {kLeft, kRight}) feed(capture, button_event(b, true));
        for (uint32_t b : {kRight, kLeft}) feed(capture, button_event(b, false));
      }
    }
    phase_two.store(true);
    while (!clearing_stopped.load()) std::this_thread::yield();
    bool x1_down = false;
    const int phase_two_start = snapshots.load();
    for (int32_t i = 0;
         i < kPhaseTwoMoves || snapshots.load() < phase_two_start + kSnapshotsPerPhase; ++i) {
      move_once();
      if (i % 7 == 0) {
        x1_down = !x1_down;
        feed(capture, button_event(kX1, x1_down));
        (x1_down ? x1_presses : x1_releases) += 1;
      }
      if (i % 11 == 0) {
        feed(capture, wheel_event(1));
        ++wheel_steps;
      }
      if (i % 50 == 0) {
        for (uint32_t b : {kRight, kLeft}) feed(capture, button_event(b, true));
        for (uint32_t b : {kLeft, kRight}) feed(capture, button_event(b, false));
        ++gestures;
      }
    }
    last_dx = seq;
    done.store(true);
  });

  // The DPI monitor writes its record meanwhile; the snapshot must never hold both locks.
  std::thread dpi_writer([&] {
    uint16_t v = 0;
    while (!done.load()) {
      dpi.publish_dpi(++v);
      if (v % 3 == 0) dpi.set_connected(false);
    }
  });

  std::vector<Delivery> log;
  uint64_t signal_at_phase_two = 0;
  auto snapshot = [&](bool cleared_before) {
    SnapshotInputs in;
    in.now = MonotonicClock::now();
    in.report_count = reports.load(std::memory_order_relaxed);
    auto r = take_capture_snapshot(in, capture, dpi);
    ASSERT_TRUE(r.ok());
    log.push_back({cleared_before, std::move(r.value().points)});
    snapshots.fetch_add(1);
  };
  bool clear_pending = false;
  for (int n = 1; !done.load(); ++n) {
    if (phase_two.load() && !clearing_stopped.load()) {
      // The feeder waits here, so this clear leaves exactly the phase-two events to count.
      capture.clear();
      clear_pending = true;
      signal_at_phase_two = capture.clear_signal.load();
      clearing_stopped.store(true);
      continue;
    }
    snapshot(clear_pending);
    clear_pending = false;
    if (!clearing_stopped.load() && n % 3 == 0) {
      capture.clear();
      clear_pending = true;
    }
  }
  feeder.join();
  dpi_writer.join();
  snapshot(clear_pending);
  auto final_result = take_capture_snapshot(SnapshotInputs{}, capture, dpi);
  ASSERT_TRUE(final_result.ok());
  const CaptureSnapshot &last = final_result.value();
  EXPECT_TRUE(last.points.empty());

  int32_t prev = 0;          // the last dx delivered
  bool clear_since = false;  // a clear ran since `prev` was delivered
  size_t delivered = 0;
  for (const Delivery &d : log) {
    clear_since = clear_since || d.cleared_before;
    if (d.points.empty()) continue;
    ASSERT_LE(d.points.size(), kPointsCapacity);
    for (size_t k = 0; k < d.points.size(); ++k) {
      const PointDelta &p = d.points[k];
      ASSERT_EQ(p.screen_x, p.dx) << "torn point";
      ASSERT_EQ(p.screen_y, -p.dx) << "torn point";
      if (k > 0) {
        ASSERT_EQ(p.dx, d.points[k - 1].dx + 1) << "gap inside one snapshot";
      }
    }
    const int32_t first = d.points.front().dx;
    ASSERT_GT(first, prev) << "point delivered twice or out of order";
    if (first != prev + 1) {
      ASSERT_TRUE(clear_since || d.points.size() == kPointsCapacity)
          << "points " << prev + 1 << ".." << first - 1 << " lost without a clear or a full queue";
    }
    prev = d.points.back().dx;
    clear_since = false;
    delivered += d.points.size();
  }
  EXPECT_EQ(prev, last_dx) << "the last point fed was never delivered";
  EXPECT_GT(delivered, 0u);

  const MouseMetrics &m = last.metrics;
  EXPECT_EQ(m.position, (std::pair<int32_t, int32_t>{last_dx, -last_dx}));
  EXPECT_EQ(m.max_x, last_dx);
  EXPECT_EQ(m.button_counts.x1_down, x1_presses);
  EXPECT_EQ(m.button_counts.x1_up, x1_releases);
  EXPECT_EQ(m.button_counts.left_down, gestures);
  EXPECT_EQ(m.button_counts.right_up, gestures);
  EXPECT_EQ(m.wheel_up_count, wheel_steps);
  EXPECT_EQ(m.wheel_delta, static_cast<int32_t>(std::min<uint64_t>(wheel_steps, 9999)));
  EXPECT_EQ(last.clear_signal, signal_at_phase_two + gestures);
}

}  // namespace
}  // namespace qvn

namespace qvn {
namespace {

// Disabling while events stream in: once set_enabled(false) has returned, a snapshot must find
// nothing, also from an event that passed the enabled check just before the flag changed.
TEST(CaptureConcurrencyTest, NothingSurvivesDisablingWhileEventsStream) {
  CaptureState capture;
  DpiState dpi;
  std::atomic<bool> done{false};
  std::thread feeder([&] {
    for (int32_t i = 1; !done.load(std::memory_order_relaxed); ++i) {
      feed(capture, motion_event(i & 0xFFFF, 1, 1, 1));
      feed(capture, wheel_event(1));
    }
  });
  // The window between the two is a few instructions wide: many rounds find it in a normal
  // build; under ThreadSanitizer, which looks for the data race rather than the outcome, fewer.
#if defined(__SANITIZE_THREAD__)
  constexpr int kRounds = 10000;
#else
  constexpr int kRounds = 200000;
#endif
  int dirty = 0;
  for (int round = 0; round < kRounds; ++round) {
    capture.set_enabled(true);
    capture.set_enabled(false);
    auto r = take_capture_snapshot(SnapshotInputs{}, capture, dpi);
    ASSERT_TRUE(r.ok());
    if (!r.value().points.empty() || r.value().metrics != MouseMetrics{}) ++dirty;
  }
  done.store(true);
  feeder.join();
  EXPECT_EQ(dirty, 0) << "snapshots after disabling that still held events";
}

}  // namespace
}  // namespace qvn
