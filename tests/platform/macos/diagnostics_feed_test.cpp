// The macOS device records end to end: the real source on its real thread against the stand-in
// platform's HID manager, whose devices' input reports arrive with mach timestamps as the system
// hands them over, decoded with each mouse's own report descriptor; the records then go on into
// the real chatter and CPI rules.
#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <numbers>
#include <optional>
#include <string>
#include <vector>

#include <IOKit/hid/IOHIDKeys.h>
#include "diagnostics/diagnostics.h"
#include "hex_bytes.h"
#include "macos_standin/control.h"
#include "platform/device_feed.h"

namespace qvn::diagnostics {
namespace {

namespace sim = macos_standin;
using testing::bytes_of;

constexpr uint32_t kGranted = kIOHIDAccessTypeGranted;
constexpr uint32_t kDenied = kIOHIDAccessTypeDenied;
const std::vector<std::pair<int32_t, int32_t>> kKeyboard = {{1, 6}};

// What a test mouse's report says, by usage; every report also carries the state of every
// button, as a mouse's does.
struct HidValue {
  uint32_t page = 0;
  uint32_t usage = 0;
  int64_t value = 0;
};
HidValue button(uint32_t n, int64_t v) { return {0x09, n, v}; }
HidValue x(int64_t v) { return {0x01, 0x30, v}; }
HidValue y(int64_t v) { return {0x01, 0x31, v}; }
HidValue wheel(int64_t v) { return {0x01, 0x38, v}; }
HidValue pan(int64_t v) { return {0x0C, 0x238, v}; }

// The test mice's reports, unnumbered: eight buttons, X and Y of 16 bits, wheel and pan of 8:
// [buttons] [x] [x] [y] [y] [wheel] [pan]. The tablet's X and Y are absolute positions.
const std::vector<uint8_t> kMouseDescriptor = bytes_of(
    "05 01 09 02 a1 01 09 01 a1 00 05 09 19 01 29 08 15 00 25 01 75 01 95 08 81 02 "
    "05 01 09 30 09 31 16 01 80 26 ff 7f 75 10 95 02 81 06 09 38 15 81 25 7f 75 08 95 01 81 06 "
    "05 0c 0a 38 02 95 01 81 06 c0 c0");
const std::vector<uint8_t> kTabletDescriptor = bytes_of(
    "05 01 09 02 a1 01 09 01 a1 00 05 09 19 01 29 08 15 00 25 01 75 01 95 08 81 02 "
    "05 01 09 30 09 31 16 01 80 26 ff 7f 75 10 95 02 81 02 09 38 15 81 25 7f 75 08 95 01 81 06 "
    "05 0c 0a 38 02 95 01 81 06 c0 c0");

// Attaches a test mouse with its descriptor.
int attach_mouse(const std::string &product = "", int64_t location = 0, bool held_elsewhere = false,
                 const std::vector<uint8_t> &descriptor = kMouseDescriptor) {
  sim::DeviceProperties properties;
  properties.product = product;
  properties.location = location;
  properties.descriptor = descriptor;
  properties.max_input_report_size = 7;
  return sim::attach_device({{1, 2}}, held_elsewhere, std::move(properties));
}

// The report a test mouse sends for `values`, its buttons as they were unless a value changes
// one.
std::vector<uint8_t> encode(uint8_t &buttons, const std::vector<HidValue> &values) {
  std::vector<uint8_t> r(7, 0);
  const auto put16 = [&r](size_t at, int64_t v) {
    r[at] = static_cast<uint8_t>(v & 0xFF);
    r[at + 1] = static_cast<uint8_t>((v >> 8) & 0xFF);
  };
  for (const HidValue &v : values) {
    if (v.page == 0x09) {
      const auto bit = static_cast<uint8_t>(1u << (v.usage - 1));
      buttons = v.value != 0 ? buttons | bit : buttons & ~bit;
    }
    if (v.page == 0x01 && v.usage == 0x30) put16(1, v.value);
    if (v.page == 0x01 && v.usage == 0x31) put16(3, v.value);
    if (v.page == 0x01 && v.usage == 0x38) r[5] = static_cast<uint8_t>(v.value);
    if (v.page == 0x0C) r[6] = static_cast<uint8_t>(v.value);
  }
  r[0] = buttons;
  return r;
}

// Sends test mice's reports, each mouse's buttons kept between its reports.
class Mice {
 public:
  int send(int device, const std::vector<HidValue> &values, uint64_t ticks, int32_t result = 0) {
    return sim::deliver_input_reports(device, {{encode(buttons_[device], values), ticks}}, result);
  }

