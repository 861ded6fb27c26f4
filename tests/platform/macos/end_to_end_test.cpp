// The macOS capture bridge end to end: its real source on its real threads (the capture thread
// from start_capture_thread and the report-counting thread it creates), against the stand-in
// platform, feeding a real CaptureState through native_mouse_callback. Every wait is on a
// condition with a generous deadline.
#include <errno.h>
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "engine/capture_state.h"
#include "engine/capture_thread.h"
#include "macos_standin/control.h"
#include "platform/capture.h"
#include "platform/macos/capture.h"
#include "platform/macos/tap_event.h"
#include "thread_names.h"

namespace qvn {
namespace {

namespace sim = macos_standin;
using bridge::macos::g_input_report_count;

constexpr uint32_t kGranted = kIOHIDAccessTypeGranted;
constexpr uint32_t kDenied = kIOHIDAccessTypeDenied;
constexpr int32_t kFailed = static_cast<int32_t>(0xE00002D8u);

std::string thread_names() {
  std::string names;
  for (const std::string &name : testing::thread_names()) names += name + "\n";
  return names;
}

sim::Event button_event(uint32_t type, int64_t number) {
  return sim::Event{type, {{bridge::macos::kFieldMouseButtonNumber, number}}, 5, 5, 1000};
}

// Apple's horizontal axis counts leftward as positive; `inverted`: natural scrolling.
sim::Event scroll_event(int64_t v, int64_t h, int64_t pv, int64_t ph, bool inverted = false) {
  return sim::Event{bridge::macos::kEventScrollWheel,
                    {{bridge::macos::kFieldScrollDeltaAxis1, v},
                     {bridge::macos::kFieldScrollDeltaAxis2, h},
                     {bridge::macos::kFieldScrollPointDeltaAxis1, pv},
                     {bridge::macos::kFieldScrollPointDeltaAxis2, ph}},
                    0,
                    0,
                    2000,
                    inverted};
}

sim::Event motion_event(uint32_t type, double x, double y, int64_t dx, int64_t dy) {
  return sim::Event{
      type,
      {{bridge::macos::kFieldMouseDeltaX, dx}, {bridge::macos::kFieldMouseDeltaY, dy}},
      x,
      y,
      3000};
}

// Starts capture in each test and, whatever happened, brings every bridge thread to its end so
// that the next test starts from a quiet platform.
class MacosBridge : public ::testing::Test {
 protected:
  void SetUp() override { sim::reset(); }

  void TearDown() override {
    sim::set_access(kGranted);
    sim::end_run_loops();
    EXPECT_TRUE(sim::wait_until([&] { return state_.use_count() <= 1; }))
        << "the capture thread never ended";
    EXPECT_TRUE(sim::wait_until([] { return sim::threads_alive() == 0; }))
        << "the counting thread never ended";
  }

  void start() { ASSERT_TRUE(start_capture_thread(qvn_mac_run_mouse_capture, state_).ok()); }

  void start_and_wait_running() {
    sim::set_access(kGranted);
    start();
    ASSERT_TRUE(sim::wait_until(
        [] { return sim::capture_loop_running() && sim::counting_loop_running(); }));
  }

  // Ends both run loops and waits until both threads have released all they made.
  void stop(int expected_creations) {
    sim::end_run_loops();
    ASSERT_TRUE(sim::wait_until([&] {
      const auto audit = sim::objects();
      return state_.use_count() == 1 && sim::threads_alive() == 0 &&
             audit.created == expected_creations && audit.live == 0;
    })) << "created "
        << sim::objects().created << ", live " << sim::objects().live;
  }

  MouseMetrics metrics() {
    std::lock_guard lock(state_->lock);
    return state_->inner.metrics;
  }

  std::vector<PointDelta> points() {
    std::lock_guard lock(state_->lock);
    std::vector<PointDelta> out;
    state_->inner.points.append_to(out);
    return out;
  }

