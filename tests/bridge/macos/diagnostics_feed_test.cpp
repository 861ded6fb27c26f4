// The macOS device records end to end: the real source on its real thread against the stand-in
// platform's HID manager, whose input values arrive report by report with mach timestamps as
// the system hands them over; the records then go on into the real chatter and CPI rules.
#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <optional>
#include <string>
#include <vector>

#include "diagnostics/device_feed.h"
#include "diagnostics/diagnostics.h"
#include "macos_standin/control.h"

namespace qvn::diagnostics {
namespace {

namespace sim = macos_standin;
using sim::HidValue;

constexpr uint32_t kGranted = kIOHIDAccessTypeGranted;
constexpr uint32_t kDenied = kIOHIDAccessTypeDenied;
// Pairs of HID usage page and usage: page 1 is Generic Desktop, where 2 is a mouse and 6 a
// keyboard.
const std::vector<std::pair<int32_t, int32_t>> kMouse = {{1, 2}};
const std::vector<std::pair<int32_t, int32_t>> kKeyboard = {{1, 6}};

// The HID usages a mouse reports.
HidValue button(uint32_t n, int64_t v) { return {0x09, n, v}; }
// Usage 0x30 of the Generic Desktop page is X; 0x31 and 0x38 below are Y and the wheel.
HidValue x(int64_t v) { return {0x01, 0x30, v}; }
HidValue y(int64_t v) { return {0x01, 0x31, v}; }
HidValue wheel(int64_t v) { return {0x01, 0x38, v}; }
// Horizontal scrolling has its usage on the Consumer page, 0x0C, not beside the vertical wheel.
HidValue pan(int64_t v) { return {0x0C, 0x238, v}; }

constexpr uint64_t kMs = 1'000'000;  // mach ticks per millisecond on a 1/1 timebase

// One record as the tests write it: P/R a button's press or release (`value` the button), W/H a
// vertical or horizontal wheel record of `value` steps, M a motion of (dx, dy).
struct Rec {
  // Numbered from 1 in the order the records open the mice, whereas a Step's `mouse` counts from
  // 0.
  uint32_t device;
  char kind;
  int64_t value;
  // Used by 'M' and left at 0 for the other kinds, so that whole records can be compared.
  int32_t dx, dy;
  // In nanoseconds, after scaling; the times in the steps are mach ticks.
  uint64_t ns;
  bool operator==(const Rec &) const = default;
};

// Lets a failed comparison print records such as "{1 P 1 (0,0) @5}" instead of raw bytes.
std::ostream &operator<<(std::ostream &out, const Rec &r) {
  return out << "{" << r.device << " " << r.kind << " " << r.value << " (" << r.dx << "," << r.dy
             << ") @" << r.ns << "}";
}

// Folds a device record into the short form the tables use. A button's value picks the letter and
// its number moves into `value`, so a press of button 2 reads {1, 'P', 2, 0, 0, ns}.
Rec rec(const DeviceRecord &r) {
  const DeviceEvent &e = r.event;
  switch (e.kind) {
    case DeviceEventKind::Button:
      return {r.device, e.value != 0 ? 'P' : 'R', e.button, 0, 0, e.timestamp};
    case DeviceEventKind::Wheel: return {r.device, 'W', e.value, 0, 0, e.timestamp};
    case DeviceEventKind::SideWheel: return {r.device, 'H', e.value, 0, 0, e.timestamp};
    case DeviceEventKind::Motion: return {r.device, 'M', 0, e.dx, e.dy, e.timestamp};
  }
  // A kind the tests do not know becomes '?', which no table expects, so it fails the comparison
  // instead of disappearing.
  return {r.device, '?', static_cast<int64_t>(e.kind), 0, 0, e.timestamp};
}

// A step of a case: a report of mouse `mouse` (its index among the case's mice) at `ticks`, or
// that mouse plugged in or pulled out while the records are read.
struct Step {
  enum What { Report, Plug, Unplug } what;
  int mouse;
  // Unused by plug and unplug, which happen at their place in the sequence and carry no time.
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
    // The reset comes first, so that the access granted after it is what the test sees.
    sim::reset();
    sim::set_access(kGranted);
  }

