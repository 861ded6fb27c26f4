// Builders for the native events that tests feed through native_mouse_callback.
#pragma once

#include <cstdint>

#include "engine/capture_state.h"
#include "platform/native_event.h"

namespace qvn::test {

// Button numbers as the bridge sends them.
enum : uint32_t { kLeft = 1, kRight = 2, kMiddle = 3, kX1 = 4, kX2 = 5 };

// Event time stays 0, which means the record carries none; a test that needs one sets it
// afterwards.
inline NativeMouseEvent button_event(uint32_t button, bool pressed) {
  NativeMouseEvent e{};
  e.kind = static_cast<uint32_t>(NativeEventKind::Button);
  e.button = button;
  e.value = pressed ? 1 : 0;
  return e;
}

// The sign gives the direction and the magnitude the number of steps; the side flag changes the
// kind alone.
inline NativeMouseEvent wheel_event(int64_t value, bool side = false) {
  NativeMouseEvent e{};
  e.kind = static_cast<uint32_t>(side ? NativeEventKind::SideWheel : NativeEventKind::Wheel);
  e.value = value;
  return e;
}

// Both deltas zero make an event the state ignores.
inline NativeMouseEvent motion_event(double x, double y, int32_t dx, int32_t dy) {
  NativeMouseEvent e{};
  e.kind = static_cast<uint32_t>(NativeEventKind::Motion);
  e.x = x;
  e.y = y;
  e.dx = dx;
  e.dy = dy;
  return e;
}

// Takes the path of a bridge's event, with the state as the callback's context.
inline void feed(CaptureState &state, const NativeMouseEvent &e) {
  native_mouse_callback(&state, &e);
}

}  // namespace qvn::test