 private:
  std::map<int, uint8_t> buttons_;
};

constexpr uint64_t kMs = 1'000'000;  // mach ticks per millisecond on a 1/1 timebase

// One record as the tests write it: P/R a button's press or release (`value` the button), W/H a
// vertical or horizontal wheel record of `value` steps, M a motion of (dx, dy).
struct Rec {
  uint32_t device;
  char kind;
  int64_t value;
  int32_t dx, dy;
  uint64_t ns;
  bool operator==(const Rec &) const = default;
};

std::ostream &operator<<(std::ostream &out, const Rec &r) {
  return out << "{" << r.device << " " << r.kind << " " << r.value << " (" << r.dx << "," << r.dy
             << ") @" << r.ns << "}";
}

Rec rec(const DeviceRecord &r) {
  const DeviceEvent &e = r.event;
  switch (e.kind) {
    case DeviceEventKind::Button:
      return {r.device, e.value != 0 ? 'P' : 'R', e.button, 0, 0, e.timestamp};
    case DeviceEventKind::Wheel: return {r.device, 'W', e.value, 0, 0, e.timestamp};
    case DeviceEventKind::SideWheel: return {r.device, 'H', e.value, 0, 0, e.timestamp};
    case DeviceEventKind::Motion: return {r.device, 'M', 0, e.dx, e.dy, e.timestamp};
  }
  return {r.device, '?', static_cast<int64_t>(e.kind), 0, 0, e.timestamp};
}

// A step of a case: a report of mouse `mouse` (its index among the case's mice) at `ticks`, or
// that mouse plugged in or pulled out while the records are read.
struct Step {
  enum What { Report, Plug, Unplug } what;
  int mouse;
  uint64_t ticks = 0;
  std::vector<HidValue> values = {};
};
Step report(int mouse, uint64_t ticks, std::vector<HidValue> values) {
  return {Step::Report, mouse, ticks, std::move(values)};
}
Step plug(int mouse) { return {Step::Plug, mouse}; }
Step unplug(int mouse) { return {Step::Unplug, mouse}; }

class MacosDeviceRecords : public ::testing::Test {
 protected:
  void SetUp() override {
    sim::reset();
    sim::set_access(kGranted);
  }

  // Ends the reading thread's loop and checks that everything it made was released once.
  void TearDown() override {
    sim::end_run_loops();
    EXPECT_TRUE(sim::wait_until([] { return sim::threads_alive() == 0; }))
        << "the reading thread never ended";
    const auto audit = sim::objects();
    EXPECT_EQ(audit.live, 0);
    EXPECT_EQ(audit.bad_releases, 0);
    EXPECT_EQ(audit.bad_uses, 0);
  }

  // Opens the records and waits until the manager's run loop delivers.
  std::unique_ptr<DeviceRecords> open(const std::optional<std::string> &device = std::nullopt) {
    auto opened = open_device_records(device);
    if (!opened) {
      ADD_FAILURE() << opened.error();
      return nullptr;
    }
    EXPECT_TRUE(sim::wait_until(sim::counting_loop_running));
    return std::move(opened.value());
  }

