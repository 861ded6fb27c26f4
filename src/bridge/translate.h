// The translation of platform pointer events into NativeMouseEvent records, shared by every
// platform source. A source presents each event through a small reader in the event-tap terms
// of CoreGraphics (event type numbers and integer field numbers below); the macOS tap reads the
// real CGEvent, other platforms build the same view of their own events.
#pragma once

#include <stdint.h>

#include <cmath>

#include "mac_input/native_event.h"

namespace qvn::bridge {

// Event types (CGEventType numbering).
inline constexpr uint32_t kEventLeftMouseDown = 1;
inline constexpr uint32_t kEventLeftMouseUp = 2;
inline constexpr uint32_t kEventRightMouseDown = 3;
inline constexpr uint32_t kEventRightMouseUp = 4;
inline constexpr uint32_t kEventMouseMoved = 5;
inline constexpr uint32_t kEventLeftMouseDragged = 6;
inline constexpr uint32_t kEventRightMouseDragged = 7;
inline constexpr uint32_t kEventScrollWheel = 22;
inline constexpr uint32_t kEventOtherMouseDown = 25;
inline constexpr uint32_t kEventOtherMouseUp = 26;
inline constexpr uint32_t kEventOtherMouseDragged = 27;
inline constexpr uint32_t kEventTapDisabledByTimeout = 0xFFFFFFFEu;
inline constexpr uint32_t kEventTapDisabledByUserInput = 0xFFFFFFFFu;

// The tap's event mask: bit n for event type n of the pointer types above.
inline constexpr uint64_t kPointerEventMask = 0xE4000FEull;

// Integer field numbers (CGEventField numbering).
inline constexpr uint32_t kFieldMouseButtonNumber = 3;
inline constexpr uint32_t kFieldMouseDeltaX = 4;
inline constexpr uint32_t kFieldMouseDeltaY = 5;
inline constexpr uint32_t kFieldScrollDeltaAxis1 = 11;  // vertical, in lines
inline constexpr uint32_t kFieldScrollDeltaAxis2 = 12;  // horizontal, in lines
inline constexpr uint32_t kFieldScrollPointDeltaAxis1 = 96;  // vertical, in pixels
inline constexpr uint32_t kFieldScrollPointDeltaAxis2 = 97;  // horizontal, in pixels

// Report types and the success code of the HID input-report callback.
inline constexpr int32_t kReportResultSuccess = 0;
inline constexpr uint32_t kReportTypeInput = 0;

struct Location {
  double x = 0;
  double y = 0;
};

// A Reader offers:
//   int64_t field(uint32_t field_number) const;  // an integer field of the event
//   Location location() const;                   // global display coordinates, points
//   uint64_t timestamp() const;                  // nanoseconds
//
// translate_pointer_event builds the records for one event of the given type and hands each to
// `callback` with `user_data`; the two tap-disabled notifications produce no record (the caller
// re-enables its tap). It does a few field reads and at most two callback calls.
template <class Reader>
void translate_pointer_event(uint32_t type, const Reader &event, NativeMouseCallback callback,
                             void *user_data);

// Whether one input-report notification counts as a report: success and an input report only.
inline bool is_counted_report(int32_t result, uint32_t report_type) {
  return result == kReportResultSuccess && report_type == kReportTypeInput;
}

// ---------------------------------------------------------------------------------------------

namespace detail {
inline int64_t sign_of(int64_t v) { return (v > 0) - (v < 0); }
}  // namespace detail

template <class Reader>
void translate_pointer_event(uint32_t type, const Reader &event, NativeMouseCallback callback,
                             void *user_data) {
  if (callback == nullptr) return;
  NativeMouseEvent record{};
  switch (type) {
    case kEventTapDisabledByTimeout:
    case kEventTapDisabledByUserInput:
      return;
    case kEventLeftMouseDown:
    case kEventLeftMouseUp:
    case kEventRightMouseDown:
    case kEventRightMouseUp:
    case kEventOtherMouseDown:
    case kEventOtherMouseUp: {
      const int64_t number = event.field(kFieldMouseButtonNumber);
      // Platform numbers: 0 left, 1 right, 2 middle, 3 and 4 the side buttons; beyond the
      // fifth button nothing is reported.
      if (number < 0 || number > 4) return;
      record.kind = static_cast<uint32_t>(NativeEventKind::Button);
      record.button = static_cast<uint32_t>(number) + 1;
      const bool down = type == kEventLeftMouseDown || type == kEventRightMouseDown ||
                        type == kEventOtherMouseDown;
      record.value = down ? 1 : 0;
      record.timestamp = event.timestamp();
      callback(user_data, &record);
      return;
    }
    case kEventScrollWheel: {
      int64_t vertical = event.field(kFieldScrollDeltaAxis1);
      int64_t horizontal = event.field(kFieldScrollDeltaAxis2);
      // A scroll that moves by pixels only still counts as one step in its direction.
      if (vertical == 0) vertical = detail::sign_of(event.field(kFieldScrollPointDeltaAxis1));
      if (horizontal == 0) horizontal = detail::sign_of(event.field(kFieldScrollPointDeltaAxis2));
      record.kind = static_cast<uint32_t>(NativeEventKind::Wheel);
      record.value = vertical;
      record.timestamp = event.timestamp();
      if (vertical != 0) callback(user_data, &record);
      if (horizontal != 0) {
        record.kind = static_cast<uint32_t>(NativeEventKind::SideWheel);
        record.value = horizontal;
        callback(user_data, &record);
      }
      return;
    }
    default: {
      // Every other type reads as motion: the tap's mask admits only the moved and dragged
      // types besides those above, and a non-pointer event has no deltas, which the engine drops.
      const Location where = event.location();
      record.kind = static_cast<uint32_t>(NativeEventKind::Motion);
      record.timestamp = event.timestamp();
      record.x = where.x;
      record.y = where.y;
      // The deltas are cut to their low 32 bits, taken as signed.
      record.dx = static_cast<int32_t>(static_cast<uint32_t>(event.field(kFieldMouseDeltaX)));
      record.dy = static_cast<int32_t>(static_cast<uint32_t>(event.field(kFieldMouseDeltaY)));
      callback(user_data, &record);
      return;
    }
  }
}

}  // namespace qvn::bridge