  // Ends the reading thread's loop and checks that everything it made was released once.
  void TearDown() override {
    sim::end_run_loops();
    // The thread has to be gone before the objects are counted, or those it still holds would look
    // like leaks.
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
      // ASSERT macros need a function that returns void, so a failure is recorded here and null
      // returned; the tests then stop on their own ASSERT_NE.
      ADD_FAILURE() << opened.error();
      return nullptr;
    }
    // Tests deliver values straight after this call, so the loop has to be running by then.
    EXPECT_TRUE(sim::wait_until(sim::counting_loop_running));
    return std::move(opened.value());
  }

  // Drains the waiting records into the short form. `lost` is replaced, not added to, so it holds
  // just the devices lost in this take.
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
  // Played in order, and the records are taken once after the last step.
  std::vector<Step> steps;
  std::vector<Rec> records;
  // Device numbers as the records count them, from 1.
  std::vector<uint32_t> lost = {};
  // Numerator and denominator: nanoseconds are ticks x first / second.
  std::pair<uint32_t, uint32_t> timebase = {1, 1};
  int mice = 1;              // plugged in before the records open
  uint64_t slept_ticks = 0;  // the Mac's time asleep so far (mach continuous - absolute time)
};

// Plays each case's steps through the reading thread and compares the full list of records and of
// lost devices, so that an extra record fails as surely as a missing one.
TEST_F(MacosDeviceRecords, ReportsBecomeRecords) {
  constexpr uint64_t t = 1000 * kMs;
  // On the 125/3 timebase 24,072,000 ticks are 1,003,000,000 ns. In the sleep case 86,400,000,000
  // ticks are added to 24,000,000 first, which scales to 3,601 s. In the largest case 2e17 ticks x
  // 125 is 2.5e19, past the 64-bit limit of about 1.8e19, though the result of about 8.3e18 fits;
  // multiplying in 64 bits before dividing would fail there.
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
      {"an absolute X/Y (a tablet's position) is no count",
       {report(0, t, {{0x01, 0x30, 16000, false}, {0x01, 0x31, 9000, false}})},
       {}},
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
    // Timebase, sleep offset and first mice are in place before open() starts the reader.
    sim::set_timebase(c.timebase.first, c.timebase.second);
    sim::set_mach_clocks(0, c.slept_ticks);
    std::vector<int> mice;
    for (int i = 0; i < c.mice; ++i) mice.push_back(sim::attach_device(kMouse));
    auto records = open();
    ASSERT_NE(records, nullptr);
    for (const Step &s : c.steps) {
      switch (s.what) {
        case Step::Report:
          EXPECT_EQ(sim::deliver_values(mice.at(s.mouse), s.values, s.ticks),
                    static_cast<int>(s.values.size()));
          break;
        case Step::Plug:
          // Grows the list to reach the new index and never shrinks it, so the handles of mice
          // already removed keep their places: plug(1) with one mouse present makes room for two.
          mice.resize(std::max<size_t>(mice.size(), s.mouse + 1));
          mice[s.mouse] = sim::attach_device(kMouse);
          break;
        case Step::Unplug: EXPECT_EQ(sim::remove_device(mice.at(s.mouse)), 1); break;
      }
    }
    std::vector<uint32_t> lost;
    // One take after the last step also checks the order of records between mice, as in the case
    // of two mice at the same instant.
    EXPECT_EQ(take(*records, &lost), c.records);
    EXPECT_EQ(lost, c.lost);
    sim::end_run_loops();
    ASSERT_TRUE(sim::wait_until([] { return sim::threads_alive() == 0; }));
    EXPECT_EQ(sim::objects().live, 0);
  }
}

