// Buttons, wheel steps and relative counts as the mouse itself sends them: read from its evdev
// node, before any debouncing, wheel smoothing or acceleration of the display server, stamped by
// the kernel, and handed to the capture engine as records (button and wheel records, and the
// counts as DeviceMotion records; position and trace stay with the display server, which alone
// knows where the pointer is).
//
// Per node:
//   - a button press or release of BTN_LEFT, BTN_RIGHT, BTN_MIDDLE, BTN_SIDE or BTN_EXTRA
//     (record buttons 1 to 5) is one record; auto-repeat (value 2) and a state the button is
//     already in are ignored;
//   - REL_WHEEL and REL_HWHEEL count their steps; a node that sends REL_WHEEL_HI_RES or
//     REL_HWHEEL_HI_RES counts that axis from those alone, in whole steps of 120 units with the
//     remainder carried to the next frame, so a free-spinning or high-resolution wheel counts
//     what a classic wheel would;
//   - REL_X and REL_Y of a frame are one DeviceMotion record of their sums, before the frame's
//     buttons and wheel steps;
//   - events take effect at their frame's SYN_REPORT, with its time. After SYN_DROPPED (the
//     kernel's buffer overflowed) the events up to the next SYN_REPORT are discarded and the
//     buttons' state is read again from the node (EVIOCGKEY): a press or release that was lost
//     is then reported as the difference.
#pragma once

#include <stdint.h>

#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "platform/linux/mouse_nodes.h"
#include "platform/native_event.h"

namespace qvn::bridge::linux_hid {

// The evdev nodes whose buttons and wheels are read, shared with the display server's thread,
// which must not count the same press or step again.
class EvdevClaims {
 public:
  void add(const std::string &node) {
    std::lock_guard guard(lock_);
    nodes_.insert(node);
  }
  void remove(const std::string &node) {
    std::lock_guard guard(lock_);
    nodes_.erase(node);
  }
  // Whether a button or wheel event that reached the display server from a device is already
  // counted here. Under Xorg the event's source device names its node (`x_device_node`, empty
  // for devices without one, such as XTEST's): it is counted here when that node is read.
  // XWayland's devices name no node and stand for every pointer of the compositor at once:
  // there, while any mouse node is read, buttons and wheels are taken from the nodes alone
  // (a touchpad's taps, which only the compositor makes, then go uncounted).
  bool covers(const std::string &x_device_node, bool xwayland) const {
    std::lock_guard guard(lock_);
    if (xwayland) return !nodes_.empty();
    return !x_device_node.empty() && nodes_.count(x_device_node) != 0;
  }

 private:
  mutable std::mutex lock_;
  std::set<std::string> nodes_;  // guarded by lock_
};

class EvdevInput : public NodeUser {
 public:
  // Which of the five record buttons (bit b-1 for button b) the node holds down now; false
  // when the node cannot tell.
  using KeyStateFn = std::function<bool(int fd, uint32_t &down)>;
  static bool read_key_state(int fd, uint32_t &down);

  // `claims`, when given, learns which nodes are read.
  EvdevInput(NativeMouseCallback callback, void *context, KeyStateFn key_state = read_key_state,
             EvdevClaims *claims = nullptr)
      : callback_(callback), context_(context), key_state_(std::move(key_state)), claims_(claims) {}

  // For the diagnostics: a frame whose high-resolution units left no whole step on an axis
  // also gives a Wheel or SideWheel record of value 0 with the units still carried in dx
  // (−119 … 119), so that a wheel turned less than a notch shows as read. The engine never
  // asks for them.
  void report_wheel_parts() { wheel_parts_ = true; }

  void on_read(const NodeRead &read) override;
  void on_opened(const std::string &node, SourceKind kind, int fd) override;
  void on_closed(const std::string &node) override {
    nodes_.erase(node);
    if (claims_ != nullptr) claims_->remove(node);
  }

 private:
  struct Frame {
    std::vector<std::pair<uint32_t, bool>> keys;  // record button, pressed; in order
    int64_t dx = 0, dy = 0;                       // relative counts
    int64_t wheel = 0, hwheel = 0;                // classic steps
    int64_t wheel_hi = 0, hwheel_hi = 0;          // high-resolution units
    bool has_wheel_hi = false, has_hwheel_hi = false;
  };
  struct Node {
    uint32_t down = 0;  // the buttons held, as reported so far
    int64_t wheel_rest = 0, hwheel_rest = 0;
    bool wheel_hi = false, hwheel_hi = false;  // the node sends high-resolution units
    bool dropping = false;                     // discarding until the next SYN_REPORT
    Frame frame;
  };
  void end_frame(Node &node, int fd, uint64_t time_ns);
  void emit(const NativeMouseEvent &record) { callback_(context_, &record); }

  NativeMouseCallback callback_;
  void *context_;
  KeyStateFn key_state_;
  EvdevClaims *claims_;
  bool wheel_parts_ = false;
  std::map<std::string, Node> nodes_;
};

}  // namespace qvn::bridge::linux_hid
