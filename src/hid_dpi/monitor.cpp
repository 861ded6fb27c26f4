#include "hid_dpi/monitor.h"

#include <algorithm>
#include <string_view>
#include <vector>

#include "common/hex.h"
#include "common/log.h"
#include "common/utf8.h"
#include "hid_dpi/dpi_log.h"

namespace qvn {
namespace {

std::string port_tag(DpiProtocol protocol) { return dpi_tag(protocol_label(protocol)); }

// "Nordic=0xff00/0x0002, TarnA/TarnC=0xff01/0x0010": every port class once, in table order.
std::string port_classes_text() {
  std::string text;
  std::vector<std::string_view> listed;
  for (const DpiProtocolEntry &entry : dpi_protocols()) {
    if (std::find(listed.begin(), listed.end(), entry.port.label) != listed.end()) continue;
    listed.push_back(entry.port.label);
    if (!text.empty()) text.append(", ");
    text.append(entry.port.label);
    text.append("=0x" + hex4(entry.port.usage_page) + "/0x" + hex4(entry.port.usage));
  }
  return text;
}

// Everything the monitor thread owns between passes.
class Monitor {
 public:
  Monitor(const std::shared_ptr<DpiState> &state, HidApi &hid, HotplugQueue &queue,
          const MonitorSleep &sleep, MonitorClock now)
      : state_(*state), hid_(hid), queue_(queue), sleep_(sleep), now_(std::move(now)) {}

  void run();

 private:
  void take_waiting_events();
  void note_event(const HotplugEvent &event);
  void reconcile();
  bool open_target(const HidDeviceInfo &target);
  void schedule_retry(bool open_failed);
  bool retry_due() const { return retry_at_ && now_() >= *retry_at_; }
  std::chrono::milliseconds event_wait() const;
  void sweep();
  void shut_down();

