// Each press and wheel step counted once with both paths live: the X server's raw events go
// through hand_on_raw_event into the real capture engine while the mouse-node reader, with pipes
// standing in for the evdev nodes, delivers the read mice's own frames into the same engine.
#include "platform/linux/x_records.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/input.h>
#include <unistd.h>

#include <array>
#include <map>
#include <string>
#include <vector>

#include "engine/capture_state.h"
#include "platform/linux/evdev_input.h"
#include "platform/linux/mouse_nodes.h"

namespace qvn::bridge::linux_x11 {
namespace {

using linux_hid::EvdevClaims;
using linux_hid::EvdevInput;
using linux_hid::MouseNodeReader;
using linux_hid::SourceKind;

constexpr char kMouse[] = "/dev/input/event5";     // a mouse whose node is read
constexpr char kTouchpad[] = "/dev/input/event7";  // not a mouse node: never read
constexpr char kOtherMouse[] = "/dev/input/event6";

input_event ev(uint16_t type, uint16_t code, int32_t value) {
  input_event e{};
  e.type = type;
  e.code = code;
  e.value = value;
  return e;
}

// What one hand does, as the mouse's node tells it: left press, release, a wheel step up.
const std::vector<input_event> kClickAndStep = {
    ev(EV_KEY, BTN_LEFT, 1),   ev(EV_SYN, SYN_REPORT, 0), ev(EV_KEY, BTN_LEFT, 0),
    ev(EV_SYN, SYN_REPORT, 0), ev(EV_REL, REL_WHEEL, 1),  ev(EV_SYN, SYN_REPORT, 0)};

// The same as the X server passes it on from the device: the press and release, the wheel step
// as libinput's smooth scrolling (valuator 3, 15 per step, down positive) beside the button 4
// press the server makes up from it, and a move.
std::vector<RawInput> x_click_and_step(std::vector<std::vector<Valuator>> &store) {
  store = {{}, {{3, -15.0}}, {{0, 4.0}, {1, -2.0}}};
  std::vector<RawInput> out(5);
  out[0].evtype = kXiRawButtonPress;
  out[0].detail = 1;
  out[1].evtype = kXiRawButtonRelease;
  out[1].detail = 1;
  out[2].evtype = kXiRawMotion;
  out[2].valuators = store[1];
  out[3].evtype = kXiRawButtonPress;
  out[3].detail = 4;
  out[3].flags = kXiPointerEmulated;
  out[4].evtype = kXiRawMotion;
  out[4].valuators = store[2];
  return out;
}

// The node thread's side: a reader with an evdev reader that delivers into the engine and
// tells the claims which nodes it reads; each node is a pipe.
class Nodes {
 public:
  Nodes(CaptureState &engine, EvdevClaims &claims)
      : input_(
            native_mouse_callback, &engine, [](int, uint32_t &) { return false; }, &claims),
        reader_(linux_hid::DeviceRoots{}, SourceKind::Hidraw,
                [this](const std::string &node) { return pipes_.at(node)[0]; }) {
    reader_.add_user(input_);
  }
  ~Nodes() {
    for (auto &[node, fds] : pipes_) {
      close(fds[0]);
      if (fds[1] >= 0) close(fds[1]);
    }
  }
  void open(const std::string &node) {
    int fds[2];
    ASSERT_EQ(pipe2(fds, O_NONBLOCK), 0);
    pipes_[node] = {fds[0], fds[1]};
    ASSERT_TRUE(reader_.add_node(node, SourceKind::Evdev));
  }
  void send(const std::string &node, const std::vector<input_event> &events) {
    const size_t size = events.size() * sizeof(input_event);
    ASSERT_EQ(write(pipes_.at(node)[1], events.data(), size), static_cast<ssize_t>(size));
    reader_.poll_once(0);
  }
  // The mouse leaves: its node ends and the reader closes it.
  void unplug(const std::string &node) {
    close(pipes_.at(node)[1]);
    pipes_.at(node)[1] = -1;
    reader_.poll_once(0);
  }

