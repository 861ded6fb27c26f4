// Buttons and wheels from an evdev node: frames as the kernel writes them, through the
// mouse-node reader from a pipe (so that reads may split them), with the node's key state
// scripted where the kernel would be asked for it.
#include "platform/linux/evdev_input.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/input.h>
#include <unistd.h>

#include <algorithm>
#include <deque>
#include <string>
#include <vector>

namespace qvn::bridge::linux_hid {
namespace {

// Builds one kernel event, splitting the microseconds over the two time fields: 1'500'000 becomes
// 1 s and 500'000 us. Key and wheel events below keep time 0 and only syn() takes a time, so a
// record with the expected time must have taken it from the report that ends its frame.
input_event ev(uint16_t type, uint16_t code, int32_t value, int64_t us = 0) {
  input_event e{};
  e.input_event_sec = us / 1'000'000;
  e.input_event_usec = us % 1'000'000;
  e.type = type;
  e.code = code;
  e.value = value;
  return e;
}
// Values as evdev gives them: 1 for a press, 0 for a release, 2 for auto-repeat.
input_event key(uint16_t code, int32_t value) { return ev(EV_KEY, code, value); }
input_event rel(uint16_t code, int32_t value) { return ev(EV_REL, code, value); }
input_event syn(int64_t us) { return ev(EV_SYN, SYN_REPORT, 0, us); }
input_event dropped() { return ev(EV_SYN, SYN_DROPPED, 0); }

// Kinds are held as plain numbers, so that Rec can be filled straight from the callback's event
// and printed when a case fails.
constexpr uint32_t kButton = static_cast<uint32_t>(NativeEventKind::Button);
constexpr uint32_t kWheel = static_cast<uint32_t>(NativeEventKind::Wheel);
constexpr uint32_t kSideWheel = static_cast<uint32_t>(NativeEventKind::SideWheel);
constexpr uint32_t kDeviceMotion = static_cast<uint32_t>(NativeEventKind::DeviceMotion);

// One reported event, flattened for comparison, with its time in microseconds. For motion dx and
// dy are counts; for a wheel part dx holds the carried units and value stays 0.
struct Rec {
  uint32_t kind, button;
  int64_t value;
  uint64_t us;
  int32_t dx = 0, dy = 0;
  // Compares dx and dy too, so a button or wheel record that carries stray movement fails its
  // case.
  bool operator==(const Rec &) const = default;
};
// gtest finds this by the argument's namespace and prints mismatched records in field order;
// without it a failure would show raw bytes.
std::ostream &operator<<(std::ostream &o, const Rec &r) {
  return o << "{" << r.kind << "," << r.button << "," << r.value << "," << r.us << "," << r.dx
           << "," << r.dy << "}";
}
// Buttons are numbered 1 left, 2 right, 3 middle, 4 side and 5 extra, which is not the order of
// the kernel's codes.
Rec press(uint32_t b, uint64_t us) { return {kButton, b, 1, us}; }
Rec release(uint32_t b, uint64_t us) { return {kButton, b, 0, us}; }
Rec wheel(int64_t v, uint64_t us) { return {kWheel, 0, v, us}; }
Rec hwheel(int64_t v, uint64_t us) { return {kSideWheel, 0, v, us}; }
Rec counts(int32_t dx, int32_t dy, uint64_t us) { return {kDeviceMotion, 0, 0, us, dx, dy}; }
// A high-resolution wheel's units short of a step, carried so far.
Rec part(int32_t units, uint64_t us) { return {kWheel, 0, 0, us, units}; }

struct Case {
  const char *name;
  std::vector<input_event> events;
  std::vector<Rec> records;
  // Bit 0 is left, bit 1 right, bit 2 middle. With {0, 0b10} nothing is held at opening; after the
  // drop left is up and right is down, so a left button pressed before gives a release and right
  // gives a press, both at the time of the report that ends the lost frame. Left empty, each query
  // fails, and presses must still be reported.
  std::deque<uint32_t> key_states = {};  // the node's answers, at opening and after a drop
  size_t piece = 0;                      // bytes per write; 0: all at once
  bool wheel_parts = false;              // as the diagnostics ask
};

// The context is the caller's vector of records. Timestamps arrive in nanoseconds, so 10'000'000
// is kept as 10'000 us.
void collect(void *context, const NativeMouseEvent *e) {
  static_cast<std::vector<Rec> *>(context)->push_back(
      {e->kind, e->button, e->value, e->timestamp / 1000, e->dx, e->dy});
}

// Plays a case through a real reader and returns what reached collect(). The pipe stands for the
// node: each piece is written and polled before the next, so events cut in two have to be joined
// across polls.
std::vector<Rec> run(const Case &c) {
  int fds[2];
  // Non-blocking, as a read from the empty pipe must return at once instead of hanging the test.
  EXPECT_EQ(pipe2(fds, O_NONBLOCK), 0);
  std::vector<Rec> got;
  // A copy, because each query takes one answer off the front and the case itself is const.
  std::deque<uint32_t> states = c.key_states;
  EvdevInput input(collect, &got, [&](int, uint32_t &down) {
    if (states.empty()) return false;
    down = states.front();
    states.pop_front();
    return true;
  });
  if (c.wheel_parts) input.report_wheel_parts();
  // The opener ignores the path and hands over the pipe's read end; the node is added by name
  // below, with no scan of the device tree.
  MouseNodeReader reader(DeviceRoots{}, SourceKind::Hidraw,
                         [&](const std::string &) { return fds[0]; });
  // Added before the node, so that the input is there when the node opens and the first scripted
  // key state is asked for.
  reader.add_user(input);
  EXPECT_TRUE(reader.add_node("/dev/input/event4", SourceKind::Evdev));
  const auto *bytes = reinterpret_cast<const unsigned char *>(c.events.data());
  const size_t total = c.events.size() * sizeof(input_event);
  const size_t piece = c.piece == 0 ? total : c.piece;
  // With 24-byte events, the chatter's 8 events are 192 bytes: in 7-byte pieces that makes 27 full
  // writes and a last one of 3.
  for (size_t at = 0; at < total; at += piece) {
    const size_t n = std::min(piece, total - at);
    EXPECT_EQ(write(fds[1], bytes + at, n), static_cast<ssize_t>(n));
    reader.poll_once(0);
  }
  // The node's end must add no records: the five-button case stops with all five held and expects
  // no releases, and an unfinished frame stays unreported.
  close(fds[1]);
  reader.poll_once(0);
  return got;
}

TEST(EvdevInput, FramesToRecords) {
  // Shared by the first two cases, so that whole and split writes are held to the same records.
  const std::vector<input_event> chatter = {key(BTN_LEFT, 1), syn(10'000),      key(BTN_LEFT, 0),
                                            syn(13'000),      key(BTN_LEFT, 1), syn(18'000),
                                            key(BTN_LEFT, 0), syn(60'000)};
  const std::vector<Rec> chatter_records = {press(1, 10'000), release(1, 13'000), press(1, 18'000),
                                            release(1, 60'000)};
  // A wheel step is 120 high-resolution units. In the carrying case 60 + 60 gives a step at 2000,
  // 30 + 90 another at 4000, and -250 gives two steps down with -10 left over. Classic steps
  // beside these units add nothing, nor does a classic step alone in a later frame, as at 9000. In
  // the diagnostics case -15, -30 and then -130 units give two parts and one step; that last frame
  // reports no part for its remaining -10.
  const Case cases[] = {
      {"a switch that chatters: press, release 3 ms later, press 5 ms later", chatter,
       chatter_records},
      {"the same frames written in 7-byte pieces, split across reads",
       chatter,
       chatter_records,
       {},
       7},
      {"auto-repeat and a repeated state are not presses",
       {key(BTN_RIGHT, 1), syn(1000), key(BTN_RIGHT, 2), syn(1500), key(BTN_RIGHT, 1), syn(2000),
        key(BTN_RIGHT, 0), syn(3000)},
       {press(2, 1000), release(2, 3000)}},
      {"five buttons in one frame, in the order the kernel gave them; other keys ignored",
       {key(BTN_RIGHT, 1), key(BTN_LEFT, 1), key(BTN_MIDDLE, 1), key(BTN_SIDE, 1),
        key(BTN_EXTRA, 1), key(BTN_FORWARD, 1), key(BTN_TASK, 1), syn(5000)},
       {press(2, 5000), press(1, 5000), press(3, 5000), press(4, 5000), press(5, 5000)}},
      {"classic wheels, both in one frame: vertical first; up and right positive",
       {rel(REL_X, 3), rel(REL_HWHEEL, 2), rel(REL_WHEEL, -1), syn(7000)},
       {counts(3, 0, 7000), wheel(-1, 7000), hwheel(2, 7000)}},
      // The frame lost to an overflow takes its counts with it; the held button stays held.
      {"relative counts summed per frame, before its buttons; a dropped frame's lost",
       {rel(REL_X, 3), rel(REL_Y, -2), rel(REL_X, 1), key(BTN_LEFT, 1), syn(1000), rel(REL_X, 5),
        dropped(), rel(REL_Y, 9), syn(2000), rel(REL_Y, -4), syn(3000), rel(REL_X, 0), syn(4000)},
       {counts(4, -2, 1000), press(1, 1000), counts(0, -4, 3000)},
       {0, 0b1}},
      {"high-resolution units in whole steps, the rest carried across frames",
       {rel(REL_WHEEL_HI_RES, 60), syn(1000), rel(REL_WHEEL, 1), rel(REL_WHEEL_HI_RES, 60),
        syn(2000), rel(REL_WHEEL_HI_RES, 30), syn(3000), rel(REL_WHEEL, 1),
        rel(REL_WHEEL_HI_RES, 90), syn(4000), rel(REL_WHEEL, -2), rel(REL_WHEEL_HI_RES, -250),
        syn(5000)},
       {wheel(1, 2000), wheel(1, 4000), wheel(-2, 5000)}},
      {"both high-resolution wheels in one frame; the classic steps beside them not again",
       {rel(REL_WHEEL, 1), rel(REL_WHEEL_HI_RES, 120), rel(REL_HWHEEL, -1),
        rel(REL_HWHEEL_HI_RES, -120), syn(8000), rel(REL_HWHEEL, -1), syn(9000)},
       {wheel(1, 8000), hwheel(-1, 8000)}},
      {"less than a notch: the units carried, for the diagnostics; whole steps as before",
       {rel(REL_WHEEL_HI_RES, -15), syn(1000), rel(REL_WHEEL_HI_RES, -15), syn(2000),
        rel(REL_WHEEL_HI_RES, -100), syn(3000), rel(REL_X, 1), syn(4000)},
       {part(-15, 1000), part(-30, 2000), wheel(-1, 3000), counts(1, 0, 4000)},
       {},
       0,
       true},
      {"less than a notch, parts not asked for: nothing",
       {rel(REL_WHEEL_HI_RES, -15), syn(1000), rel(REL_WHEEL_HI_RES, -15), syn(2000)},
       {}},
      {"events wait for their frame: an unfinished one gives nothing",
       {key(BTN_LEFT, 1), rel(REL_WHEEL, 1)},
       {}},
      {"a button held when the node is opened: its release counts, not a press",
       {key(BTN_LEFT, 0), syn(4000), key(BTN_LEFT, 1), syn(5000)},
       {release(1, 4000), press(1, 5000)},
       {0b1}},
      // The kernel's buffer overflowed: the left release and right press in flight are lost
      // with the frame they were in; the key state read after the next frame tells.
      {"after SYN_DROPPED the buttons' state is read again",
       {key(BTN_LEFT, 1), syn(1000), key(BTN_LEFT, 0), dropped(), key(BTN_RIGHT, 1),
        rel(REL_WHEEL, 1), syn(2000), key(BTN_RIGHT, 0), syn(3000)},
       {press(1, 1000), release(1, 2000), press(2, 2000), release(2, 3000)},
       {0, 0b10}},
      {"after SYN_DROPPED with nothing changed, nothing is reported",
       {key(BTN_MIDDLE, 1), syn(1000), dropped(), syn(2000), key(BTN_MIDDLE, 0), syn(3000)},
       {press(3, 1000), release(3, 3000)},
       {0, 0b100}},
  };
  for (const Case &c : cases) EXPECT_EQ(run(c), c.records) << c.name;
}

// Each press and step is counted once: what the display server passes on from a node that is
// read here is left out there.
TEST(EvdevClaims, DisplayServerEventsCountedOnce) {
  // Under XWayland the source device names no node, so any node being read covers it; under Xorg
  // the names must match, and an empty name matches none.
  struct {
    const char *name;
    std::vector<std::string> read;  // the evdev nodes read
    std::string x_node;             // the X source device's node
    bool xwayland;
    bool covered;
  } cases[] = {
      {"Xorg, the mouse's node is read", {"/dev/input/event5"}, "/dev/input/event5", false, true},
      {"Xorg, another mouse's node is read",
       {"/dev/input/event5"},
       "/dev/input/event6",
       false,
       false},
      {"Xorg, XTEST or a device without a node", {"/dev/input/event5"}, "", false, false},
      {"Xorg, no node is read", {}, "/dev/input/event5", false, false},
      {"XWayland, a node is read", {"/dev/input/event5"}, "", true, true},
      {"XWayland, no node is read (no access)", {}, "", true, false},
  };
  for (const auto &c : cases) {
    // Fresh for each case, so that nodes claimed in one do not cover the next.
    EvdevClaims claims;
    for (const std::string &n : c.read) claims.add(n);
    EXPECT_EQ(claims.covers(c.x_node, c.xwayland), c.covered) << c.name;
  }
}

// The claims follow the nodes the reader opens and closes.
TEST(EvdevClaims, FollowTheOpenNodes) {
  int fds[2];
  ASSERT_EQ(pipe2(fds, O_NONBLOCK), 0);
  EvdevClaims claims;
  std::vector<Rec> got;
  // The key state cannot be read here, and the node must be claimed all the same.
  EvdevInput input(
      collect, &got, [](int, uint32_t &) { return false; }, &claims);
  MouseNodeReader reader(DeviceRoots{}, SourceKind::Hidraw,
                         [&](const std::string &) { return fds[0]; });
  reader.add_user(input);
  ASSERT_TRUE(reader.add_node("/dev/input/event9", SourceKind::Evdev));
  // Opening alone makes the claim; no event has been written yet.
  EXPECT_TRUE(claims.covers("/dev/input/event9", false));
  close(fds[1]);  // the node ends
  // One poll has to notice the hang-up, close the node and withdraw its claim.
  reader.poll_once(0);
  EXPECT_EQ(reader.open_sources(), 0u);
  EXPECT_FALSE(claims.covers("/dev/input/event9", false));
  // Any claim left over would cover an XWayland device, so this shows that the set is empty.
  EXPECT_FALSE(claims.covers("", true));
}

}  // namespace
}  // namespace qvn::bridge::linux_hid
