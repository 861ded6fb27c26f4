// The shared DPI record: the last decoded DPI and whether a vendor port is open, under one
// lock, and the monitor's stop flag beside it.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <optional>

namespace qvn {

struct DpiReading {
  std::optional<uint16_t> dpi;
  bool connected = false;
};

class DpiState {
 public:
  // `connected` becomes true and `dpi` the value.
  void publish_dpi(uint16_t value);
  // `dpi` becomes none.
  void clear_dpi();
  // If the flag differs from `connected`, `dpi` becomes none; then `connected` becomes it.
  void set_connected(bool flag);
  // Both fields read at once under the lock.
  DpiReading read() const;

  std::atomic<bool> stop{false};  // set by the window's close handler; read once per pass

 private:
  mutable std::mutex lock_;      // guards dpi_ and connected_
  std::optional<uint16_t> dpi_;  // guarded by lock_
  bool connected_ = false;       // guarded by lock_
};

}  // namespace qvn