 private:
  std::map<std::string, std::array<int, 2>> pipes_;
  EvdevInput input_;
  MouseNodeReader reader_;
};

struct Counted {
  uint64_t presses, releases, steps;
  bool moved;  // the pointer's position and trace came through
  bool operator==(const Counted &) const = default;
};
std::ostream &operator<<(std::ostream &o, const Counted &c) {
  return o << "{presses " << c.presses << ", releases " << c.releases << ", steps " << c.steps
           << ", moved " << c.moved << "}";
}

TEST(XRecords, EachPressAndStepCountedOnce) {
  struct Case {
    const char *name;
    std::vector<std::string> read;  // the mouse nodes the node thread reads
    std::string x_node;             // the node the X source device names
    bool xwayland;
    bool from_read_mouse;  // the hand moved the mouse whose node is read (it reports too)
    Counted counted;
  };
  const Case cases[] = {
      {"Xorg: the mouse's node is read, X's copy left out",
       {kMouse},
       kMouse,
       false,
       true,
       {1, 1, 1, true}},
      {"Xorg: a touchpad's tap, which only libinput makes, comes from X",
       {kMouse},
       kTouchpad,
       false,
       false,
       {1, 1, 1, true}},
      {"Xorg: another mouse without a readable node comes from X",
       {kMouse},
       kOtherMouse,
       false,
       false,
       {1, 1, 1, true}},
      {"Xorg: XTEST's device names no node and comes from X",
       {kMouse},
       "",
       false,
       false,
       {1, 1, 1, true}},
      {"Xorg: no node readable, all from X", {}, kMouse, false, false, {1, 1, 1, true}},
      {"XWayland: a node is read, every X button and step left out",
       {kMouse},
       "",
       true,
       true,
       {1, 1, 1, true}},
      {"XWayland: a touchpad's tap is lost while a node is read (the rule's price)",
       {kMouse},
       "",
       true,
       false,
       {0, 0, 0, true}},
      {"XWayland: no node readable, all from X", {}, "", true, false, {1, 1, 1, true}},
  };
  for (const Case &c : cases) {
    CaptureState engine;
    EvdevClaims claims;
    Nodes nodes(engine, claims);
    for (const std::string &n : c.read) nodes.open(n);
    if (c.from_read_mouse) nodes.send(c.read.front(), kClickAndStep);

    SourceDevice device{11, {}, c.x_node};
    device.axes.scroll = {{2, true, 15.0}, {3, false, 15.0}};
    std::vector<std::vector<Valuator>> store;
    std::optional<PointerPosition> previous;
    for (const RawInput &input : x_click_and_step(store)) {
      std::optional<PointerPosition> pointer;
      if (needs_pointer_position(input)) pointer = PointerPosition{300, 200};
      hand_on_raw_event(input, device, c.xwayland, claims, pointer, previous, 1,
                        native_mouse_callback, &engine);
      if (pointer) previous = pointer;
    }

    std::lock_guard guard(engine.lock);
    const MouseMetrics &m = engine.inner.metrics;
    const Counted got{
        m.button_counts.left_down, m.button_counts.left_up, m.wheel_up_count,
        m.position == std::pair<int32_t, int32_t>{300, 200} && engine.inner.points.size() == 1};
    EXPECT_EQ(got, c.counted) << c.name;
    EXPECT_EQ(m.wheel_down_count, 0u) << c.name;
  }
}

// A mouse that leaves hands its buttons back to X at once, under Xorg and XWayland alike.
TEST(XRecords, ANodeThatEndsHandsBackToX) {
  for (const bool xwayland : {false, true}) {
    CaptureState engine;
    EvdevClaims claims;
    Nodes nodes(engine, claims);
    nodes.open(kMouse);
    nodes.send(kMouse, kClickAndStep);
    nodes.unplug(kMouse);
    SourceDevice device{11, {}, xwayland ? "" : kMouse};
    device.axes.scroll = {{3, false, 15.0}};
    std::vector<std::vector<Valuator>> store;
    for (const RawInput &input : x_click_and_step(store)) {
      hand_on_raw_event(input, device, xwayland, claims, PointerPosition{1, 1}, std::nullopt, 1,
                        native_mouse_callback, &engine);
    }
    std::lock_guard guard(engine.lock);
    const MouseMetrics &m = engine.inner.metrics;
    EXPECT_EQ(m.button_counts.left_down, 2u) << "xwayland " << xwayland;
    EXPECT_EQ(m.button_counts.left_up, 2u) << "xwayland " << xwayland;
    EXPECT_EQ(m.wheel_up_count, 2u) << "xwayland " << xwayland;
  }
}

}  // namespace
}  // namespace qvn::bridge::linux_x11