  std::shared_ptr<CaptureState> state_ = std::make_shared<CaptureState>();
};

TEST_F(MacosBridge, WaitsForAccessThenResetsTheCountAndInstallsTheTap) {
  sim::set_access(kDenied);
  g_input_report_count = 41;  // left over from an earlier capture
  uint64_t count_when_counting_starts = 99;
  sim::on_thread_create([&] { count_when_counting_starts = qvn_mac_mouse_report_count(); });
  start();

  // Denied: the thread keeps asking, asked the user once, and installs nothing.
  ASSERT_TRUE(sim::wait_until([] { return sim::counters().access_checks >= 4; }));
  auto counters = sim::counters();
  EXPECT_EQ(counters.access_requests, 1);
  EXPECT_EQ(counters.tap_creates, 0);
  EXPECT_EQ(counters.thread_creates, 0);
  EXPECT_GE(counters.sleeps, 2);
  EXPECT_EQ(counters.last_sleep.tv_sec, 0);
  EXPECT_EQ(counters.last_sleep.tv_nsec, 250'000'000);
  EXPECT_EQ(qvn_mac_mouse_report_count(), 41u);
  EXPECT_EQ(qvn_mac_input_access_status(), 2);
  EXPECT_NE(thread_names().find("macos-hid-captu\n"), std::string::npos) << thread_names();

  sim::set_access(kGranted);
  ASSERT_TRUE(
      sim::wait_until([] { return sim::capture_loop_running() && sim::counting_loop_running(); }));
  counters = sim::counters();
  EXPECT_EQ(counters.access_requests, 1);
  EXPECT_EQ(counters.thread_creates, 1);
  EXPECT_EQ(counters.tap_creates, 1);
  EXPECT_EQ(count_when_counting_starts, 0u);
  EXPECT_EQ(qvn_mac_mouse_report_count(), 0u);

  const sim::TapInfo tap = sim::tap_info();
  EXPECT_EQ(tap.location, 1u);   // session
  EXPECT_EQ(tap.placement, 1u);  // tail-appended
  EXPECT_EQ(tap.options, 1u);    // listen-only
  EXPECT_EQ(tap.mask, 0xE4000FEu);
  EXPECT_TRUE(tap.enabled);
  EXPECT_EQ(tap.source_mode, "kCFRunLoopCommonModes");

  const auto matching = sim::matching();
  const std::map<std::string, std::pair<long, int64_t>> expected{
      {"DeviceUsagePage", {kCFNumberSInt32Type, 1}}, {"DeviceUsage", {kCFNumberSInt32Type, 2}}};
  EXPECT_EQ(matching, expected);
}

TEST_F(MacosBridge, NoRequestWhenAccessIsAlreadyGranted) {
  start_and_wait_running();
  EXPECT_EQ(sim::counters().access_requests, 0);
  EXPECT_EQ(sim::counters().sleeps, 0);
  EXPECT_EQ(qvn_mac_input_access_status(), 1);
}

TEST_F(MacosBridge, PointerEventsReachTheCaptureState) {
  start_and_wait_running();
  using namespace bridge::macos;
  const sim::Event events[] = {
      button_event(kEventLeftMouseDown, 0),
      button_event(kEventOtherMouseDown, 4),  // x2
      button_event(kEventOtherMouseDown, 5),  // a sixth button: no record
      scroll_event(2, -1, 0, 0),              // Wheel 2, then SideWheel 1 (rightward)
      scroll_event(0, 0, -7, 0),              // pixels only: Wheel -1
      scroll_event(-1, -3, 0, 0, true),       // natural scrolling: Wheel 1, SideWheel -3
      motion_event(kEventMouseMoved, 10.5, -300, 3, -2),
      motion_event(kEventOtherMouseDragged, 20, 40, 0x1'0000'0001LL, 1),
      button_event(kEventLeftMouseUp, 0),
  };
  for (const sim::Event &event : events) ASSERT_TRUE(sim::deliver_event(event));

  MouseMetrics expected;
  expected.buttons.x2 = true;
  expected.button_counts.left_down = 1;
  expected.button_counts.left_up = 1;
  expected.button_counts.x2_down = 1;
  expected.wheel_delta = 2;
  expected.wheel_up_count = 3;
  expected.wheel_down_count = 1;
  expected.side_wheel_delta = -2;
  expected.side_wheel_right_count = 1;
  expected.side_wheel_left_count = 3;
  expected.position = {20, 40};
  expected.max_x = 20;
  expected.max_y = 300;
  EXPECT_EQ(metrics(), expected);

  ButtonState held{true, false, false, false, true};
  const std::vector<PointDelta> expected_points{{3, -2, 11, -300, held}, {1, 1, 20, 40, held}};
  EXPECT_EQ(points(), expected_points);
  EXPECT_TRUE(sim::tap_returned_its_events());
  // AppKit is asked about the scrolls only, never on the tap's other events.
  EXPECT_EQ(sim::counters().direction_questions, 3);
}

TEST_F(MacosBridge, DisabledTapIsEnabledAgainWithoutARecord) {
  start_and_wait_running();
  for (uint32_t notification :
       {bridge::macos::kEventTapDisabledByTimeout, bridge::macos::kEventTapDisabledByUserInput}) {
    const int enables = sim::counters().tap_enable_calls;
    const MouseMetrics before = metrics();
    ASSERT_TRUE(sim::disable_tap(notification));
    EXPECT_EQ(sim::counters().tap_enable_calls, enables + 1) << notification;
    EXPECT_TRUE(sim::tap_info().enabled) << notification;
    EXPECT_EQ(metrics(), before) << notification;
    // Delivering again proves the tap is back on.
    ASSERT_TRUE(sim::deliver_event(button_event(bridge::macos::kEventRightMouseDown, 1)));
    ASSERT_TRUE(sim::deliver_event(button_event(bridge::macos::kEventRightMouseUp, 1)));
  }
  EXPECT_EQ(metrics().button_counts.right_down, 2u);
  EXPECT_EQ(metrics().button_counts.right_up, 2u);
  EXPECT_TRUE(points().empty());
}

TEST_F(MacosBridge, CountsSuccessfulInputReportsOfEveryMouseTogether) {
  const int mouse = sim::attach_device({{1, 2}});
  const int combo = sim::attach_device({{1, 6}, {1, 2}});  // keyboard and mouse collections
  const int keyboard = sim::attach_device({{1, 6}});
  start_and_wait_running();

  EXPECT_EQ(sim::deliver_reports(mouse, 1000, 0, kIOHIDReportTypeInput), 1000);
  EXPECT_EQ(sim::deliver_reports(combo, 1000, 0, kIOHIDReportTypeInput), 1000);
  EXPECT_EQ(qvn_mac_mouse_report_count(), 2000u);

  EXPECT_EQ(sim::deliver_reports(keyboard, 10, 0, kIOHIDReportTypeInput), 0) << "not matched";
  EXPECT_EQ(sim::deliver_reports(mouse, 10, kFailed, kIOHIDReportTypeInput), 10);
  EXPECT_EQ(sim::deliver_reports(mouse, 10, 0, kIOHIDReportTypeOutput), 10);
  EXPECT_EQ(sim::deliver_reports(mouse, 10, 0, kIOHIDReportTypeFeature), 10);
  EXPECT_EQ(qvn_mac_mouse_report_count(), 2000u);
}

TEST_F(MacosBridge, MiceHeldByAnotherProgramDoNotStopTheOthersBeingCounted) {
  const int held = sim::attach_device({{1, 2}}, /*held_elsewhere=*/true);
  const int mouse = sim::attach_device({{1, 2}});
  start_and_wait_running();

  EXPECT_EQ(sim::deliver_reports(held, 10, 0, kIOHIDReportTypeInput), 0) << "never opened";
  EXPECT_EQ(sim::deliver_reports(mouse, 100, 0, kIOHIDReportTypeInput), 100);
  EXPECT_EQ(qvn_mac_mouse_report_count(), 100u);
}

TEST_F(MacosBridge, RefusedTapEndsTheCaptureThreadWhileCountingGoesOn) {
  struct {
    const char *name;
    sim::Refusals refusals;
    int creations;  // objects made before the capture thread ended, counting included
  } cases[] = {
      {"tap refused", {.tap = true}, 4},        // manager, two numbers, dictionary
      {"source refused", {.source = true}, 5},  // and the tap
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    sim::reset();
    const int mouse = sim::attach_device({{1, 2}});
    sim::refuse(c.refusals);
    sim::set_access(kGranted);
    start();
    ASSERT_TRUE(
        sim::wait_until([&] { return state_.use_count() == 1 && sim::counting_loop_running(); }));
    EXPECT_FALSE(sim::deliver_event(button_event(bridge::macos::kEventLeftMouseDown, 0)));
    EXPECT_EQ(sim::deliver_reports(mouse, 5, 0, kIOHIDReportTypeInput), 5);
    EXPECT_EQ(qvn_mac_mouse_report_count(), 5u);
    EXPECT_EQ(metrics(), MouseMetrics{});
    stop(c.creations);
    EXPECT_EQ(sim::objects().bad_releases, 0);
    EXPECT_EQ(sim::objects().bad_uses, 0);
  }
}

TEST_F(MacosBridge, EveryCreationIsReleasedExactlyOnce) {
  struct {
    const char *name;
    sim::Refusals refusals;
    std::map<std::string, int> created;
  } cases[] = {
      {"nothing refused",
       {},
       {{"tap", 1}, {"source", 1}, {"timer", 1}, {"manager", 1}, {"number", 2}, {"dictionary", 1}}},
      {"counting thread refused", {.thread = true}, {{"tap", 1}, {"source", 1}, {"timer", 1}}},
      {"manager refused", {.manager = true}, {{"tap", 1}, {"source", 1}, {"timer", 1}}},
      {"numbers refused",
       {.number = true},
       {{"tap", 1}, {"source", 1}, {"timer", 1}, {"manager", 1}}},
      {"dictionary refused",
       {.dictionary = true},
       {{"tap", 1}, {"source", 1}, {"timer", 1}, {"manager", 1}, {"number", 2}}},
      {"open refused",
       {.open = true},
       {{"tap", 1}, {"source", 1}, {"timer", 1}, {"manager", 1}, {"number", 2}, {"dictionary", 1}}},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    sim::reset();
    sim::refuse(c.refusals);
    sim::set_access(kGranted);
    start();
    ASSERT_TRUE(sim::wait_until([] { return sim::capture_loop_running(); }));
    int total = 0;
    for (const auto &[kind, n] : c.created) total += n;
    stop(total);
    const auto audit = sim::objects();
    EXPECT_EQ(audit.created_by_kind, c.created);
    EXPECT_EQ(audit.bad_releases, 0);
    EXPECT_EQ(audit.bad_uses, 0);
  }
}

TEST_F(MacosBridge, NullArgumentsReturnAtOnce) {
  sim::set_access(kGranted);
  qvn_mac_run_mouse_capture(nullptr, native_mouse_callback);
  qvn_mac_run_mouse_capture(state_.get(), nullptr);
  qvn_mac_run_mouse_capture(nullptr, nullptr);
  EXPECT_EQ(sim::counters().access_checks, 0);
  EXPECT_EQ(sim::objects().created, 0);
}

TEST_F(MacosBridge, TapCallbackIgnoresNullAndHandsTheEventBack) {
  sim::Event event = motion_event(bridge::macos::kEventMouseMoved, 1, 1, 1, 1);
  CGEventRef ref = sim::event_ref(event);
  bridge::macos::CaptureTapContext context{state_.get(), native_mouse_callback, nullptr};
  EXPECT_EQ(bridge::macos::emit_cursor_event(nullptr, event.type, ref, nullptr), ref);
  EXPECT_EQ(bridge::macos::emit_cursor_event(nullptr, event.type, nullptr, &context), nullptr);
  // A disabled notification with no tap yet: nothing to enable.
  EXPECT_EQ(bridge::macos::emit_cursor_event(nullptr, bridge::macos::kEventTapDisabledByTimeout,
                                             ref, &context),
            ref);
  EXPECT_EQ(sim::counters().tap_enable_calls, 0);
  EXPECT_EQ(metrics(), MouseMetrics{});
  EXPECT_EQ(bridge::macos::emit_cursor_event(nullptr, event.type, ref, &context), ref);
  EXPECT_EQ(metrics().position, (std::pair<int32_t, int32_t>{1, 1}));
}

// The status comes from the capture thread's checks, 250 ms apart on its run loop once capture
// runs, so that a withdrawn grant shows; reading it never asks the system.
TEST_F(MacosBridge, AccessStatusIsWhatTheCaptureThreadLastSaw) {
  start_and_wait_running();
  EXPECT_EQ(sim::timer_intervals(), std::vector<double>{0.25});
  const std::pair<uint32_t, int32_t> cases[] = {{kIOHIDAccessTypeDenied, 2},
                                                {kIOHIDAccessTypeUnknown, 0},
                                                {7, 0},
                                                {kIOHIDAccessTypeGranted, 1}};
  for (auto [system, answer] : cases) {
    sim::set_access(system);
    const int checks = sim::counters().access_checks;
    EXPECT_EQ(qvn_mac_input_access_status(), 1) << "until the next check (" << system << ")";
    ASSERT_EQ(sim::fire_timers(), 1);
    EXPECT_EQ(qvn_mac_input_access_status(), answer) << system;
    for (int i = 0; i < 100; ++i) qvn_mac_input_access_status();
    EXPECT_EQ(sim::counters().access_checks, checks + 1) << system;
    // Back to granted for the next case's "last answer".
    sim::set_access(kGranted);
    ASSERT_EQ(sim::fire_timers(), 1);
  }
}

int refuse_spawn(pthread_t *, const pthread_attr_t *, void *(*)(void *), void *) { return EAGAIN; }

TEST_F(MacosBridge, FailedSpawnReleasesTheReferenceAndSaysWhy) {
  const auto result = detail::start_capture_thread_with(
      qvn_mac_run_mouse_capture, native_mouse_callback, state_, refuse_spawn);
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error(),
            "failed to spawn macOS mouse capture thread: Resource temporarily unavailable");
  EXPECT_EQ(state_.use_count(), 1);
  EXPECT_EQ(sim::counters().access_checks, 0);
}

}  // namespace
}  // namespace qvn