// The chatter of a real switch, read through the HID manager, is what the diagnostics flag.
TEST_F(MacosDeviceRecords, AChatterReadThroughTheHidManagerIsFlagged) {
  // The same 125/3 timebase as in the table, so the gap below also depends on correct scaling.
  sim::set_timebase(125, 3);
  const int mouse = sim::attach_device(kMouse);
  auto records = open();
  ASSERT_NE(records, nullptr);
  const uint64_t ms = 24'000;  // ticks a millisecond
  // A clean 120 ms double click, then press, release 3 ms later, press 5 ms after that.
  for (auto [at, v] : std::vector<std::pair<uint64_t, int64_t>>{
           {0, 1}, {60, 0}, {120, 1}, {180, 0}, {400, 1}, {403, 0}, {408, 1}, {470, 0}}) {
    // The offset of 1000 ms keeps the times away from zero: the release at 403 is sent at 1403 x
    // 24,000 = 33,672,000 ticks, which is 1,403 ms.
    sim::deliver_values(mouse, {button(1, v)}, (1000 + at) * ms);
  }
  std::vector<DeviceRecord> batch;
  std::vector<uint32_t> lost;
  records->take(batch, lost);
  DeviceDiagnostics d;
  for (const auto &r : batch) {
    // The rules get the record's own timestamp, so how fast the test runs has no effect on the
    // gaps.
    d.button(r.event.button, r.event.value != 0, static_cast<int64_t>(r.event.timestamp));
  }
  const ButtonFigures &left = d.button_figures(1);
  // The presses are those at 0, 120, 400 and 408 ms. The bounced one counts as a press too.
  EXPECT_EQ(left.presses, 4u);
  EXPECT_EQ(left.releases, 4u);
  ASSERT_EQ(left.bounce_count, 1u);
  // Measured from the release at 403 ms to the press at 408 ms. The 60 ms gap within the double
  // click is not flagged, which is why the count is 1.
  EXPECT_EQ(left.bounces[0].gap_ns(), 5'000'000);
}

// A CPI stroke counted from the HID manager's X and Y values, and one whose mouse left.
TEST_F(MacosDeviceRecords, StrokesAreMeasuredFromTheDevicesOwnCounts) {
  // Two strokes go through one recording: a full one with a known result, and one cut short by the
  // mouse leaving.
  const int mouse = sim::attach_device(kMouse);
  auto records = open();
  ASSERT_NE(records, nullptr);
  // 6299 counts along a 30 degree stroke over 10 cm: 1600 CPI. 100 reports 1 ms apart.
  const double counts = 6299;
  const double angle = std::numbers::pi / 6;
  // The horizontal part is 6299 x cos 30°, rounded to 5455 counts.
  const auto total_dx = static_cast<int64_t>(std::lround(counts * std::cos(angle)));
  const auto total_dy = static_cast<int64_t>(std::lround(-counts * std::sin(angle)));
  uint64_t t = 5000 * kMs;
  sim::deliver_values(mouse, {button(1, 1)}, t);
  int64_t sent_dx = 0, sent_dy = 0;
  for (int i = 1; i <= 100; ++i) {
    // Sends the difference between running totals, so that rounding does not add up: 5455 x 1 /
    // 100 gives 54, then 109 - 54 gives 55. After 100 reports the sum is exactly total_dx, whereas
    // 100 reports of 54 would fall 55 counts short.
    const int64_t dx = total_dx * i / 100 - sent_dx;
    const int64_t dy = total_dy * i / 100 - sent_dy;
    sent_dx += dx;
    sent_dy += dy;
    sim::deliver_values(mouse, {x(dx), y(dy)}, t += kMs);
  }
  sim::deliver_values(mouse, {button(1, 0)}, t += kMs);
  // The next stroke: the mouse is pulled out while the button is held.
  sim::deliver_values(mouse, {button(1, 1)}, t += 500 * kMs);
  // Motion arrives before the removal, so the second stroke has counts of its own and is still not
  // measured.
  sim::deliver_values(mouse, {x(300)}, t += kMs);
  sim::remove_device(mouse);

  std::vector<DeviceRecord> batch;
  std::vector<uint32_t> lost;
  records->take(batch, lost);
  // The meter takes the distance in inches: 10 cm is about 3.937.
  StrokeMeter meter(10 / 2.54);
  // The lost devices are passed along with the batch, as no release ever arrives to end the second
  // stroke.
  measure_strokes(meter, batch, lost);
  ASSERT_EQ(meter.results().size(), 2u);
  EXPECT_EQ(meter.results()[0].verdict, StrokeMeter::Verdict::Measured);
  // 6299 counts over 3.937 inches come to about 1599.95, and rounding the two axes to whole counts
  // shifts that only slightly.
  EXPECT_NEAR(meter.results()[0].cpi, 1600, 0.5);
  EXPECT_EQ(meter.results()[1].verdict, StrokeMeter::Verdict::DeviceChanged);
}

