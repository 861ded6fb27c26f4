// The rules every platform source shares when it turns its pointer events into NativeMouseEvent
// records: which buttons are reported, which way the wheel counts, and how a movement delta
// fits the record. Each source reads its own events in its own terms (the macOS tap in
// platform/macos/tap_event.h, the X11 view in platform/linux/xi_view.h) and builds the records with
// these helpers, so the rules cannot drift apart between platforms.
#pragma once

#include <stdint.h>

#include <optional>

#include "platform/native_event.h"

namespace qvn::bridge {

// Platform button numbers: 0 left, 1 right, 2 middle, 3 and 4 the side buttons. The record
// numbers them from 1; beyond the fifth button nothing is reported.
inline std::optional<uint32_t> record_button(int64_t platform_number) {
  if (platform_number < 0 || platform_number > 4) return std::nullopt;
  return static_cast<uint32_t>(platform_number) + 1;
}

// Wheel steps count up and right as positive. A scroll that moves by pixels only still counts
// as one step in its direction.
inline int64_t wheel_steps(int64_t lines, int64_t pixels) {
  if (lines != 0) return lines;
  return (pixels > 0) - (pixels < 0);
}

// A movement delta is cut to its low 32 bits, taken as signed.
inline int32_t cut_delta(int64_t delta) {
  return static_cast<int32_t>(static_cast<uint32_t>(delta));
}

inline NativeMouseEvent button_record(uint32_t button, bool down, uint64_t timestamp) {
  NativeMouseEvent record{};
  record.kind = static_cast<uint32_t>(NativeEventKind::Button);
  record.button = button;
  record.value = down ? 1 : 0;
  record.timestamp = timestamp;
  return record;
}

inline NativeMouseEvent motion_record(double x, double y, int64_t dx, int64_t dy,
                                      uint64_t timestamp) {
  NativeMouseEvent record{};
  record.kind = static_cast<uint32_t>(NativeEventKind::Motion);
  record.timestamp = timestamp;
  record.x = x;
  record.y = y;
  record.dx = cut_delta(dx);
  record.dy = cut_delta(dy);
  return record;
}

inline NativeMouseEvent device_motion_record(int64_t dx, int64_t dy, uint64_t timestamp) {
  NativeMouseEvent record{};
  record.kind = static_cast<uint32_t>(NativeEventKind::DeviceMotion);
  record.timestamp = timestamp;
  record.dx = cut_delta(dx);
  record.dy = cut_delta(dy);
  return record;
}

// The records of one scroll: the vertical one first, then the horizontal one, each only when
// its axis moved. `emit` takes each record in turn.
template <class Emit>
void scroll_records(int64_t vertical, int64_t horizontal, uint64_t timestamp, Emit &&emit) {
  NativeMouseEvent record{};
  record.timestamp = timestamp;
  if (vertical != 0) {
    record.kind = static_cast<uint32_t>(NativeEventKind::Wheel);
    record.value = vertical;
    emit(record);
  }
  if (horizontal != 0) {
    record.kind = static_cast<uint32_t>(NativeEventKind::SideWheel);
    record.value = horizontal;
    emit(record);
  }
}

}  // namespace qvn::bridge