  DpiState &state_;
  HidApi &hid_;
  HotplugQueue &queue_;
  const MonitorSleep &sleep_;
  MonitorClock now_;
  std::vector<ActivePort> ports_;  // in order of opening
  bool rescan_ = true;
  // The retry of targets that failed to open: when, how long the one after it waits, and how
  // many are left. `retrying_` says the rescan in progress is one of them, not an event's.
  std::optional<std::chrono::steady_clock::time_point> retry_at_;
  std::chrono::milliseconds retry_wait_ = kOpenRetryFirst;
  int retries_left_ = 0;
  bool retrying_ = false;
  // Paths whose device was removed since the last reconcile. A path listed again by then
  // belongs to a new device (re-plugged at the same node), so its open port is stale.
  std::vector<std::string> removed_paths_;
};

void Monitor::run() {
  if (auto init = hid_.init(); !init) {
    log_line("failed to initialize HID API for DPI monitoring: " + init.error());
    return;
  }
  log_line(dpi_tag() + "monitor started; " + port_classes_text());

  // One pass: stop check, waiting events, rescan if asked, then either wait for an event (no
  // port open) or read every open port once.
  while (!state_.stop.load()) {
    take_waiting_events();
    retrying_ = !rescan_ && retry_due();
    if (rescan_ || retrying_) reconcile();
    if (ports_.empty()) {
      TakeResult taken = queue_.take_wait(event_wait());
      switch (taken.status) {
        case TakeStatus::Event: note_event(*taken.event); break;
        case TakeStatus::Timeout: rescan_ = false; break;
        case TakeStatus::Closed:
          rescan_ = false;
          sleep_(kEventWait);
          break;
      }
    } else {
      sweep();
      rescan_ = false;
    }
  }
  shut_down();
}

void Monitor::take_waiting_events() {
  if (queue_.take_missed()) {
    log_line(dpi_tag() + "hotplug events were lost; looking for ports again");
    rescan_ = true;
  }
  if (queue_.take_access_granted()) {
    log_line(dpi_tag() + "input monitoring granted; looking for ports again");
    rescan_ = true;
  }
  while (auto event = queue_.try_take()) note_event(*event);
}

void Monitor::note_event(const HotplugEvent &event) {
  log_line(hotplug_log_line(event));
  rescan_ = true;
  if (event.kind == HotplugKind::Removed &&
      std::find(removed_paths_.begin(), removed_paths_.end(), event.path) == removed_paths_.end()) {
    removed_paths_.push_back(event.path);
  }
}

void Monitor::reconcile() {
  auto listed = hid_.enumerate();
  if (!listed) {
    log_line(dpi_tag() + "device enumeration failed: " + listed.error());
    if (retrying_) schedule_retry(true);  // a retry spent: the next one waits longer
    return;
  }
  std::vector<HidDeviceInfo> targets;
  for (auto &entry : listed.value()) {
    if (is_target_port(entry.usage_page, entry.usage)) targets.push_back(std::move(entry));
  }

  bool changed = false;
  for (auto it = ports_.begin(); it != ports_.end();) {
    const bool replaced =
        std::find(removed_paths_.begin(), removed_paths_.end(), it->path) != removed_paths_.end();
    const bool present =
        !replaced && std::any_of(targets.begin(), targets.end(),
                                 [&](const HidDeviceInfo &t) { return t.path == it->path; });
    if (present) {
      ++it;
      continue;
    }
    ActivePort gone = std::move(*it);
    it = ports_.erase(it);
    log_line(port_tag(gone.protocol) +
             "target port disappeared; closing path=" + utf8_lossy(gone.path));
    gone.device.reset();
    changed = true;
  }
  removed_paths_.clear();

  const size_t before = ports_.size();
  bool open_failed = false;
  for (const auto &target : targets) {
    const bool listed_already = std::any_of(
        ports_.begin(), ports_.end(), [&](const ActivePort &p) { return p.path == target.path; });
    if (!listed_already && !open_target(target)) open_failed = true;
  }
  if (ports_.size() != before) changed = true;

  if (changed) state_.clear_dpi();
  state_.set_connected(!ports_.empty());
  schedule_retry(open_failed);
}

// False when the device could not be opened (a rejected protocol is no failure: trying again
// finds the same descriptor).
bool Monitor::open_target(const HidDeviceInfo &target) {
  bool opened = false;
  std::optional<ActivePort> port = open_target_port(hid_, target, &opened);
  if (!port) return opened;
  request_dpi_table(*port->device, port->protocol);  // only ports whose protocol has a request
  ports_.push_back(std::move(*port));
  return true;
}

void Monitor::schedule_retry(bool open_failed) {
  if (!retrying_) {  // an event's rescan starts the series afresh
    retry_wait_ = kOpenRetryFirst;
    retries_left_ = kOpenRetries;
  }
  if (!open_failed || retries_left_ == 0) {
    retry_at_.reset();
    return;
  }
  --retries_left_;
  retry_at_ = now_() + retry_wait_;
  retry_wait_ *= 2;
}

// The event wait, cut short when a retry falls due sooner.
std::chrono::milliseconds Monitor::event_wait() const {
  if (!retry_at_) return kEventWait;
  const auto left = std::chrono::ceil<std::chrono::milliseconds>(*retry_at_ - now_());
  return std::clamp(left, std::chrono::milliseconds{1}, kEventWait);
}

void Monitor::sweep() {
  bool closed_any = false;
  std::vector<uint8_t> buffer(kInputBufferSize);
  for (size_t i = 0; i < ports_.size();) {
    ActivePort &port = ports_[i];
    std::fill(buffer.begin(), buffer.end(), 0);
    auto read = port.device->read_timeout(buffer, kReadTimeoutMs);
    if (!read) {
      ActivePort gone = std::move(port);
      ports_.erase(ports_.begin() + static_cast<std::ptrdiff_t>(i));
      log_line(port_tag(gone.protocol) + "read failed; closing path=" + utf8_lossy(gone.path) +
               ": " + read.error());
      gone.device.reset();
      closed_any = true;
      continue;  // the next port has moved into this place
    }
    const size_t n = std::min(read.value(), buffer.size());
    if (n > 0) {
      auto dpi = decode_input_report(port.protocol, port.dpi_table,
                                     std::span<const uint8_t>(buffer.data(), n));
      if (dpi) state_.publish_dpi(*dpi);
    }
    ++i;
  }
  if (closed_any) {
    state_.clear_dpi();
    state_.set_connected(!ports_.empty());
  }
}

void Monitor::shut_down() {
  state_.set_connected(false);
  log_line(dpi_tag() + "monitor stopped");
  for (auto &port : ports_) port.device.reset();
  ports_.clear();
  queue_.release();
}

}  // namespace

std::optional<ActivePort> open_target_port(HidApi &hid, const HidDeviceInfo &target,
                                           bool *device_opened) {
  const std::string family =
      dpi_tag(port_class_label(target.usage_page, target.usage).value_or(""));
  const std::string ids = "vid=0x" + hex4(target.vendor_id) + " pid=0x" + hex4(target.product_id);
  log_line(family + "opening target " + ids + " usage_page=0x" + hex4(target.usage_page) +
           " usage=0x" + hex4(target.usage) + " path=" + utf8_lossy(target.path));

  auto opened = hid.open_path(target.path);
  if (!opened) {
    log_line(family + "failed to open target " + ids + ": " + opened.error());
    return std::nullopt;
  }
  if (device_opened != nullptr) *device_opened = true;
  std::unique_ptr<HidDevice> device = std::move(opened.value());
  const auto protocol = detect_protocol(*device, target.usage_page, target.usage, target.path);
  if (!protocol) return std::nullopt;  // closed as `device` goes; detection has said why

  log_line(port_tag(*protocol) + "target opened successfully; listening for IN reports on path=" +
           utf8_lossy(target.path));
  return ActivePort{target.path, std::move(device), kDefaultDpiTable, *protocol};
}

void monitor_loop(const std::shared_ptr<DpiState> &state, HidApi &hid, HotplugQueue &queue,
                  const MonitorSleep &sleep, const MonitorClock &now) {
  MonitorClock clock = now ? now : MonitorClock([] { return std::chrono::steady_clock::now(); });
  Monitor(state, hid, queue, sleep, std::move(clock)).run();
}

}  // namespace qvn
