// The monitor loop against a scripted HID library and event queue: whole transcripts of log
// lines and platform calls, in order, with the published DPI state noted where it matters.
#include <gtest/gtest.h>

#include <algorithm>

#include "hid_dpi/fakes.h"
#include "hid_dpi/monitor.h"

namespace qvn {
namespace {

using namespace qvn::testing;
using Lines = std::vector<std::string>;

// Log lines are compared verbatim, so a change of wording in the monitor breaks nearly every
// transcript here. This one names both port classes the loop looks for, as usage page/usage.
const std::string kStarted =
    "[HID DPI] monitor started; Nordic=0xff00/0x0002, TarnA/TarnC=0xff01/0x0010";
const std::string kStopped = "[HID DPI] monitor stopped";

// The IDs are the ones arrived() carries. Opening lines print them in hex and hotplug lines in
// decimal, so 0x1234 shows up as both vid=0x1234 and vid=Some(4660).
HidDeviceInfo nordic(const std::string &path) { return {path, 0x1234, 0x5678, 0xFF00, 0x0002}; }
// TarnA and TarnC share this usage page and usage. Which of the two a port speaks depends on the
// descriptor the test gives its path, so a test that lists this entry and wants it opened must
// script a descriptor as well.
HidDeviceInfo tarn(const std::string &path) { return {path, 0x25a7, 0xfa07, 0xFF01, 0x0010}; }
// Usage page 0x0001 with usage 0x0002 is the standard desktop mouse collection. It matches neither
// port class, so the loop lists it and must never open it.
HidDeviceInfo plain_mouse(const std::string &path) {
  return {path, 0x046d, 0xc077, 0x0001, 0x0002};
}

// 0xFF00 is 65280 in decimal, which is how the hotplug line prints the usage page.
HotplugEvent arrived(const std::string &path) {
  return {HotplugKind::Arrived, path, 0x1234, 0x5678, 0xFF00, 0x0002};
}
// A removal knows nothing but the path. The four empty fields are logged as None, and the loop has
// to match the event to an open port by path alone.
HotplugEvent removed(const std::string &path) {
  return {HotplugKind::Removed, path, std::nullopt, std::nullopt, std::nullopt, std::nullopt};
}

// The lines of a Nordic port at `path` being opened, and of a removal there.
Lines opening_nordic_port(const std::string &path) {
  // The order counts: a test whose open fails takes only the first two of these lines and puts the
  // failure line where the third would be.
  return {
      "[HID DPI][Nordic] opening target vid=0x1234 pid=0x5678 usage_page=0xff00 usage=0x0002 "
      "path=" +
          path,
      "hid: open " + path,
      "[HID DPI][Nordic] target opened successfully; listening for IN reports on path=" + path};
}
// The counterpart of removed(): each field the event leaves empty reads None.
std::string removal_line(const std::string &path) {
  return "[HID DPI] hotplug removed: vid=None pid=None usage_page=None usage=None path=" + path;
}

// `lines` with `more` appended.
Lines operator+(Lines lines, const Lines &more) {
  // The left side is taken by value, so a chain such as Lines{...} + opening + Lines{...} builds
  // up one temporary and leaves the named vectors as they were.
  lines.insert(lines.end(), more.begin(), more.end());
  return lines;
}

// 75 08 95 40 91 02 declares 64 fields of 8 bits as output, with no Report ID item (85). The loop
// logs this as 0x00(65B): 64 data bytes plus one for the ID, which is counted even when it is
// zero.
const std::string kTarnADescriptor = "06 01 ff 09 10 a1 01 75 08 95 40 91 02 c0";
// Here 85 f0 sets the report ID and 95 3f gives 63 data bytes, so the length with the ID byte is
// 64.
const std::string kTarnCDescriptor = "06 01 ff 09 10 a1 01 85 f0 75 08 95 3f 91 02 c0";

// Runs the whole loop on the test's own thread. A test fills the scripts of hid and queue, calls
// run(), and then compares the one transcript that log capture, fakes and hooks all write to,
// which is what makes the order between a log line and a platform call checkable. A run ends when
// stop is set in the shared state: by a test's hook, or once a script has run out. With a port
// open the loop reads instead of waiting, so "queue: wait" lines appear only while no port is
// open.
class MonitorLoop : public ::testing::Test {
 protected:
  // The queue gets its clock here, before the loop starts, so that its waits advance the same time
  // the loop reads through the last lambda. Retry delays are measured on that clock and no real
  // time passes.
  void run() {
    queue.clock = &now;
    monitor_loop(
        state, hid, queue,
        [this](std::chrono::milliseconds pause) {
          // The line is added and the time moved before the hook runs, so a hook that sets stop
          // still leaves its own sleep in the transcript.
          t.add("sleep " + std::to_string(pause.count()) + "ms");
          now += pause;
          if (on_sleep) on_sleep();
        },
        [this] { return now; });
  }
  // For use with ReadStep::then. The hook runs while the read is being made, before the loop has
  // decoded that step's report, so the line shows the state left by earlier steps: a step carrying
  // 800 can still note dpi=none.
  std::function<void()> note_state() {
    return [this] { t.add(describe(*state)); };
  }
  // Takes successful results only; a test that needs a failing enumeration fills hid.enumerations
  // itself. The last list goes on being served when the loop enumerates more often than there are
  // lists.
  void enumerations(std::initializer_list<std::vector<HidDeviceInfo>> lists) {
    for (const auto &l : lists) hid.enumerations.push_back(l);
  }

