// What of the X server's raw events reaches the capture engine, once the X connection
// (bridge_linux.cpp) has copied the event, looked up its source device and asked where the
// pointer is. Plain data and the node thread's claims only, so that tests drive it without an
// X server.
#pragma once

#include <optional>
#include <string>

#include "platform/linux/evdev_input.h"
#include "platform/linux/xi_view.h"
#include "platform/native_event.h"

namespace qvn::bridge::linux_x11 {

// A device that sends raw events, as the X connection knows it.
struct SourceDevice {
  int id = 0;
  DeviceAxes axes;
  std::string node;  // its evdev node as the server's "Device Node" names it; empty if none
};

// Turns one raw event of `device` into records (view_raw_event) and hands them to `callback`.
// Motion always goes on: only the display server knows where the pointer is. Buttons and wheel
// steps go on only when `claims` says that no mouse node read by the node thread delivers them
// already (the rule for Xorg and XWayland is EvdevClaims::covers), so that each press and step
// is counted once: a touchpad's taps, XTEST's clicks and every mouse without a readable node
// keep coming from X.
void hand_on_raw_event(const RawInput &input, SourceDevice &device, bool xwayland,
                       const linux_hid::EvdevClaims &claims,
                       const std::optional<PointerPosition> &pointer,
                       const std::optional<PointerPosition> &previous, int scale,
                       NativeMouseCallback callback, void *user_data);

}  // namespace qvn::bridge::linux_x11
