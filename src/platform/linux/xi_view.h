// The X11 side of the Linux bridge, without an X server: how one XInput2 raw event becomes
// NativeMouseEvent records.
//
// The X connection (bridge_linux.cpp) copies what it needs of an XIRawEvent into RawInput, keeps
// per-device axis facts in DeviceAxes, asks the server for the pointer's position, and calls
// view_raw_event; everything here is plain data so that tests drive it with tables.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "platform/shared/translate.h"

namespace qvn::bridge::linux_x11 {

// XI2 event types and the emulation flag (values from X11/extensions/XI2.h, repeated here so
// this file needs no X headers).
inline constexpr int kXiRawButtonPress = 15;
inline constexpr int kXiRawButtonRelease = 16;
inline constexpr int kXiRawMotion = 17;
inline constexpr int kXiPointerEmulated = 1 << 16;

// One valuator present in a raw event: its number and its raw (unaccelerated) value.
struct Valuator {
  int number = 0;
  double raw = 0;
};

// What view_raw_event needs of one XIRawEvent.
struct RawInput {
  int evtype = 0;        // kXiRawMotion, kXiRawButtonPress or kXiRawButtonRelease
  int detail = 0;        // button number for button events
  int flags = 0;         // kXiPointerEmulated for events the server made up from another
  uint64_t time_ms = 0;  // X server time, milliseconds
  std::span<const Valuator> valuators;
};

// A scroll valuator of the source device (XI 2.1 scroll class). X counts scrolling down and
// right as positive; `increment` is the valuator distance of one wheel step (may be negative).
struct ScrollAxis {
  int number = 0;
  bool horizontal = false;
  double increment = 0;
};

// Per source device: its scroll valuators, whether valuators 0 and 1 are absolute positions
// (tablets, touchscreens, virtual-machine pointers), the part of a wheel step scrolled but not
// yet reported on each axis, and likewise the part of a pixel moved but not yet reported.
struct DeviceAxes {
  std::vector<ScrollAxis> scroll;
  bool absolute_xy = false;
  double vertical_remainder = 0;
  double horizontal_remainder = 0;
  double x_remainder = 0;
  double y_remainder = 0;
};

// At most three records come of one raw event: a wheel and a side-wheel step, and a motion.
struct RawEventRecords {
  NativeMouseEvent records[3];
  size_t count = 0;
  std::span<const NativeMouseEvent> view() const { return {records, count}; }
};

// Where the pointer is for a motion event, in X root-window pixels.
struct PointerPosition {
  double root_x = 0;
  double root_y = 0;
};

// Turns one raw event into records, with the shared rules of platform/shared/translate.h.
//
// Buttons: X 1 left, 3 right, 2 middle, 8 and 9 the side buttons become platform buttons 0, 1,
// 2, 3 and 4; other numbers give nothing.
//
// Wheel: a wheel step is counted from exactly one source. Devices with scroll valuators
// (every smooth-scrolling driver) report the movement there, and the server also makes up
// button 4 to 7 events for old clients, flagged kXiPointerEmulated: those are skipped and the
// valuators are counted, in whole steps of the axis increment, carrying the rest to the next
// event. Button 4 to 7 presses without the flag (old drivers, XTEST) are steps themselves:
// 4 up +1, 5 down -1, 6 left -1, 7 right +1. Releases of 4 to 7 are not steps. For those the
// server moves the scroll valuators too, in motion flagged kXiPointerEmulated: a flagged
// motion's scroll valuators are therefore skipped, so that either way the unflagged event
// of a step is the one counted.
//
// Motion: valuators 0 and 1 for relative devices, in whole pixels rounded half away from zero,
// the rest carried to the next event of the device (slow touchpad motion moves in fractions);
// for absolute devices the change of the pointer position since `previous` (root pixels,
// rounded). The location is `pointer` divided by `scale` (the window's whole scale, as the
// shell reports it: the shell reports the window in the same points). A motion event that carries
// neither valuator 0 nor 1 (only scrolling) gives no motion record; `pointer` is read only when it
// does. The timestamp of every record is the server time in nanoseconds.
RawEventRecords view_raw_event(const RawInput &input, DeviceAxes &axes,
                               const std::optional<PointerPosition> &pointer,
                               const std::optional<PointerPosition> &previous, int scale);

// Tells apart the device frames (one report of the device each) in the stream of raw events,
// for counting reports when no mouse node can be read. A report that moves and clicks, or
// moves and scrolls, reaches X as several raw events; XIRawEvent has no frame number, but all
// events of one frame share their source device and their server time (milliseconds). The
// serial is no help: it follows our own requests, not the device. Events that share both still
// belong to different frames when one repeats what the frame already holds (a second move of
// the same valuators, a second press or release of the same button): a backlog of reports
// handled within one millisecond. Emulated events are never a report.
class FrameTracker {
 public:
  // Whether `input` from source device `source_id` begins a new frame.
  bool begins_frame(int source_id, const RawInput &input);

 private:
  bool started_ = false;
  int source_id_ = 0;
  uint64_t time_ms_ = 0;
  std::vector<int> valuators_;                // moved in the current frame
  std::vector<std::pair<int, int>> buttons_;  // (event type, button) in the current frame
};

// Whether a motion event needs the pointer position (it carries valuator 0 or 1).
bool needs_pointer_position(const RawInput &input);

// The whole scale that divides root pixels into the shell's points, from the scale the shell
// reports (GTK's is a whole number already): rounded half away from zero; below 1 or not a
// number gives 1, beyond an int the largest int.
int whole_window_scale(double scale);

}  // namespace qvn::bridge::linux_x11
