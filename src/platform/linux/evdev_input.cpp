#include "platform/linux/evdev_input.h"

#include <linux/input.h>
#include <sys/ioctl.h>

#include <cstring>

#include "platform/shared/translate.h"

namespace qvn::bridge::linux_hid {

namespace {

constexpr int64_t kHiResStep = 120;  // high-resolution units per classic wheel step

// The record button of a key code, 0 for keys that are not one of the five.
uint32_t record_button_of(uint16_t code) {
  if (code < BTN_LEFT || code > BTN_EXTRA) return 0;
  // BTN_LEFT, BTN_RIGHT, BTN_MIDDLE, BTN_SIDE, BTN_EXTRA are the platform's buttons 0 to 4.
  return record_button(code - BTN_LEFT).value_or(0);
}

// Whole steps out of high-resolution units, the remainder carried in `rest`.
int64_t whole_steps(int64_t &rest, int64_t units) {
  rest += units;
  const int64_t steps = rest / kHiResStep;  // toward zero: a part step waits either way
  rest -= steps * kHiResStep;
  return steps;
}

}  // namespace

bool EvdevInput::read_key_state(int fd, uint32_t &down) {
  unsigned char bits[KEY_MAX / 8 + 1] = {};
  if (::ioctl(fd, EVIOCGKEY(sizeof bits), bits) < 0) return false;
  down = 0;
  for (uint16_t code = BTN_LEFT; code <= BTN_EXTRA; ++code) {
    if ((bits[code / 8] >> (code % 8)) & 1) down |= 1u << (record_button_of(code) - 1);
  }
  return true;
}

void EvdevInput::on_opened(const std::string &node, SourceKind kind, int fd) {
  if (kind != SourceKind::Evdev) return;
  Node &n = nodes_[node];
  n = Node{};
  // A button held while the node is opened is not a press; its release is.
  uint32_t down = 0;
  if (key_state_(fd, down)) n.down = down;
  if (claims_ != nullptr) claims_->add(node);
}

void EvdevInput::on_read(const NodeRead &read) {
  if (read.kind != SourceKind::Evdev) return;
  Node &n = nodes_[read.node];
  constexpr size_t kEventSize = sizeof(struct input_event);
  for (size_t at = 0; at + kEventSize <= read.bytes.size(); at += kEventSize) {
    struct input_event e;
    std::memcpy(&e, read.bytes.data() + at, kEventSize);
    if (e.type == EV_SYN) {
      if (e.code == SYN_DROPPED) {
        n.dropping = true;
        n.frame.keys.clear();
        n.frame = Frame{std::move(n.frame.keys)};
      } else if (e.code == SYN_REPORT) {
        const int64_t t = event_time_ns(e);
        end_frame(n, read.fd, t < 0 ? 0 : static_cast<uint64_t>(t));
      }
      continue;
    }
    if (n.dropping) continue;
    Frame &f = n.frame;
    if (e.type == EV_KEY) {
      if (e.value != 0 && e.value != 1) continue;  // auto-repeat
      if (const uint32_t b = record_button_of(e.code)) f.keys.emplace_back(b, e.value == 1);
    } else if (e.type == EV_REL) {
      switch (e.code) {
        case REL_X: f.dx += e.value; break;
        case REL_Y: f.dy += e.value; break;
        case REL_WHEEL: f.wheel += e.value; break;
        case REL_HWHEEL: f.hwheel += e.value; break;
        case REL_WHEEL_HI_RES:
          f.wheel_hi += e.value;
          f.has_wheel_hi = true;
          break;
        case REL_HWHEEL_HI_RES:
          f.hwheel_hi += e.value;
          f.has_hwheel_hi = true;
          break;
        default: break;
      }
    }
  }
}

void EvdevInput::end_frame(Node &n, int fd, uint64_t time_ns) {
  Frame &f = n.frame;
  if (n.dropping) {
    // The events since the last whole frame are lost: what the buttons are now is all there
    // is to go by.
    n.dropping = false;
    uint32_t now = 0;
    if (key_state_(fd, now)) {
      for (uint32_t b = 1; b <= 5; ++b) {
        const uint32_t bit = 1u << (b - 1);
        if ((now & bit) != (n.down & bit)) emit(button_record(b, (now & bit) != 0, time_ns));
      }
      n.down = now;
    }
  } else {
    if (f.dx != 0 || f.dy != 0) emit(device_motion_record(f.dx, f.dy, time_ns));
    for (const auto &[b, pressed] : f.keys) {
      const uint32_t bit = 1u << (b - 1);
      if (((n.down & bit) != 0) == pressed) continue;  // already in that state
      n.down ^= bit;
      emit(button_record(b, pressed, time_ns));
    }
    n.wheel_hi = n.wheel_hi || f.has_wheel_hi;
    n.hwheel_hi = n.hwheel_hi || f.has_hwheel_hi;
    // The kernel sends the classic steps beside the high-resolution units: one axis, one source.
    const int64_t vertical = n.wheel_hi ? whole_steps(n.wheel_rest, f.wheel_hi) : f.wheel;
    const int64_t horizontal = n.hwheel_hi ? whole_steps(n.hwheel_rest, f.hwheel_hi) : f.hwheel;
    scroll_records(vertical, horizontal, time_ns, [&](const NativeMouseEvent &r) { emit(r); });
    if (wheel_parts_) {
      const auto part = [&](NativeEventKind kind, bool units, int64_t steps, int64_t rest) {
        if (!units || steps != 0) return;
        NativeMouseEvent r{};
        r.kind = static_cast<uint32_t>(kind);
        r.timestamp = time_ns;
        r.dx = static_cast<int32_t>(rest);
        emit(r);
      };
      part(NativeEventKind::Wheel, f.has_wheel_hi, vertical, n.wheel_rest);
      part(NativeEventKind::SideWheel, f.has_hwheel_hi, horizontal, n.hwheel_rest);
    }
  }
  f.keys.clear();
  f = Frame{std::move(f.keys)};
}

}  // namespace qvn::bridge::linux_hid
