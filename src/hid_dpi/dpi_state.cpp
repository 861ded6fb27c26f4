/*
 * Each method holds the lock throughout, so a reading pairs a DPI with its own connection flag.
 */
#include "hid_dpi/dpi_state.h"

namespace qvn {

void DpiState::publish_dpi(uint16_t value) {
  std::lock_guard guard(lock_);
  connected_ = true;
  dpi_ = value;
}

void DpiState::clear_dpi() {
  std::lock_guard guard(lock_);
  dpi_.reset();
}

void DpiState::set_connected(bool flag) {
  std::lock_guard guard(lock_);
  // Must precede the assignment; repeating the current flag keeps the DPI.
  if (flag != connected_) dpi_.reset();
  connected_ = flag;
}

DpiReading DpiState::read() const {
  std::lock_guard guard(lock_);
  return DpiReading{dpi_, connected_};
}

}  // namespace qvn