  // Declared first because the members below keep hold of it. Members are built in this order and
  // destroyed in reverse, so the transcript outlives the log capture and both fakes.
  Transcript t;
  LogCapture capture{t};
  // Shared by the loop and both fakes. It carries the published DPI and connected flag one way and
  // the stop request the other.
  std::shared_ptr<DpiState> state = std::make_shared<DpiState>();
  FakeHid hid{t, state};
  FakeQueue queue{t, state};
  // Left empty by tests that do not expect a sleep; run() checks it before the call.
  std::function<void()> on_sleep;
  std::chrono::steady_clock::time_point now{};  // moves only with the queue's waits and sleeps
};

// A timeout is no reason to look again: the list holds no target, and the three waits bring no
// second enumeration.
TEST_F(MonitorLoop, NoDeviceAtStartEnumeratesOnceThenWaits) {
  enumerations({{plain_mouse("/dev/hidraw0")}});
  // Two waits are scripted and three appear in the transcript. The third finds the script empty,
  // and it is during that wait that stop is set.
  queue.waits = {wait_timeout(), wait_timeout()};
  run();
  EXPECT_EQ(t.lines(), (Lines{"hid: init", kStarted, "hid: enumerate", "queue: wait -> timeout",
                              "queue: wait -> timeout", "queue: wait -> timeout", kStopped,
                              "queue: release"}));
  EXPECT_EQ(describe(*state), "state: dpi=none connected=false");
}

// The whole life of a port: nothing found, an arrival event, a new look, the open, one report, and
// the close on stopping.
TEST_F(MonitorLoop, DeviceArrivingLaterIsOpenedAndPublishes) {
  enumerations({{}, {plain_mouse("/dev/hidraw0"), nordic("/dev/hidraw3")}});
  queue.waits = {wait_timeout(), wait_event(arrived("/dev/hidraw3"))};
  // Bytes 3 and 4 of the report are the DPI, low byte first: 20 03 is 0x0320, or 800. The first
  // note precedes that report's decoding and so shows none; the second step exists to show 800
  // published.
  hid.devices["/dev/hidraw3"].reads = {ReadStep::of("06 00 00 20 03").then(note_state()),
                                       ReadStep::none().then(note_state())};
  run();
  EXPECT_EQ(
      t.lines(),
      (Lines{
          "hid: init", kStarted, "hid: enumerate", "queue: wait -> timeout", "queue: wait -> event",
          "[HID DPI] hotplug arrived: vid=Some(4660) pid=Some(22136) usage_page=Some(65280) "
          "usage=Some(2) path=/dev/hidraw3",
          "hid: enumerate",
          "[HID DPI][Nordic] opening target vid=0x1234 pid=0x5678 usage_page=0xff00 "
          "usage=0x0002 path=/dev/hidraw3",
          "hid: open /dev/hidraw3",
          "[HID DPI][Nordic] target opened successfully; listening for IN reports on "
          "path=/dev/hidraw3",
          "state: dpi=none connected=true",
          "[HID DPI][Nordic] IN   5 bytes: 06 00 00 20 03 | DPI=800",
          "state: dpi=800 connected=true", kStopped, "hid: close /dev/hidraw3", "queue: release"}));
  // The last note had 800 and connected, so this proves that the loop withdraws both values on its
  // way out.
  EXPECT_EQ(describe(*state), "state: dpi=none connected=false");
}

// There is one published DPI for all ports, and the latest report from any of them replaces it:
// 800 from the first, 2400 from the second, then 1600 from the first again. A read that brings
// nothing leaves the value alone.
TEST_F(MonitorLoop, TwoDevicesOfTwoProtocolsAreBothReadEveryPass) {
  enumerations({{nordic("/dev/hidraw1"), tarn("/dev/hidraw2")}});
  // Three steps for each port line up as three passes. The empty second step lets the other port's
  // report be the only news in pass 2.
  hid.devices["/dev/hidraw1"].reads = {ReadStep::of("06 00 00 20 03"), ReadStep::none(),
                                       ReadStep::of("06 00 00 40 06").then(note_state())};
  // Without this descriptor the port could not be told apart as TarnA or TarnC. It also gives the
  // length of the table request written straight after opening, 65 bytes.
  hid.devices["/dev/hidraw2"].descriptor = bytes_of(kTarnADescriptor);
  // In the second step, 10 is the marker, 03 the level and 02 the rate code. Level 3 is index 2,
  // which is 2400 in the default table because no table report has come yet; rate code 2 is logged
  // as rate=1.
  hid.devices["/dev/hidraw2"].reads = {ReadStep::none().then(note_state()),
                                       ReadStep::of("aa fa 00 00 00 00 00 00 10 03 02"),
                                       ReadStep::none().then(note_state())};
  run();
  EXPECT_EQ(
      t.lines(),
      (Lines{"hid: init", kStarted, "hid: enumerate",
             "[HID DPI][Nordic] opening target vid=0x1234 pid=0x5678 usage_page=0xff00 "
             "usage=0x0002 path=/dev/hidraw1",
             "hid: open /dev/hidraw1",
             "[HID DPI][Nordic] target opened successfully; listening for IN reports on "
             "path=/dev/hidraw1",
             "[HID DPI][TarnA/TarnC] opening target vid=0x25a7 pid=0xfa07 usage_page=0xff01 "
             "usage=0x0010 path=/dev/hidraw2",
             "hid: open /dev/hidraw2",
             "[HID DPI][TarnA/TarnC] found 1 output reports in descriptor: [0x00(65B)]; "
             "path=/dev/hidraw2",
             "[HID DPI][TarnA] protocol detected from Report ID=0x00, output length=65 bytes",
             "[HID DPI][TarnA] target opened successfully; listening for IN reports on "
             "path=/dev/hidraw2",
             "hid: write /dev/hidraw2 00 55 0e a5 0b 30 01 01 01 (65 bytes)",
             "[HID DPI][TarnA] requested current DPI table (65 bytes written, report_id=0x00)",
             // pass 1
             "[HID DPI][Nordic] IN   5 bytes: 06 00 00 20 03 | DPI=800",
             "state: dpi=800 connected=true",
             // pass 2
             "[HID DPI][TarnA] IN  11 bytes: aa fa 00 00 00 00 00 00 10 03 02 | index=2, "
             "rate=1, DPI=2400",
             // pass 3
             "state: dpi=2400 connected=true",
             "[HID DPI][Nordic] IN   5 bytes: 06 00 00 40 06 | DPI=1600",
             "state: dpi=1600 connected=true", kStopped, "hid: close /dev/hidraw1",
             "hid: close /dev/hidraw2", "queue: release"}));
}

// One path can be listed once per collection. The plain mouse entry comes first but is no target,
// so it does not use up the path; the Nordic entry is opened and the Tarn entry behind it is
// passed over.
TEST_F(MonitorLoop, OnlyTheFirstOfTwoEntriesWithOnePathIsOpened) {
  enumerations({{plain_mouse("/dev/hidraw5"), nordic("/dev/hidraw5"), tarn("/dev/hidraw5")}});
  hid.devices["/dev/hidraw5"].reads = {ReadStep::none().then(note_state())};
  run();
  EXPECT_EQ(t.lines(),
            (Lines{"hid: init", kStarted, "hid: enumerate",
                   "[HID DPI][Nordic] opening target vid=0x1234 pid=0x5678 usage_page=0xff00 "
                   "usage=0x0002 path=/dev/hidraw5",
                   "hid: open /dev/hidraw5",
                   "[HID DPI][Nordic] target opened successfully; listening for IN reports on "
                   "path=/dev/hidraw5",
                   "state: dpi=none connected=true", kStopped, "hid: close /dev/hidraw5",
                   "queue: release"}));
}

// Three ports fail at three stages: at the open, at protocol detection, and at the table request.
// The first two are given up, the second after being closed again, while the third stays in use
// because the request is not needed for listening.
TEST_F(MonitorLoop, RejectedTargetsDoNotHoldUpTheOthers) {
  enumerations({{tarn("/dev/hidraw1"), tarn("/dev/hidraw2"), tarn("/dev/hidraw3")}});
  // open_error stays in force until it is reset, unlike failed_opens, which is used up one entry
  // per open. No retry shows here, since the clock stands still while another port is being read.
  hid.devices["/dev/hidraw1"].open_error = "Permission denied";
  // Report ID 0x05 with three data bytes, logged as 0x05(4B). Neither Tarn protocol uses that ID.
  hid.devices["/dev/hidraw2"].descriptor = bytes_of("85 05 75 08 95 03 91 02");
  hid.devices["/dev/hidraw3"].descriptor = bytes_of(kTarnCDescriptor);
  // The write is attempted and recorded before it fails, and connected=true is still noted
  // afterwards.
  hid.devices["/dev/hidraw3"].write_error = "Broken pipe";
  hid.devices["/dev/hidraw3"].reads = {ReadStep::none().then(note_state())};
  run();
  const std::string opening =
      "[HID DPI][TarnA/TarnC] opening target vid=0x25a7 pid=0xfa07 usage_page=0xff01 usage=0x0010 path=";
  EXPECT_EQ(
      t.lines(),
      (Lines{
          "hid: init",
          kStarted,
          "hid: enumerate",
          opening + "/dev/hidraw1",
          "hid: open /dev/hidraw1",
          "[HID DPI][TarnA/TarnC] failed to open target vid=0x25a7 pid=0xfa07: Permission denied",
          opening + "/dev/hidraw2",
          "hid: open /dev/hidraw2",
          "[HID DPI][TarnA/TarnC] found 1 output reports in descriptor: [0x05(4B)]; path=/dev/hidraw2",
          "[HID DPI][TarnA/TarnC] unsupported Report ID=0x05; closing path=/dev/hidraw2",
          "hid: close /dev/hidraw2",
          opening + "/dev/hidraw3",
          "hid: open /dev/hidraw3",
          "[HID DPI][TarnA/TarnC] found 1 output reports in descriptor: [0xf0(64B)]; path=/dev/hidraw3",
          "[HID DPI][TarnC] protocol detected from Report ID=0xf0, output length=64 bytes",
          "[HID DPI][TarnC] target opened successfully; listening for IN reports on path=/dev/hidraw3",
          "hid: write /dev/hidraw3 f0 0e 01 00 2e 00 00 00 00 (64 bytes)",
          "[HID DPI][TarnC] failed to request current DPI table: Broken pipe",
          "state: dpi=none connected=true",
          kStopped,
          "hid: close /dev/hidraw3",
          "queue: release"}));
}

// A port arriving as the program starts: its one arrival event is taken before the first
// look, and the open made then fails because the node is not ready yet. No other event comes.
// The loop tries again by itself after 100 ms, then after twice the wait before, eight times in
// all (to 12.8 s), then only after the next event.
struct OpenRetryCase {
  int failed_opens;  // opens that fail before one succeeds
  int opens;         // opens made in all
  Lines waits;       // the shortened event waits, in order
};
// Combines the fixture's scripts and run() with a parameter, so each case gets a fresh loop, clock
// and transcript.
class OpenRetry : public MonitorLoop, public ::testing::WithParamInterface<OpenRetryCase> {};

// Counts lines instead of comparing the whole transcript, which here can hold about two hundred
// waits.
TEST_P(OpenRetry, PortWhoseArrivalWasTakenIsOpenedOnceItsNodeIsReady) {
  const OpenRetryCase &c = GetParam();
  // This one list answers every look, so each retry finds the port listed and it is the open alone
  // that fails.
  enumerations({{nordic("/dev/hidraw3")}});
  queue.waiting = {arrived("/dev/hidraw3")};
  // One entry is used up per open; the open after the last entry succeeds.
  for (int i = 0; i < c.failed_opens; ++i) {
    hid.devices["/dev/hidraw3"].failed_opens.emplace_back("No such file or directory");
  }
  // One report is enough: its DPI line proves that the late open gave a working port, and the read
  // after it ends the run.
  hid.devices["/dev/hidraw3"].reads = {ReadStep::of("06 00 00 20 03")};
  // Long enough for the whole schedule. The eight delays add up to 100 + 200 + ... + 12800 ms =
  // 25.5 s, so a ninth retry would have room to show itself.
  for (int i = 0; i < 200; ++i) queue.waits.push_back(wait_timeout());  // 40 s
  // Reached only when all eight retries have failed. In the other cases the port is open by then
  // and its read script ends the run first.
  queue.waits.push_back(wait_event(arrived("/dev/hidraw9")));  // some other device, much later
  run();
  const Lines lines = t.lines();
  EXPECT_EQ(std::count(lines.begin(), lines.end(), "hid: open /dev/hidraw3"), c.opens)
      << ::testing::PrintToString(lines);
  EXPECT_EQ(std::count(lines.begin(), lines.end(),
                       "[HID DPI][Nordic] failed to open target vid=0x1234 pid=0x5678: No such "
                       "file or directory"),
            c.failed_opens);
  // Opening alone is not enough; the port must also have been read.
  EXPECT_NE(std::find(lines.begin(), lines.end(),
                      "[HID DPI][Nordic] IN   5 bytes: 06 00 00 20 03 | DPI=800"),
            lines.end());
  Lines waits;
  // Picks out the waits cut short for a retry, which are logged with their length. Result lines
  // such as "queue: wait -> timeout" share the prefix but do not end in "ms", and the prefix keeps
  // sleep lines out.
  std::copy_if(lines.begin(), lines.end(), std::back_inserter(waits), [](const std::string &l) {
    return l.starts_with("queue: wait ") && l.ends_with("ms");
  });
  EXPECT_EQ(waits, c.waits);
}

// Just the first delay shortens a wait, since 100 ms is less than the usual 200 and each later
// delay is a whole number of 200 ms waits. With eight failures the first open and seven retries
// fail and the eighth retry succeeds, making nine opens. With nine failures all retries are spent,
// and the tenth open needs the event.
INSTANTIATE_TEST_SUITE_P(
    MonitorLoop, OpenRetry,
    ::testing::Values(OpenRetryCase{1, 2, {"queue: wait 100ms"}},
                      // 100 ms, then 200 (a whole wait), then 400: two waits of 200.
                      OpenRetryCase{3, 4, {"queue: wait 100ms"}},
                      OpenRetryCase{8, 9, {"queue: wait 100ms"}},
                      // Eight retries fail as well: nothing more until the other device's event,
                      // whose rescan opens the port.
                      OpenRetryCase{9, 10, {"queue: wait 100ms"}}));

// A retry whose enumeration fails counts as one: the next comes after the longer wait, not at
// once on every pass.
TEST_F(MonitorLoop, RetryWhoseEnumerationFailsWaitsForTheNext) {
  // Filled directly because the enumerations() helper takes no errors. The first look meets a
  // failing open, the second is the retry that cannot enumerate, and the third finds the port
  // again.
  hid.enumerations = {std::vector<HidDeviceInfo>{nordic("/dev/hidraw3")},
                      make_error("enumeration busy"),
                      std::vector<HidDeviceInfo>{nordic("/dev/hidraw3")}};
  // Fails the first open only, which is what starts the retry schedule.
  hid.devices["/dev/hidraw3"].failed_opens = {"No such file or directory"};
  hid.devices["/dev/hidraw3"].reads = {ReadStep::of("06 00 00 20 03")};
  queue.waits = {wait_timeout(), wait_timeout(), wait_timeout()};
  run();
  const Lines lines = t.lines();
  // Six lines come before the slice: init, started, enumerate, and the three of the failed open.
  // The retry at 100 ms fails to enumerate, and the next is due 200 ms later. That is a full wait,
  // so no length is logged for it.
  const Lines middle(lines.begin() + 6, lines.begin() + 12);
  EXPECT_EQ(middle, (Lines{"queue: wait 100ms", "queue: wait -> timeout", "hid: enumerate",
                           "[HID DPI] device enumeration failed: enumeration busy",
                           "queue: wait -> timeout", "hid: enumerate"}))
      << ::testing::PrintToString(lines);
  // The failed first open and the one made by the second retry. The retry that could not enumerate
  // made no open at all.
  EXPECT_EQ(std::count(lines.begin(), lines.end(), "hid: open /dev/hidraw3"), 2);
}

// A failed read takes that port out and leaves the other running. The DPI is withdrawn because it
// may have come from the lost port, while connected stays true for the one that remains.
TEST_F(MonitorLoop, ReadErrorClosesThatPortAndClearsTheDpi) {
  enumerations({{nordic("/dev/hidraw1"), nordic("/dev/hidraw2")}});
  hid.devices["/dev/hidraw1"].reads = {ReadStep::of("06 00 00 20 03"),
                                       ReadStep::fail("device disconnected")};
  // The notes sit on the second and third reads to catch the state on both sides of the clearing:
  // 800 is still published during the sweep that met the error, and none one pass later.
  hid.devices["/dev/hidraw2"].reads = {ReadStep::none(), ReadStep::none().then(note_state()),
                                       ReadStep::none().then(note_state()),
                                       ReadStep::of("06 00 00 40 06")};
  run();
  const Lines lines = t.lines();
  // Skips init, started and enumerate, then three opening lines for each of two Nordic ports.
  const Lines tail(lines.begin() + 9, lines.end());
  EXPECT_EQ(tail,
            (Lines{"[HID DPI][Nordic] IN   5 bytes: 06 00 00 20 03 | DPI=800",
                   // pass 2: the failed port goes, the other is read in the same sweep
                   "[HID DPI][Nordic] read failed; closing path=/dev/hidraw1: device disconnected",
                   "hid: close /dev/hidraw1", "state: dpi=800 connected=true",
                   // pass 3: cleared after that sweep, still connected
                   "state: dpi=none connected=true",
                   "[HID DPI][Nordic] IN   5 bytes: 06 00 00 40 06 | DPI=1600", kStopped,
                   "hid: close /dev/hidraw2", "queue: release"}));
}

// With no port left the loop goes back to waiting on the queue, which the two wait lines at the
// end show.
TEST_F(MonitorLoop, RemovalEventClosesTheDisappearedPort) {
  enumerations({{nordic("/dev/hidraw1")}, {}});
  // The event is queued while the first read is in progress, so that report is still logged before
  // the loop takes the removal on its next pass.
  hid.devices["/dev/hidraw1"].reads = {ReadStep::of("06 00 00 20 03").then([this] {
    queue.waiting.push_back(removed("/dev/hidraw1"));
  })};
  // One more wait than this is expected: the one that finds the script empty and ends the run.
  queue.waits = {wait_timeout()};
  run();
  const Lines lines = t.lines();
  const Lines tail(lines.begin() + 6, lines.end());
  EXPECT_EQ(tail, (Lines{"[HID DPI][Nordic] IN   5 bytes: 06 00 00 20 03 | DPI=800",
                         "[HID DPI] hotplug removed: vid=None pid=None usage_page=None usage=None "
                         "path=/dev/hidraw1",
                         "hid: enumerate",
                         "[HID DPI][Nordic] target port disappeared; closing path=/dev/hidraw1",
                         "hid: close /dev/hidraw1", "queue: wait -> timeout",
                         "queue: wait -> timeout", kStopped, "queue: release"}));
  EXPECT_EQ(describe(*state), "state: dpi=none connected=false");
}

// The mouse is unplugged and plugged in again (or another takes its node) before the loop
// takes either event: the path is listed again, but the handle open on it is the old device's.
TEST_F(MonitorLoop, ReplugAtTheSamePathInOnePassReopensThePort) {
  // The single list answers both looks, so the port seems never to have gone. Only the removal
  // event tells the loop that its handle is stale.
  enumerations({{nordic("/dev/hidraw1")}});
  // Both events are waiting before the loop takes either. It logs the two and then looks once, not
  // once per event. The read script belongs to the path, so its remaining steps are served through
  // the new handle.
  hid.devices["/dev/hidraw1"].reads = {ReadStep::of("06 00 00 20 03").then([this] {
                                         queue.waiting.push_back(removed("/dev/hidraw1"));
                                         queue.waiting.push_back(arrived("/dev/hidraw1"));
                                       }),
                                       ReadStep::none().then(note_state()),
                                       ReadStep::of("06 00 00 40 06")};
  run();
  const Lines lines = t.lines();
  const Lines tail(lines.begin() + 6, lines.end());
  // The old handle is closed before the path is opened again, and the 800 read through it is gone
  // when the state is next noted.
  EXPECT_EQ(tail, (Lines{"[HID DPI][Nordic] IN   5 bytes: 06 00 00 20 03 | DPI=800",
                         removal_line("/dev/hidraw1"),
                         "[HID DPI] hotplug arrived: vid=Some(4660) pid=Some(22136) "
                         "usage_page=Some(65280) usage=Some(2) path=/dev/hidraw1",
                         "hid: enumerate",
                         "[HID DPI][Nordic] target port disappeared; closing path=/dev/hidraw1",
                         "hid: close /dev/hidraw1"} +
                   opening_nordic_port("/dev/hidraw1") +
                   Lines{"state: dpi=none connected=true",
                         "[HID DPI][Nordic] IN   5 bytes: 06 00 00 40 06 | DPI=1600", kStopped,
                         "hid: close /dev/hidraw1", "queue: release"}));
}

// A removal whose rescan fails keeps the path marked until a rescan succeeds.
TEST_F(MonitorLoop, ReplugSeenAfterAFailedEnumerationStillReopens) {
  // The failing look falls on the removal and the good one on the arrival. By then the path is
  // listed as if nothing had happened, so a loop that had forgotten the removal would keep the old
  // handle.
  hid.enumerations = {std::vector<HidDeviceInfo>{nordic("/dev/hidraw1")},
                      make_error("enumeration busy"),
                      std::vector<HidDeviceInfo>{nordic("/dev/hidraw1")}};
  // The second step is read through the old handle: a failed look closes nothing. Its hook queues
  // the arrival that causes the third look.
  hid.devices["/dev/hidraw1"].reads = {
      ReadStep::of("06 00 00 20 03").then([this] {
        queue.waiting.push_back(removed("/dev/hidraw1"));
      }),
      ReadStep::none().then([this] { queue.waiting.push_back(arrived("/dev/hidraw1")); }),
      ReadStep::none()};
  run();
  const Lines lines = t.lines();
  EXPECT_EQ(std::count(lines.begin(), lines.end(), "hid: open /dev/hidraw1"), 2)
      << ::testing::PrintToString(lines);
  // Exactly one close for the replug; once the path has been reopened its mark must be gone.
  EXPECT_EQ(std::count(lines.begin(), lines.end(),
                       "[HID DPI][Nordic] target port disappeared; closing path=/dev/hidraw1"),
            1);
}

// The source's buffer overran: an arrival may be among the lost events, so the loop looks.
TEST_F(MonitorLoop, LostEventsLeadToARescan) {
  // No removal was seen for the first port, so the rescan keeps its handle and opens only the
  // second.
  enumerations({{nordic("/dev/hidraw1")}, {nordic("/dev/hidraw1"), nordic("/dev/hidraw2")}});
  // The flag is raised during a read, as an overrun would happen behind the loop's back, and is
  // noticed on the next pass.
  hid.devices["/dev/hidraw1"].reads = {ReadStep::none().then([this] { queue.missed = true; }),
                                       ReadStep::none()};
  // An empty script: the first read of this port ends the run, so the transcript stops soon after
  // the port is opened.
  hid.devices["/dev/hidraw2"].reads = {};
  run();
  const Lines lines = t.lines();
  const Lines tail(lines.begin() + 6, lines.end());
  EXPECT_EQ(
      tail,
      (Lines{"queue: events were lost",
             "[HID DPI] hotplug events were lost; looking for ports again", "hid: enumerate"} +
       opening_nordic_port("/dev/hidraw2") +
       Lines{kStopped, "hid: close /dev/hidraw1", "hid: close /dev/hidraw2", "queue: release"}));
}

// macOS opens no HID device before the user grants input monitoring, and the grant brings no
// arrival: a port that failed to open for want of it is opened once the grant is seen.
TEST_F(MonitorLoop, InputMonitoringGrantLeadsToARescan) {
  // The port is listed on both looks; what changes between them is whether it can be opened.
  enumerations({{nordic("/dev/hidraw1")}});
  hid.devices["/dev/hidraw1"].open_error = "(0xE00002E2) not permitted";
  hid.devices["/dev/hidraw1"].reads = {ReadStep::none().then(note_state())};
  queue.waits = {wait_timeout()};
  // Runs inside the queue's waits with the number of the wait, from 0. The error is lifted and the
  // grant given during the same wait, so the next open is bound to succeed. The retry of the
  // failed open falls due at that moment as well, yet the transcript has a single enumeration for
  // both.
  queue.on_wait = [this](int wait) {
    if (wait != 0) return;
    hid.devices["/dev/hidraw1"].open_error.reset();
    queue.granted = true;
  };
  run();
  // The failed attempt logs the first two of these lines before its error, and the later one logs
  // all three.
  const Lines opening = opening_nordic_port("/dev/hidraw1");
  EXPECT_EQ(
      t.lines(),
      (Lines{"hid: init", kStarted, "hid: enumerate", opening[0], opening[1],
             "[HID DPI][Nordic] failed to open target vid=0x1234 pid=0x5678: (0xE00002E2) "
             "not permitted",
             // the failed open's retry falls due before the usual wait would end
             "queue: wait 100ms", "queue: wait -> timeout", "queue: input monitoring granted",
             "[HID DPI] input monitoring granted; looking for ports again", "hid: enumerate"} +
       opening +
       Lines{"state: dpi=none connected=true", kStopped, "hid: close /dev/hidraw1",
             "queue: release"}));
}

// Opening another port withdraws the known DPI, since one value is published for all ports and the
// new one has not reported yet. Connected stays true throughout.
TEST_F(MonitorLoop, NewPortClearsThePublishedDpi) {
  enumerations({{nordic("/dev/hidraw1")}, {nordic("/dev/hidraw1"), nordic("/dev/hidraw2")}});
  // The arrival is queued during the read that brings 800, so that value is published before the
  // new port is found.
  hid.devices["/dev/hidraw1"].reads = {ReadStep::of("06 00 00 20 03").then([this] {
                                         queue.waiting.push_back(arrived("/dev/hidraw2"));
                                       }),
                                       ReadStep::none().then(note_state())};
  // The new port says nothing, so no report of its own can hide the clearing.
  hid.devices["/dev/hidraw2"].reads = {};
  run();
  const Lines lines = t.lines();
  const Lines tail(lines.begin() + 6, lines.end());
  EXPECT_EQ(tail,
            (Lines{"[HID DPI][Nordic] IN   5 bytes: 06 00 00 20 03 | DPI=800",
                   "[HID DPI] hotplug arrived: vid=Some(4660) pid=Some(22136) "
                   "usage_page=Some(65280) usage=Some(2) path=/dev/hidraw2",
                   "hid: enumerate",
                   "[HID DPI][Nordic] opening target vid=0x1234 pid=0x5678 usage_page=0xff00 "
                   "usage=0x0002 path=/dev/hidraw2",
                   "hid: open /dev/hidraw2",
                   "[HID DPI][Nordic] target opened successfully; listening for IN reports on "
                   "path=/dev/hidraw2",
                   "state: dpi=none connected=true", kStopped, "hid: close /dev/hidraw1",
                   "hid: close /dev/hidraw2", "queue: release"}));
}

// Any arrival causes a rescan, whatever device it names. It is a change in the open ports that
// clears the DPI, and here there is none, so 800 stays. The IDs print in decimal: 0xc31c is 49948.
TEST_F(MonitorLoop, UnrelatedDeviceEventLeavesTheDpiAlone) {
  HotplugEvent keyboard{HotplugKind::Arrived, "/dev/hidraw7", 0x046d, 0xc31c, 0x0001, 0x0006};
  enumerations({{nordic("/dev/hidraw1")}, {nordic("/dev/hidraw1"), plain_mouse("/dev/hidraw7")}});
  // The hook copies the event out of the local variable, which it captures by reference; that
  // works because run() returns before the variable goes out of scope.
  hid.devices["/dev/hidraw1"].reads = {
      ReadStep::of("06 00 00 20 03").then([&] { queue.waiting.push_back(keyboard); }),
      ReadStep::none().then(note_state())};
  run();
  const Lines lines = t.lines();
  const Lines tail(lines.begin() + 6, lines.end());
  EXPECT_EQ(tail,
            (Lines{"[HID DPI][Nordic] IN   5 bytes: 06 00 00 20 03 | DPI=800",
                   "[HID DPI] hotplug arrived: vid=Some(1133) pid=Some(49948) usage_page=Some(1) "
                   "usage=Some(6) path=/dev/hidraw7",
                   "hid: enumerate", "state: dpi=800 connected=true", kStopped,
                   "hid: close /dev/hidraw1", "queue: release"}));
}

// The stop flag is looked at between passes, not between the ports of one pass.
TEST_F(MonitorLoop, StopTakesEffectAtTheNextPass) {
  enumerations({{nordic("/dev/hidraw1"), nordic("/dev/hidraw2")}});
  // Stop asked while the first port is read: the second is still read in this pass, and nothing
  // after it.
  hid.devices["/dev/hidraw1"].reads = {ReadStep::none().then([this] {
                                         // Written to the state from inside the first port's read;
                                         // the extra line marks the moment in the transcript. The
                                         // second step must stay unread.
                                         state->stop = true;
                                         t.add("stop");
                                       }),
                                       ReadStep::of("06 00 00 20 03")};
  // Two reports are ready, and exactly one may appear.
  hid.devices["/dev/hidraw2"].reads = {ReadStep::of("06 00 00 40 06"),
                                       ReadStep::of("06 00 00 40 06")};
  run();
  const Lines lines = t.lines();
  const Lines tail(lines.begin() + 9, lines.end());
  EXPECT_EQ(tail,
            (Lines{"stop", "[HID DPI][Nordic] IN   5 bytes: 06 00 00 40 06 | DPI=1600", kStopped,
                   "hid: close /dev/hidraw1", "hid: close /dev/hidraw2", "queue: release"}));
  // The report of 1600 decoded after the stop request does not survive the end of the loop.
  EXPECT_EQ(describe(*state), "state: dpi=none connected=false");
}

// HID is initialized and the started line logged before stop is first checked. After that there is
// no enumeration, and the queue is still released.
TEST_F(MonitorLoop, StopSetBeforeTheFirstPassOpensNothing) {
  // (A stop set during an event wait is the ending of every test above whose queue runs dry.)
  enumerations({{nordic("/dev/hidraw1")}});
  state->stop = true;
  run();
  EXPECT_EQ(t.lines(), (Lines{"hid: init", kStarted, kStopped, "queue: release"}));
}

// A closed queue returns at once, so the loop sleeps 200 ms after each wait to keep from spinning.
// It does not look for ports again.
TEST_F(MonitorLoop, ClosedQueueAtStartRescansOnceThenSleeps) {
  enumerations({{}});
  // One entry is enough: once closed, the queue answers closed to each later wait.
  queue.waits = {wait_closed()};
  int sleeps = 0;
  // The closed queue does not end the run by itself, so the test sets stop in the third sleep.
  on_sleep = [&] {
    if (++sleeps == 3) state->stop = true;
  };
  run();
  EXPECT_EQ(t.lines(), (Lines{"hid: init", kStarted, "hid: enumerate", "queue: wait -> closed",
                              "sleep 200ms", "queue: wait -> closed", "sleep 200ms",
                              "queue: wait -> closed", "sleep 200ms", kStopped, "queue: release"}));
}

// A look that fails says nothing about which ports are gone, so the open one is kept and its next
// report, 40 06 or 1600, is still published.
TEST_F(MonitorLoop, EnumerationFailureKeepsOpenPortsAndTheirReadings) {
  hid.enumerations.push_back(std::vector<HidDeviceInfo>{nordic("/dev/hidraw1")});
  hid.enumerations.push_back(make_error("Couldn't create udev context"));
  // The event names another path; its only part here is to cause the look that fails.
  hid.devices["/dev/hidraw1"].reads = {ReadStep::of("06 00 00 20 03").then([this] {
                                         queue.waiting.push_back(arrived("/dev/hidraw4"));
                                       }),
                                       ReadStep::of("06 00 00 40 06"),
                                       ReadStep::none().then(note_state())};
  run();
  const Lines lines = t.lines();
  const Lines tail(lines.begin() + 6, lines.end());
  EXPECT_EQ(tail, (Lines{"[HID DPI][Nordic] IN   5 bytes: 06 00 00 20 03 | DPI=800",
                         "[HID DPI] hotplug arrived: vid=Some(4660) pid=Some(22136) "
                         "usage_page=Some(65280) usage=Some(2) path=/dev/hidraw4",
                         "hid: enumerate",
                         "[HID DPI] device enumeration failed: Couldn't create udev context",
                         "[HID DPI][Nordic] IN   5 bytes: 06 00 00 40 06 | DPI=1600",
                         "state: dpi=1600 connected=true", kStopped, "hid: close /dev/hidraw1",
                         "queue: release"}));
}

// The usual wait follows, with no shortened one before it: the 100 ms retry belongs to opens that
// failed, and here nothing was opened. The empty wait script then ends the run.
TEST_F(MonitorLoop, EnumerationFailureAtStartGoesOnToWait) {
  hid.enumerations.push_back(make_error("Couldn't create udev context"));
  run();
  EXPECT_EQ(t.lines(), (Lines{"hid: init", kStarted, "hid: enumerate",
                              "[HID DPI] device enumeration failed: Couldn't create udev context",
                              "queue: wait -> timeout", kStopped, "queue: release"}));
}

// Nothing else is touched when HID cannot be initialized: no stopped line, no enumeration, and no
// release of the queue.
TEST_F(MonitorLoop, HidInitFailureEndsTheThreadWithoutStartedLine) {
  hid.init_error = "hid_init failed";
  run();
  EXPECT_EQ(t.lines(), (Lines{"hid: init",
                              "failed to initialize HID API for DPI monitoring: hid_init failed"}));
  EXPECT_EQ(describe(*state), "state: dpi=none connected=false");
}

// 0xC0 can never occur in valid UTF-8, and EF BF BD is the replacement character U+FFFD. Only the
// log text is changed: the scripted read error is found under the raw path, so that is what the
// loop must pass to open.
TEST_F(MonitorLoop, InvalidUtf8InPathsIsReplacedInLines) {
  enumerations({{nordic("/dev/\xC0hid")}, {}});
  hid.devices["/dev/\xC0hid"].reads = {ReadStep::fail("gone")};
  run();
  const Lines lines = t.lines();
  EXPECT_EQ(lines[3],
            "[HID DPI][Nordic] opening target vid=0x1234 pid=0x5678 usage_page=0xff00 "
            "usage=0x0002 path=/dev/\xEF\xBF\xBDhid");
  EXPECT_EQ(lines[6], "[HID DPI][Nordic] read failed; closing path=/dev/\xEF\xBF\xBDhid: gone");
}

}  // namespace
}  // namespace qvn
