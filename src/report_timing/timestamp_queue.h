// Hands report timestamps from the thread that reads the mice to the thread that keeps the
// statistics. The reading thread only appends under the lock; the statistics thread swaps the
// whole list out, so neither holds the lock for longer than a copy of one read's timestamps.
#pragma once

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

class TimestampQueue {
 public:
  void push(const std::string &device, std::span<const int64_t> t_ns) {
    if (t_ns.empty()) return;
    std::lock_guard guard(mutex_);
    if (pending_.empty() || pending_.back().gone || pending_.back().device != device) {
      pending_.push_back(TimestampBatch{device, {}, false});
    }
    pending_.back().t_ns.insert(pending_.back().t_ns.end(), t_ns.begin(), t_ns.end());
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
    return out;
  }
  bool finished() {
    std::lock_guard guard(mutex_);
    return finished_ && pending_.empty();
  }

 private:
  std::mutex mutex_;
  std::vector<TimestampBatch> pending_;  // guarded by mutex_
  bool finished_ = false;                // guarded by mutex_
};

}  // namespace qvn::report_timing
