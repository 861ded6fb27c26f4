// Hands report timestamps from the thread that reads the mice to the thread that keeps the
// statistics. The reading thread only appends under the lock; the statistics thread swaps the
// whole list out, so neither holds the lock for longer than a copy of one read's timestamps.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <span>
#include <string>
#include <vector>

namespace qvn::report_timing {

// Timestamps (ns) of consecutive reports of one device, or the news that it left.
struct TimestampBatch {
  std::string device;
  std::vector<int64_t> t_ns;
  bool gone = false;
};

// How many timestamps may wait between two takes: 32 s of an 8000 Hz mouse, 2 MiB. A reader
// that outpaces the statistics (a file that never ends, such as /dev/zero, or a consumer
// stalled) would otherwise grow the queue without bound.
inline constexpr size_t kMaxPendingStamps = size_t{1} << 18;

class TimestampQueue {
 public:
  explicit TimestampQueue(size_t limit = kMaxPendingStamps) : limit_(limit) {}

  // Beyond the limit the newest timestamps are dropped and counted: what waits stays an
  // unbroken run of each device's reports, and the gap shows as one long interval.
  void push(const std::string &device, std::span<const int64_t> t_ns) {
    if (t_ns.empty()) return;
    std::lock_guard guard(mutex_);
    const size_t kept = std::min(t_ns.size(), limit_ - pending_stamps_);
    dropped_ += t_ns.size() - kept;
    if (kept == 0) return;
    if (pending_.empty() || pending_.back().gone || pending_.back().device != device) {
      pending_.push_back(TimestampBatch{device, {}, false});
    }
    pending_.back().t_ns.insert(pending_.back().t_ns.end(), t_ns.begin(),
                                t_ns.begin() + static_cast<std::ptrdiff_t>(kept));
    pending_stamps_ += kept;
  }
  // Timestamps dropped at the limit since the queue was made.
  uint64_t dropped() {
    std::lock_guard guard(mutex_);
    return dropped_;
  }
  void push_gone(const std::string &device) {
    std::lock_guard guard(mutex_);
    pending_.push_back(TimestampBatch{device, {}, true});
  }
  // The reader has nothing more to give (every device of a fixed list has ended).
  void finish() {
    std::lock_guard guard(mutex_);
    finished_ = true;
  }
  // Everything pushed so far, in order.
  std::vector<TimestampBatch> take() {
    std::vector<TimestampBatch> out;
    std::lock_guard guard(mutex_);
    out.swap(pending_);
    pending_stamps_ = 0;
    return out;
  }
  bool finished() {
    std::lock_guard guard(mutex_);
    return finished_ && pending_.empty();
  }

 private:
  const size_t limit_;
  std::mutex mutex_;
  std::vector<TimestampBatch> pending_;  // guarded by mutex_
  size_t pending_stamps_ = 0;            // guarded by mutex_: timestamps in pending_
  uint64_t dropped_ = 0;                 // guarded by mutex_
  bool finished_ = false;                // guarded by mutex_
};

}  // namespace qvn::report_timing
