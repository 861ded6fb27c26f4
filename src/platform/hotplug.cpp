/*
 * Passes hotplug events from a source's thread to the monitor's through a deque, with one mutex
 * guarding it and the flags. The sending side changes state under the lock, then notifies; the
 * receiver polls or sleeps on the condition variable. A wait that ends without an event may mean a
 * raised flag, so the receiver has to take both flags before waiting again.
 */
#include "platform/hotplug.h"

#include <utility>

namespace qvn {

bool HotplugChannel::push(HotplugEvent event) {
  {
    std::lock_guard guard(lock_);
    if (released_) return false;
    // After close the event is dropped, yet the answer stays true: false means released only.
    if (closed_) return true;
    events_.push_back(std::move(event));
  }
  ready_.notify_one();
  return true;
}

void HotplugChannel::close() {
  {
    std::lock_guard guard(lock_);
    closed_ = true;
  }
  ready_.notify_all();
}

bool HotplugChannel::released() const {
  std::lock_guard guard(lock_);
  return released_;
}

std::optional<HotplugEvent> HotplugChannel::try_take() {
  std::lock_guard guard(lock_);
  if (events_.empty()) return std::nullopt;
  HotplugEvent event = std::move(events_.front());
  events_.pop_front();
  return event;
}

void HotplugChannel::raise(bool &flag) {
  {
    std::lock_guard guard(lock_);
    if (released_) return;
    flag = true;
  }
  ready_.notify_one();
}

bool HotplugChannel::take(bool &flag) {
  std::lock_guard guard(lock_);
  return std::exchange(flag, false);
}

void HotplugChannel::mark_missed() { raise(missed_); }
bool HotplugChannel::take_missed() { return take(missed_); }
void HotplugChannel::mark_access_granted() { raise(access_granted_); }
bool HotplugChannel::take_access_granted() { return take(access_granted_); }

TakeResult HotplugChannel::take_wait(std::chrono::milliseconds timeout) {
  std::unique_lock guard(lock_);
  // The wait leaves the flags set, so an untaken one ends the next wait at once.
  ready_.wait_for(guard, timeout,
                  [&] { return !events_.empty() || closed_ || missed_ || access_granted_; });
  // Events queued before close still come out first.
  if (!events_.empty()) {
    HotplugEvent event = std::move(events_.front());
    events_.pop_front();
    return TakeResult{TakeStatus::Event, std::move(event)};
  }
  return TakeResult{closed_ ? TakeStatus::Closed : TakeStatus::Timeout, std::nullopt};
}

void HotplugChannel::release() {
  std::lock_guard guard(lock_);
  released_ = true;
  events_.clear();
}

}  // namespace qvn
