// What the macOS event tap and HID manager hand the bridge, in CoreGraphics and IOKit numbering,
// and how one tap event becomes records. Plain numbers, no Apple headers: the translation is
// tested on every system through a reader that answers the same field numbers.
#pragma once

#include <stdint.h>

#include "platform/shared/translate.h"

namespace qvn::bridge::macos {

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
inline constexpr uint32_t kFieldScrollDeltaAxis1 = 11;       // vertical, in lines
inline constexpr uint32_t kFieldScrollDeltaAxis2 = 12;       // horizontal, in lines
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
//   bool direction_inverted() const;             // a scroll's deltas inverted by the user's
//                                                // "natural scrolling" setting (read for
//                                                // scroll events only)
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

// -delta, held at the largest value where that does not fit.
inline int64_t negated(int64_t delta) { return delta == INT64_MIN ? INT64_MAX : -delta; }

// The wheel steps of one scroll as the mouse made them, up and right positive. The system hands
// the tap deltas already inverted when the user has "natural scrolling" on (the default), and
// the event says so; a tester counts what the wheel did, so that inversion is undone. Apple's
// horizontal axis counts leftward as positive (NSEvent.h gives a horizontal swipe's deltaX as 1
// for left and -1 for right, on the axes scroll deltas share), so it is turned round to the
// records' rightward positive.
struct ScrollSteps {
  int64_t vertical = 0;
  int64_t horizontal = 0;
};
inline ScrollSteps device_scroll_steps(int64_t vertical_lines, int64_t vertical_pixels,
                                       int64_t horizontal_lines, int64_t horizontal_pixels,
                                       bool direction_inverted) {
  const int64_t vertical = wheel_steps(vertical_lines, vertical_pixels);
  const int64_t leftward = wheel_steps(horizontal_lines, horizontal_pixels);
  if (direction_inverted) return ScrollSteps{negated(vertical), leftward};
  return ScrollSteps{vertical, negated(leftward)};
}

// ---------------------------------------------------------------------------------------------

template <class Reader>
void translate_pointer_event(uint32_t type, const Reader &event, NativeMouseCallback callback,
                             void *user_data) {
  if (callback == nullptr) return;
  switch (type) {
    case kEventTapDisabledByTimeout:
    case kEventTapDisabledByUserInput: return;
    case kEventLeftMouseDown:
    case kEventLeftMouseUp:
    case kEventRightMouseDown:
    case kEventRightMouseUp:
    case kEventOtherMouseDown:
    case kEventOtherMouseUp: {
      const std::optional<uint32_t> button = record_button(event.field(kFieldMouseButtonNumber));
      if (!button) return;
      const bool down = type == kEventLeftMouseDown || type == kEventRightMouseDown ||
                        type == kEventOtherMouseDown;
      const NativeMouseEvent record = button_record(*button, down, event.timestamp());
      callback(user_data, &record);
      return;
    }
    case kEventScrollWheel: {
      const ScrollSteps steps = device_scroll_steps(
          event.field(kFieldScrollDeltaAxis1), event.field(kFieldScrollPointDeltaAxis1),
          event.field(kFieldScrollDeltaAxis2), event.field(kFieldScrollPointDeltaAxis2),
          event.direction_inverted());
      scroll_records(steps.vertical, steps.horizontal, event.timestamp(),
                     [&](const NativeMouseEvent &record) { callback(user_data, &record); });
      return;
    }
    default: {
      // Every other type reads as motion: the tap's mask admits only the moved and dragged
      // types besides those above, and a non-pointer event has no deltas, which the engine drops.
      const Location where = event.location();
      const NativeMouseEvent record =
          motion_record(where.x, where.y, event.field(kFieldMouseDeltaX),
                        event.field(kFieldMouseDeltaY), event.timestamp());
      callback(user_data, &record);
      return;
    }
  }
}

}  // namespace qvn::bridge::macos
