#include "hid_dpi/hotplug.h"

#include "common/utf8.h"
#include "hid_dpi/dpi_log.h"
#include "hid_dpi/protocol.h"

#include <utility>

namespace qvn {
namespace {

void append_optional(std::string &out, const std::optional<uint16_t> &value) {
  if (value) {
    out.append("Some(");
    out.append(std::to_string(*value));
    out.append(")");
  } else {
    out.append("None");
  }
}

}  // namespace

std::string hotplug_log_line(const HotplugEvent &event) {
  std::string line = dpi_tag() + "hotplug ";
  line.append(event.kind == HotplugKind::Arrived ? "arrived" : "removed");
  line.append(": vid=");
  append_optional(line, event.vendor_id);
  line.append(" pid=");
  append_optional(line, event.product_id);
  line.append(" usage_page=");
  append_optional(line, event.usage_page);
  line.append(" usage=");
  append_optional(line, event.usage);
  line.append(" path=");
  line.append(utf8_lossy(event.path));
  return line;
}

bool HotplugChannel::push(HotplugEvent event) {
  {
    std::lock_guard guard(lock_);
    if (released_) return false;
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
  ready_.wait_for(guard, timeout,
                  [&] { return !events_.empty() || closed_ || missed_ || access_granted_; });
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
