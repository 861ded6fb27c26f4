/*
 * Turns the reading thread's event records into device records and holds them until the caller
 * takes them. add_report walks one report three times to put presses first, motion next and
 * everything else last, and each record passes through add, which drops the kinds that have no
 * device counterpart. take hands out the waiting records together with the lost devices and starts
 * both lists afresh.
 */
#include "platform/shared/record_book.h"

#include <optional>

namespace qvn::diagnostics {
namespace {

bool is_press(const NativeMouseEvent &r) {
  return r.kind == static_cast<uint32_t>(NativeEventKind::Button) && r.value != 0;
}
bool is_motion(const NativeMouseEvent &r) {
  return r.kind == static_cast<uint32_t>(NativeEventKind::DeviceMotion);
}

std::optional<DeviceEventKind> device_kind(uint32_t kind) {
  switch (static_cast<NativeEventKind>(kind)) {
    case NativeEventKind::Button: return DeviceEventKind::Button;
    case NativeEventKind::Wheel: return DeviceEventKind::Wheel;
    case NativeEventKind::SideWheel: return DeviceEventKind::SideWheel;
    case NativeEventKind::DeviceMotion: return DeviceEventKind::Motion;
    case NativeEventKind::Motion: break;
  }
  // A number outside the enum matches no case and ends here too, so it is dropped, not
  // mislabelled.
  return std::nullopt;
}

}  // namespace

void RecordBook::add(uint32_t device, const NativeMouseEvent &r) {
  const std::optional<DeviceEventKind> kind = device_kind(r.kind);
  if (!kind) return;
  records_.push_back({device, DeviceEvent{*kind, r.button, r.value, r.timestamp, r.dx, r.dy}});
}

void RecordBook::add_report(uint32_t device, std::span<const NativeMouseEvent> events) {
  for (const auto &r : events) {
    if (is_press(r)) add(device, r);
  }
  for (const auto &r : events) {
    if (is_motion(r)) add(device, r);
  }
  for (const auto &r : events) {
    if (!is_press(r) && !is_motion(r)) add(device, r);
  }
}

void RecordBook::take(std::vector<DeviceRecord> &records, std::vector<uint32_t> &lost) {
  // Appended, so whatever the caller's vectors already hold stays in front.
  records.insert(records.end(), records_.begin(), records_.end());
  records_.clear();
  lost.insert(lost.end(), lost_.begin(), lost_.end());
  lost_.clear();
}

}  // namespace qvn::diagnostics
