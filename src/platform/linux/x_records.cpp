#include "platform/linux/x_records.h"

namespace qvn::bridge::linux_x11 {

void hand_on_raw_event(const RawInput &input, SourceDevice &device, bool xwayland,
                       const linux_hid::EvdevClaims &claims,
                       const std::optional<PointerPosition> &pointer,
                       const std::optional<PointerPosition> &previous, int scale,
                       NativeMouseCallback callback, void *user_data) {
  const RawEventRecords records = view_raw_event(input, device.axes, pointer, previous, scale);
  // Asked once per event, and only for one that has a button or a wheel step: the claims take
  // a lock that the node thread shares.
  std::optional<bool> from_node;
  for (const NativeMouseEvent &record : records.view()) {
    if (record.kind != static_cast<uint32_t>(NativeEventKind::Motion)) {
      if (!from_node) from_node = claims.covers(device.node, xwayland);
      if (*from_node) continue;
    }
    callback(user_data, &record);
  }
}

}  // namespace qvn::bridge::linux_x11