TEST_F(MacosDeviceRecords, MiceAreNamedByProductAndLocationAndKnownBeforeTheCallerLooks) {
  // The arguments after the usages say whether another program holds the device, and give its
  // product name and location.
  sim::attach_device(kMouse, false, {"Sensor Mouse", 0x14200000});
  sim::attach_device(kMouse, false, {"", 0x00100000});  // no product name
  sim::attach_device(kKeyboard, false, {"Keyboard", 0x14300000});
  const int busy = sim::attach_device(kMouse, true, {"Held Mouse", 0x14400000});
  auto records = open();
  ASSERT_NE(records, nullptr);
  // Once the loop has run the matching callbacks, which name both mice again, neither has a
  // second number; the mouse held by another program sends nothing.
  EXPECT_EQ(sim::deliver_values(0, {}, 1), 0);
  // Nothing is delivered from the held mouse, which also shows that it was not opened.
  EXPECT_EQ(sim::deliver_values(busy, {x(1)}, 2), 0);
  // Two of the four devices: the keyboard is no mouse, and the held mouse cannot be opened.
  EXPECT_EQ(records->opened(), 2u);
  EXPECT_EQ(records->name(1), "Sensor Mouse @0x14200000");
  // A missing product name is replaced by "mouse", and the location keeps its leading zeros to
  // eight digits.
  EXPECT_EQ(records->name(2), "mouse @0x00100000");
  // A number that was not given out has an empty name.
  EXPECT_EQ(records->name(3), "");
  EXPECT_FALSE(records->finished());
}

TEST_F(MacosDeviceRecords, DeviceNamesOneMouseByLocationOrProduct) {
  const int a = sim::attach_device(kMouse, false, {"Office Mouse", 0x14200000});
  const int b = sim::attach_device(kMouse, false, {"Sensor Mouse", 0x14100000});
  // The location in either case of the prefix, the product name, and the full name as the records
  // show it must all pick the same mouse.
  for (const char *selector :
       {"0x14100000", "0X14100000", "Sensor Mouse", "Sensor Mouse @0x14100000"}) {
    SCOPED_TRACE(selector);
    auto records = open(std::string(selector));
    ASSERT_NE(records, nullptr);
    EXPECT_EQ(records->opened(), 1u);
    // The chosen mouse is number 1 although it was attached second, since numbers go to opened
    // mice.
    EXPECT_EQ(records->name(1), "Sensor Mouse @0x14100000");
    sim::deliver_values(a, {x(1)}, 1);
    sim::deliver_values(b, {x(2)}, 2);
    // The other mouse moved as well, and its motion must not appear.
    EXPECT_EQ(take(*records), (std::vector<Rec>{{1, 'M', 0, 2, 0, 2}}));
    sim::end_run_loops();
    ASSERT_TRUE(sim::wait_until([] { return sim::threads_alive() == 0; }));
    sim::reset();
    sim::set_access(kGranted);
    sim::attach_device(kMouse, false, {"Office Mouse", 0x14200000});
    sim::attach_device(kMouse, false, {"Sensor Mouse", 0x14100000});
  }
  // A location where no mouse is, part of a product name, a path in the Linux form, and a prefix
  // without digits. None may fall back to some other mouse, and the error has to repeat the
  // selector.
  for (const char *selector : {"0x14300000", "Sensor", "/dev/input/event3", "0x"}) {
    SCOPED_TRACE(selector);
    auto opened = open_device_records(std::string(selector));
    ASSERT_FALSE(opened);
    EXPECT_NE(opened.error().find(std::string("no mouse here is ") + selector), std::string::npos)
        << opened.error();
  }
}

