// The record in which a native capture bridge hands one pointer event to the capture engine.
// One layout shared by the engine and every bridge (C and C++), checked below. It belongs to the
// capture contract, below both: the bridges fill it, the engine reads it, and neither includes
// the other (the capture thread is told which bridge's loop to run).
#pragma once

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// Field order and types are fixed; every field sits at its natural alignment.
typedef struct NativeMouseEvent {
  uint32_t kind;    // NativeEventKind
  uint32_t button;  // Button: 1 left, 2 right, 3 middle, 4 x1, 5 x2; else 0
  int64_t value;    // Button: non-zero press, 0 release; Wheel/SideWheel: signed delta; Motion: 0
  uint64_t timestamp;  // the platform's event timestamp in nanoseconds (0: none); the engine
                       // reads it for buttons only, to time switch chatter
  double x;            // Motion: pointer location in global display points; else 0
  double y;
  int32_t dx;  // Motion: relative movement of this event; DeviceMotion: the device's own
  int32_t dy;  // counts of this report; else 0
} NativeMouseEvent;

// Called on the capture thread for each event; returns before the bridge goes on and never
// keeps `event`.
typedef void (*NativeMouseCallback)(void *context, const NativeMouseEvent *event);

#ifdef __cplusplus
}  // extern "C"

static_assert(sizeof(NativeMouseEvent) == 48);
static_assert(offsetof(NativeMouseEvent, kind) == 0);
static_assert(offsetof(NativeMouseEvent, button) == 4);
static_assert(offsetof(NativeMouseEvent, value) == 8);
static_assert(offsetof(NativeMouseEvent, timestamp) == 16);
static_assert(offsetof(NativeMouseEvent, x) == 24);
static_assert(offsetof(NativeMouseEvent, y) == 32);
static_assert(offsetof(NativeMouseEvent, dx) == 40);
static_assert(offsetof(NativeMouseEvent, dy) == 44);

namespace qvn {

// The values of NativeMouseEvent::kind; any other value is ignored by the receiver.
enum class NativeEventKind : uint32_t {
  Button = 3,
  Wheel = 4,
  SideWheel = 5,
  Motion = 6,
  // The relative counts of one report as the mouse itself sent them (Linux: its evdev node),
  // before any acceleration, without a location: the engine adds them up beside the screen
  // position and never moves the position or the trace with them.
  DeviceMotion = 7,
};

}  // namespace qvn
#endif