  std::vector<Rec> take(DeviceRecords &records, std::vector<uint32_t> *lost = nullptr) {
    std::vector<DeviceRecord> batch;
    std::vector<uint32_t> gone;
    records.take(batch, gone);
    if (lost != nullptr) *lost = gone;
    std::vector<Rec> out;
    for (const auto &r : batch) out.push_back(rec(r));
    return out;
  }
};

struct Case {
  const char *name;
  std::vector<Step> steps;
  std::vector<Rec> records;
  std::vector<uint32_t> lost = {};
  std::pair<uint32_t, uint32_t> timebase = {1, 1};
  int mice = 1;              // plugged in before the records open
  uint64_t slept_ticks = 0;  // the Mac's time asleep so far (mach continuous - absolute time)
  const std::vector<uint8_t> *descriptor = &kMouseDescriptor;
};

TEST_F(MacosDeviceRecords, ReportsBecomeRecords) {
  constexpr uint64_t t = 1000 * kMs;
  const std::vector<Case> cases = {
      {"press, release 3 ms later, press 5 ms later: a chatter, on the device's own times",
       {report(0, t, {button(1, 1)}), report(0, t + 3 * kMs, {button(1, 0)}),
        report(0, t + 8 * kMs, {button(1, 1)})},
       {{1, 'P', 1, 0, 0, t}, {1, 'R', 1, 0, 0, t + 3 * kMs}, {1, 'P', 1, 0, 0, t + 8 * kMs}}},
      {"the same chatter on Apple silicon's 125/3 timebase (24 ticks a microsecond)",
       {report(0, 24'000'000, {button(1, 1)}), report(0, 24'072'000, {button(1, 0)}),
        report(0, 24'192'000, {button(1, 1)})},
       {{1, 'P', 1, 0, 0, 1'000'000'000},
        {1, 'R', 1, 0, 0, 1'003'000'000},
        {1, 'P', 1, 0, 0, 1'008'000'000}},
       {},
       {125, 3}},
      {"an hour asleep: the HID manager's clock stopped, steady_clock's did not; the records "
       "are on steady_clock's, the hour added in ticks before scaling",
       {report(0, 24'000'000, {button(1, 1)}), report(0, 24'072'000, {button(1, 0)})},
       {{1, 'P', 1, 0, 0, 3'601'000'000'000}, {1, 'R', 1, 0, 0, 3'601'003'000'000}},
       {},
       {125, 3},
       1,
       86'400'000'000},
      {"a Mac up for 96 days: ticks x 125 no longer fit 64 bits, the time still does",
       {report(0, 200'000'000'000'000'000, {button(2, 1)})},
       {{1, 'P', 2, 0, 0, 8'333'333'333'333'333'333}},
       {},
       {125, 3}},
      {"buttons 1 to 5 are the record's 1 to 5; the sixth has no record",
       {report(
            0, t,
            {button(1, 1), button(2, 1), button(3, 1), button(4, 1), button(5, 1), button(6, 1)}),
        report(0, t + kMs, {button(4, 0), button(5, 0)})},
       {{1, 'P', 1, 0, 0, t},
        {1, 'P', 2, 0, 0, t},
        {1, 'P', 3, 0, 0, t},
        {1, 'P', 4, 0, 0, t},
        {1, 'P', 5, 0, 0, t},
        {1, 'R', 4, 0, 0, t + kMs},
        {1, 'R', 5, 0, 0, t + kMs}}},
      {"a button's value repeated is not a second press, nor a release of one never pressed",
       {report(0, t, {button(1, 1)}), report(0, t + kMs, {button(1, 1)}),
        report(0, t + 2 * kMs, {button(2, 0)})},
       {{1, 'P', 1, 0, 0, t}}},
      {"wheel away from the user is up (+), pan to the right is right (+), in whole steps",
       {report(0, t, {wheel(1)}), report(0, t + 8 * kMs, {wheel(-1)}),
        report(0, t + 16 * kMs, {wheel(3)}), report(0, t + 24 * kMs, {pan(1)}),
        report(0, t + 32 * kMs, {pan(-2), wheel(0)})},
       {{1, 'W', 1, 0, 0, t},
        {1, 'W', -1, 0, 0, t + 8 * kMs},
        {1, 'W', 3, 0, 0, t + 16 * kMs},
        {1, 'H', 1, 0, 0, t + 24 * kMs},
        {1, 'H', -2, 0, 0, t + 32 * kMs}}},
      {"X and Y of one report are one motion; a report of X alone is another; zeros are none",
       {report(0, t, {x(5), y(-3)}), report(0, t + kMs, {x(2)}),
        report(0, t + 2 * kMs, {x(0), y(0)}), report(0, t + 3 * kMs, {y(7)})},
       {{1, 'M', 0, 5, -3, t}, {1, 'M', 0, 2, 0, t + kMs}, {1, 'M', 0, 0, 7, t + 3 * kMs}}},
      {"a report's press comes before its motion, its release after: the stroke keeps its counts",
       {report(0, t, {button(1, 1), x(10), y(1)}), report(0, t + kMs, {x(3)}),
        report(0, t + 2 * kMs, {button(1, 0), x(4), wheel(1)})},
       {{1, 'P', 1, 0, 0, t},
        {1, 'M', 0, 10, 1, t},
        {1, 'M', 0, 3, 0, t + kMs},
        {1, 'M', 0, 4, 0, t + 2 * kMs},
        {1, 'R', 1, 0, 0, t + 2 * kMs},
        {1, 'W', 1, 0, 0, t + 2 * kMs}}},
      {"an absolute X/Y (a tablet's position) is no count; its button is",
       {report(0, t, {x(16000), y(9000), button(1, 1)})},
       {{1, 'P', 1, 0, 0, t}},
       {},
       {1, 1},
       1,
       0,
       &kTabletDescriptor},
      {"motion-only bursts 2 ms apart, then a 30 ms rest: one record per report, its own time",
       {report(0, t, {x(1)}), report(0, t + 2 * kMs, {x(1)}), report(0, t + 4 * kMs, {x(1)}),
        report(0, t + 34 * kMs, {y(-1)})},
       {{1, 'M', 0, 1, 0, t},
        {1, 'M', 0, 1, 0, t + 2 * kMs},
        {1, 'M', 0, 1, 0, t + 4 * kMs},
        {1, 'M', 0, 0, -1, t + 34 * kMs}}},
      {"two mice reporting at the same instant stay apart",
       {report(0, t, {x(3)}), report(1, t, {x(4), y(1)}), report(0, t, {y(2)})},
       {{1, 'M', 0, 3, 0, t}, {2, 'M', 0, 4, 1, t}, {1, 'M', 0, 0, 2, t}},
       {},
       {1, 1},
       2},
      {"a mouse pulled out mid-stroke: what it sent, then it is lost",
       {report(0, t, {button(1, 1)}), report(0, t + kMs, {x(40), y(-2)}), unplug(0)},
       {{1, 'P', 1, 0, 0, t}, {1, 'M', 0, 40, -2, t + kMs}},
       {1}},
      {"a mouse plugged in later is read; one plugged in again is a new device",
       {plug(1), report(1, t, {button(1, 1)}), unplug(0), plug(2), report(2, t + kMs, {x(1)})},
       {{2, 'P', 1, 0, 0, t}, {3, 'M', 0, 1, 0, t + kMs}},
       {1}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    sim::reset();
    sim::set_access(kGranted);
    sim::set_timebase(c.timebase.first, c.timebase.second);
    sim::set_mach_clocks(0, c.slept_ticks);
    std::vector<int> mice;
    for (int i = 0; i < c.mice; ++i) mice.push_back(attach_mouse("", 0, false, *c.descriptor));
    auto records = open();
    ASSERT_NE(records, nullptr);
    Mice sent;
    for (const Step &s : c.steps) {
      switch (s.what) {
        case Step::Report: EXPECT_EQ(sent.send(mice.at(s.mouse), s.values, s.ticks), 1); break;
        case Step::Plug:
          mice.resize(std::max<size_t>(mice.size(), s.mouse + 1));
          mice[s.mouse] = attach_mouse("", 0, false, *c.descriptor);
          break;
        case Step::Unplug: EXPECT_EQ(sim::remove_device(mice.at(s.mouse)), 1); break;
      }
    }
    std::vector<uint32_t> lost;
    EXPECT_EQ(take(*records, &lost), c.records);
    EXPECT_EQ(lost, c.lost);
    sim::end_run_loops();
    ASSERT_TRUE(sim::wait_until([] { return sim::threads_alive() == 0; }));
    EXPECT_EQ(sim::objects().live, 0);
  }
}

// The chatter of a real switch, read through the HID manager, is what the diagnostics flag.
TEST_F(MacosDeviceRecords, AChatterReadThroughTheHidManagerIsFlagged) {
  sim::set_timebase(125, 3);
  const int mouse = attach_mouse();
  auto records = open();
  ASSERT_NE(records, nullptr);
  Mice sent;
  const uint64_t ms = 24'000;  // ticks a millisecond
  // A clean 120 ms double click, then press, release 3 ms later, press 5 ms after that.
  for (auto [at, v] : std::vector<std::pair<uint64_t, int64_t>>{
           {0, 1}, {60, 0}, {120, 1}, {180, 0}, {400, 1}, {403, 0}, {408, 1}, {470, 0}}) {
    sent.send(mouse, {button(1, v)}, (1000 + at) * ms);
  }
  std::vector<DeviceRecord> batch;
  std::vector<uint32_t> lost;
  records->take(batch, lost);
  DeviceDiagnostics d;
  for (const auto &r : batch) {
    d.button(r.event.button, r.event.value != 0, static_cast<int64_t>(r.event.timestamp));
  }
  const ButtonFigures &left = d.button_figures(1);
  EXPECT_EQ(left.presses, 4u);
  EXPECT_EQ(left.releases, 4u);
  ASSERT_EQ(left.bounce_count, 1u);
  EXPECT_EQ(left.bounces[0].gap_ns(), 5'000'000);
}

// A CPI stroke counted from the HID manager's X and Y values, and one whose mouse left.
TEST_F(MacosDeviceRecords, StrokesAreMeasuredFromTheDevicesOwnCounts) {
  const int mouse = attach_mouse();
  auto records = open();
  ASSERT_NE(records, nullptr);
  Mice sent;
  // 6299 counts along a 30 degree stroke over 10 cm: 1600 CPI. 100 reports 1 ms apart.
  const double counts = 6299;
  const double angle = std::numbers::pi / 6;
  const auto total_dx = static_cast<int64_t>(std::lround(counts * std::cos(angle)));
  const auto total_dy = static_cast<int64_t>(std::lround(-counts * std::sin(angle)));
  uint64_t t = 5000 * kMs;
  sent.send(mouse, {button(1, 1)}, t);
  int64_t sent_dx = 0, sent_dy = 0;
  for (int i = 1; i <= 100; ++i) {
    const int64_t dx = total_dx * i / 100 - sent_dx;
    const int64_t dy = total_dy * i / 100 - sent_dy;
    sent_dx += dx;
    sent_dy += dy;
    sent.send(mouse, {x(dx), y(dy)}, t += kMs);
  }
  sent.send(mouse, {button(1, 0)}, t += kMs);
  // The next stroke: the mouse is pulled out while the button is held.
  sent.send(mouse, {button(1, 1)}, t += 500 * kMs);
  sent.send(mouse, {x(300)}, t += kMs);
  sim::remove_device(mouse);

  std::vector<DeviceRecord> batch;
  std::vector<uint32_t> lost;
  records->take(batch, lost);
  StrokeMeter meter(10 / 2.54);
  measure_strokes(meter, batch, lost);
  ASSERT_EQ(meter.results().size(), 2u);
  EXPECT_EQ(meter.results()[0].verdict, StrokeMeter::Verdict::Measured);
  EXPECT_NEAR(meter.results()[0].cpi, 1600, 0.5);
  EXPECT_EQ(meter.results()[1].verdict, StrokeMeter::Verdict::DeviceChanged);
}

TEST_F(MacosDeviceRecords, MiceAreNamedByProductAndLocationAndKnownBeforeTheCallerLooks) {
  attach_mouse("Sensor Mouse", 0x14200000);
  attach_mouse("", 0x00100000);  // no product name
  sim::DeviceProperties keyboard;
  keyboard.product = "Keyboard";
  keyboard.location = 0x14300000;
  sim::attach_device(kKeyboard, false, keyboard);
  const int busy = attach_mouse("Held Mouse", 0x14400000, true);
  auto records = open();
  ASSERT_NE(records, nullptr);
  // Once the loop has run the matching callbacks, which name both mice again, neither has a
  // second number; the mouse held by another program sends nothing.
  Mice sent;
  EXPECT_EQ(sent.send(0, {}, 1), 1);
  EXPECT_EQ(sent.send(busy, {x(1)}, 2), 0);
  EXPECT_EQ(records->opened(), 2u);
  EXPECT_EQ(records->name(1), "Sensor Mouse @0x14200000");
  EXPECT_EQ(records->name(2), "mouse @0x00100000");
  EXPECT_EQ(records->name(3), "");
  EXPECT_FALSE(records->finished());
}

TEST_F(MacosDeviceRecords, DeviceNamesOneMouseByLocationOrProduct) {
  const int a = attach_mouse("Office Mouse", 0x14200000);
  const int b = attach_mouse("Sensor Mouse", 0x14100000);
  for (const char *selector :
       {"0x14100000", "0X14100000", "Sensor Mouse", "Sensor Mouse @0x14100000"}) {
    SCOPED_TRACE(selector);
    auto records = open(std::string(selector));
    ASSERT_NE(records, nullptr);
    EXPECT_EQ(records->opened(), 1u);
    EXPECT_EQ(records->name(1), "Sensor Mouse @0x14100000");
    Mice sent;
    sent.send(a, {x(1)}, 1);
    sent.send(b, {x(2)}, 2);
    EXPECT_EQ(take(*records), (std::vector<Rec>{{1, 'M', 0, 2, 0, 2}}));
    sim::end_run_loops();
    ASSERT_TRUE(sim::wait_until([] { return sim::threads_alive() == 0; }));
    sim::reset();
    sim::set_access(kGranted);
    attach_mouse("Office Mouse", 0x14200000);
    attach_mouse("Sensor Mouse", 0x14100000);
  }
  for (const char *selector : {"0x14300000", "Sensor", "/dev/input/event3", "0x"}) {
    SCOPED_TRACE(selector);
    auto opened = open_device_records(std::string(selector));
    ASSERT_FALSE(opened);
    EXPECT_NE(opened.error().find(std::string("no mouse here is ") + selector), std::string::npos)
        << opened.error();
  }
}

TEST_F(MacosDeviceRecords, TheNamedMouseLeavingEndsTheRecording) {
  attach_mouse("Office Mouse", 0x14200000);
  const int named = attach_mouse("Sensor Mouse", 0x14100000);
  auto records = open(std::string("0x14100000"));
  ASSERT_NE(records, nullptr);
  Mice sent;
  sent.send(named, {button(1, 1), x(9)}, 10);
  EXPECT_FALSE(records->finished());
  sim::remove_device(named);
  // The thread leaves its loop and releases the manager by itself.
  EXPECT_TRUE(sim::wait_until([] { return sim::threads_alive() == 0; }));
  EXPECT_TRUE(records->finished());
  std::vector<uint32_t> lost;
  EXPECT_EQ(take(*records, &lost),
            (std::vector<Rec>{{1, 'P', 1, 0, 0, 10}, {1, 'M', 0, 9, 0, 10}}));
  EXPECT_EQ(lost, std::vector<uint32_t>{1});
  EXPECT_EQ(sim::objects().live, 0);
}

TEST_F(MacosDeviceRecords, RefusalsAreClearLinesNotEmptyRecordings) {
  attach_mouse();
  struct Refusal {
    const char *name;
    uint32_t access;
    sim::Refusals refusals;
    const char *says;
  };
  const std::vector<Refusal> cases = {
      {"Input Monitoring denied", kDenied, {}, "Input Monitoring"},
      {"Input Monitoring not yet decided, and not given when asked",
       kIOHIDAccessTypeUnknown,
       {},
       "Input Monitoring"},
      {"no thread", kGranted, {.thread = true}, "failed to start the device reading thread"},
      {"no HID manager", kGranted, {.manager = true}, "HID manager could not be started"},
      {"no matching dictionary",
       kGranted,
       {.dictionary = true},
       "HID manager could not be started"},
  };
  for (const Refusal &c : cases) {
    SCOPED_TRACE(c.name);
    sim::set_access(c.access);
    sim::refuse(c.refusals);
    auto opened = open_device_records(std::nullopt);
    ASSERT_FALSE(opened);
    EXPECT_NE(opened.error().find(c.says), std::string::npos) << opened.error();
    EXPECT_TRUE(sim::wait_until([] { return sim::threads_alive() == 0; }));
    sim::refuse({});
  }
}

TEST_F(MacosDeviceRecords, NoMouseYetIsAnEmptyStartThenOneArrives) {
  auto records = open();
  ASSERT_NE(records, nullptr);
  EXPECT_EQ(records->opened(), 0u);
  const int mouse = attach_mouse("Late Mouse", 0x1);
  EXPECT_EQ(records->opened(), 1u);
  // A report the system marks as failed carries nothing; the next one tells every button's
  // state again.
  Mice sent;
  sent.send(mouse, {button(1, 1)}, 5, static_cast<int32_t>(0xE00002D8u));
  sent.send(mouse, {button(2, 1)}, 6);
  EXPECT_EQ(take(*records), (std::vector<Rec>{{1, 'P', 1, 0, 0, 6}, {1, 'P', 2, 0, 0, 6}}));
}

// 8000 reports a second while the reading thread is held up for 100 ms: all of them wait in
// the report buffer that the feed asked for, none is lost.
TEST_F(MacosDeviceRecords, AHundredMillisecondStallAt8000HzLosesNothing) {
  const int mouse = attach_mouse();
  auto records = open();
  ASSERT_NE(records, nullptr);
  constexpr int kReports = 800;
  std::vector<sim::InputReport> burst;
  uint8_t buttons = 0;
  for (int i = 0; i < kReports; ++i) {
    // A press in the first report, its release in the last, one count right in each.
    if (i == 0) burst.push_back({encode(buttons, {button(1, 1), x(1)}), 1000 + i * 125'000ull});
    if (i > 0 && i + 1 < kReports)
      burst.push_back({encode(buttons, {x(1)}), 1000 + i * 125'000ull});
    if (i + 1 == kReports) {
      burst.push_back({encode(buttons, {button(1, 0), x(1)}), 1000 + i * 125'000ull});
    }
  }
  EXPECT_EQ(sim::deliver_input_reports(mouse, burst), kReports);
  const auto records_taken = take(*records);
  int64_t counts = 0;
  for (const Rec &r : records_taken) counts += r.dx;
  EXPECT_EQ(counts, kReports);
  ASSERT_FALSE(records_taken.empty());
  EXPECT_EQ(records_taken.front(), (Rec{1, 'P', 1, 0, 0, 1000}));
  EXPECT_EQ(records_taken.back(), (Rec{1, 'R', 1, 0, 0, 1000 + (kReports - 1) * 125'000ull}));
  // What the feed asked of the connection: report-sized entries, enough of them.
  const auto settings = sim::device_settings(mouse);
  EXPECT_EQ(settings.at(kIOHIDReportBufferEntrySizeKey), 7);
  EXPECT_GE(settings.at(kIOHIDMaxReportBufferCountKey), kReports);
}

// A real mouse's numbered reports, with a vendor report among them, read through its own
// descriptor as the system gives it.
TEST_F(MacosDeviceRecords, ARealMouseIsReadThroughItsOwnDescriptor) {
  const int mouse =
      attach_mouse("MX Master 3S", 0x2, false,
                   testing::bytes_of_file(QVN_TEST_DATA_DIR, "logitech_mx_master_3s_bt_b034"));
  auto records = open();
  ASSERT_NE(records, nullptr);
  // Left pressed, X -2047 and Y 2047 in 12-bit fields, a wheel step down, a pan right; then the
  // vendor report; then the release.
  EXPECT_EQ(
      sim::deliver_input_reports(
          mouse, {{bytes_of("02 01 00 01 f8 7f ff 01"), 10},
                  {bytes_of("11 01 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00"), 11},
                  {bytes_of("02 00 00 00 00 00 00 00"), 12}}),
      3);
  EXPECT_EQ(take(*records), (std::vector<Rec>{{1, 'P', 1, 0, 0, 10},
                                              {1, 'M', 0, -2047, 2047, 10},
                                              {1, 'W', -1, 0, 0, 10},
                                              {1, 'H', 1, 0, 0, 10},
                                              {1, 'R', 1, 0, 0, 12}}));
  // The buffer holds the longest report, the vendor one.
  EXPECT_EQ(sim::device_settings(mouse).at(kIOHIDReportBufferEntrySizeKey), 20);
}

}  // namespace
}  // namespace qvn::diagnostics