// With one mouse selected, its departure leaves nothing to read, so the recording ends without
// outside help.
TEST_F(MacosDeviceRecords, TheNamedMouseLeavingEndsTheRecording) {
  sim::attach_device(kMouse, false, {"Office Mouse", 0x14200000});
  const int named = sim::attach_device(kMouse, false, {"Sensor Mouse", 0x14100000});
  auto records = open(std::string("0x14100000"));
  ASSERT_NE(records, nullptr);
  sim::deliver_values(named, {button(1, 1), x(9)}, 10);
  // Checked before the removal, so that the true value below is known to come from it.
  EXPECT_FALSE(records->finished());
  sim::remove_device(named);
  // The thread leaves its loop and releases the manager by itself.
  EXPECT_TRUE(sim::wait_until([] { return sim::threads_alive() == 0; }));
  EXPECT_TRUE(records->finished());
  // The records outlive the thread: what was sent before the departure can still be taken,
  // together with the loss.
  std::vector<uint32_t> lost;
  EXPECT_EQ(take(*records, &lost),
            (std::vector<Rec>{{1, 'P', 1, 0, 0, 10}, {1, 'M', 0, 9, 0, 10}}));
  EXPECT_EQ(lost, std::vector<uint32_t>{1});
  EXPECT_EQ(sim::objects().live, 0);
}

TEST_F(MacosDeviceRecords, RefusalsAreClearLinesNotEmptyRecordings) {
  sim::attach_device(kMouse);
  struct Refusal {
    const char *name;
    uint32_t access;
    sim::Refusals refusals;
    // Text the error must contain, so the rest of the wording stays free.
    const char *says;
  };
  // Each case switches on a single refusal or access state, so the expected text can be tied to
  // one cause.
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
    // A failed start must not leave a thread running, whichever step was refused.
    EXPECT_TRUE(sim::wait_until([] { return sim::threads_alive() == 0; }));
    // Clears the refusal, which would otherwise carry over into the next case.
    sim::refuse({});
  }
}

// Having no mouse at the start is not an error: the records open empty and pick up a mouse
// attached later.
TEST_F(MacosDeviceRecords, NoMouseYetIsAnEmptyStartThenOneArrives) {
  auto records = open();
  ASSERT_NE(records, nullptr);
  EXPECT_EQ(records->opened(), 0u);
  const int mouse = sim::attach_device(kMouse, false, {"Late Mouse", 0x1});
  // Checked right after attaching, without a wait, so the mouse has to be open by the time
  // attach_device returns.
  EXPECT_EQ(records->opened(), 1u);
  // A value the system marks as failed carries nothing.
  sim::deliver_values(mouse, {button(1, 1)}, 5, static_cast<int32_t>(0xE00002D8u));
  // A normal press follows the failed one. Finding just this record shows that the failed value
  // was dropped and that reading went on after it.
  sim::deliver_values(mouse, {button(2, 1)}, 6);
  EXPECT_EQ(take(*records), (std::vector<Rec>{{1, 'P', 2, 0, 0, 6}}));
}

}  // namespace
}  // namespace qvn::diagnostics
