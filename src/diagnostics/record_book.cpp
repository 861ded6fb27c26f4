/*
 * Queues device reports as records, grouped by kind, until take() hands them over with the lost
 * list.
 */
#include "diagnostics/record_book.h"

namespace qvn::diagnostics {
namespace {

bool is_press(const NativeMouseEvent &r) {
  return r.kind == static_cast<uint32_t>(NativeEventKind::Button) && r.value != 0;
}
bool is_motion(const NativeMouseEvent &r) {
  return r.kind == static_cast<uint32_t>(NativeEventKind::DeviceMotion);
}

}  // namespace

// Three passes store presses first, then motion, then everything else; a report of release,
// motion, press becomes press, motion, release.
void RecordBook::add_report(uint32_t device, std::span<const NativeMouseEvent> events) {
  for (const auto &r : events) {
    if (is_press(r)) records_.push_back({device, r});
  }
  for (const auto &r : events) {
    if (!is_motion(r)) continue;
    // Starts zeroed, so only time and deltas carry over.
    NativeMouseEvent motion{};
    motion.kind = static_cast<uint32_t>(NativeEventKind::Motion);
    motion.timestamp = r.timestamp;
    motion.dx = r.dx;
    motion.dy = r.dy;
    records_.push_back({device, motion});
  }
  for (const auto &r : events) {
    if (!is_press(r) && !is_motion(r)) records_.push_back({device, r});
  }
}

void RecordBook::take(std::vector<DeviceRecord> &records, std::vector<uint32_t> &lost) {
  // Appends, so records the caller already holds stay in front.
  records.insert(records.end(), records_.begin(), records_.end());
  records_.clear();
  lost.insert(lost.end(), lost_.begin(), lost_.end());
  lost_.clear();
}

}  // namespace qvn::diagnostics
