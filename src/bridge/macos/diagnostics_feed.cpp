// Device-level records on macOS: the HID manager's input values of every mouse, read on a
// thread of its own with its own run loop. Buttons and wheels come as each element's value
// changes; the relative X and Y of one report become one Motion record of the device's own
// counts, never the pointer position that the system has accelerated.
//
// What this relies on, from Apple's headers (IOKit/hid/*.h, IOKit/hidsystem/IOHIDLib.h):
// - IOHIDManagerRegisterInputValueCallback: the callback runs for every input value (an element
//   of type kIOHIDElementTypeInput, "usually issued by interrupt driven reports") of every
//   enumerated device, on the run loop the manager is scheduled with.
// - IOHIDManagerCopyDevices answers the devices enumerated now (a set of IOHIDDeviceRef, ours
//   to release); the matching callback runs for each device as it is enumerated, those present
//   at the start included, and the removal callback for each removed one.
// - IOHIDValueGetTimeStamp is OS AbsoluteTime (mach absolute time), not CFAbsoluteTime: ticks
//   of mach_timebase_info's numer/denom nanoseconds that stop while the Mac sleeps (hid_time_ns
//   converts them to steady_clock's time, which goes on).
// - IOHIDValueGetIntegerValue is the element's logical value from the report;
//   IOHIDElementIsRelative tells a change since the last report from a position on a fixed
//   origin.
// - IOHIDValueGetElement, IOHIDElementGetDevice and IOHIDDeviceGetProperty answer references
//   that the caller does not release. The value callback's sender is documented only as the
//   "interface instance sending" it, so the device is taken from the value's element.
// - Receiving reports through the HID manager needs the listen-event access (Input
//   Monitoring): IOHIDCheckAccess says whether it is granted, IOHIDRequestAccess asks the user.
// The usages are the HID Usage Tables': Button page 0x09 (button n is usage n: 1 primary, 2
// secondary, 3 tertiary), Generic Desktop X 0x30 and Y 0x31 (positive right and toward the
// user) and Wheel 0x38 (positive away from the user), Consumer AC Pan 0x238 (positive to the
// right). The kernel's evdev node reports all four with the same signs, so the records of both
// platforms agree: motion as the device counts it, wheel steps up and right positive.
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "bridge/macos/mouse_matching.h"
#include "bridge/record_book.h"
#include "bridge/translate.h"
#include "common/thread_name.h"
#include "diagnostics/device_feed.h"

namespace qvn::diagnostics {

const char *const kNoDeviceRecordsHint =
    "no mouse is open through the HID manager: connect one, and switch on Input Monitoring for "
    "the app this command runs in (System Settings, Privacy & Security); the pointer events that every program "
    "sees are coalesced and accelerated by the system, so they can tell nothing here, not even "
    "that all is well";

namespace {

using bridge::macos::hid_time_ns;
using bridge::macos::mouse_location;
using bridge::macos::mouse_name;
using bridge::macos::mouse_product;

constexpr uint32_t kPageGenericDesktop = 0x01;
constexpr uint32_t kUsageX = 0x30;
constexpr uint32_t kUsageY = 0x31;
constexpr uint32_t kUsageWheel = 0x38;
constexpr uint32_t kPageButton = 0x09;
constexpr uint32_t kPageConsumer = 0x0C;
constexpr uint32_t kUsagePan = 0x238;
constexpr uint32_t kRecordButtons = 5;  // the record numbers buttons 1 to 5, as the usages

// How long the caller waits for the reading thread to have opened the manager and listed the
// mice present: a generous bound, since a manager normally opens in well under a second.
constexpr auto kStartDeadline = std::chrono::seconds(10);

// Which mice `--device` names: a location ID written in hex with its 0x (as the names show it,
// "Product @0x14200000"), else a product name or a whole name as printed.
class Selector {
 public:
  explicit Selector(std::optional<std::string> text) : text_(std::move(text)) {
    if (!text_ || text_->size() < 3 || (*text_)[0] != '0' || ((*text_)[1] | 0x20) != 'x') return;
    errno = 0;
    char *end = nullptr;
    const unsigned long long value = std::strtoull(text_->c_str() + 2, &end, 16);
    if (errno == 0 && end != nullptr && *end == '\0') location_ = static_cast<long long>(value);
  }
  bool fixed() const { return text_.has_value(); }
  bool selects(IOHIDDeviceRef device, const std::string &name) const {
    if (!text_) return true;
    if (location_) return mouse_location(device) == *location_;
    return *text_ == name || *text_ == mouse_product(device);
  }

 private:
  std::optional<std::string> text_;
  std::optional<long long> location_;
};

enum class What { Button, X, Y, Wheel, Pan };

// What an element's values are to the records; none for keys, vendor data, battery levels.
std::optional<What> what_of(IOHIDElementRef element, uint32_t usage) {
  const uint32_t page = IOHIDElementGetUsagePage(element);
  if (page == kPageButton && usage >= 1 && usage <= kRecordButtons) return What::Button;
  if (page == kPageGenericDesktop && (usage == kUsageX || usage == kUsageY)) {
    // An absolute pointer (a tablet, a remote desktop's) has no counts to measure.
    if (!IOHIDElementIsRelative(element)) return std::nullopt;
    return usage == kUsageX ? What::X : What::Y;
  }
  if (page == kPageGenericDesktop && usage == kUsageWheel) return What::Wheel;
  if (page == kPageConsumer && usage == kUsagePan) return What::Pan;
  return std::nullopt;
}

class ValueRecords final : public DeviceRecords {
 public:
  ValueRecords(std::optional<std::string> device, mach_timebase_info_data_t timebase)
      : selector_(std::move(device)), timebase_(timebase) {}

  // ---- the reading thread's side ----

  // A device enumerated (listed at the start, or matched since); each is numbered once while
  // it stays.
  void device_seen(IOHIDDeviceRef device) {
    std::lock_guard guard(lock_);
    mouse_locked(device);
  }

  // A removed device: what it sent so far is complete, then it is lost. True when it was the
  // last of the mice that `--device` named.
  bool device_gone(IOHIDDeviceRef device) {
    std::lock_guard guard(lock_);
    passed_over_.erase(device);  // its handle may come back as another device
    auto it = mice_.find(device);
    if (it == mice_.end()) return false;
    flush_locked();
    book_.device_lost(it->second.id);
    mice_.erase(it);
    return selector_.fixed() && mice_.empty();
  }

  void value(IOHIDValueRef value) {
    IOHIDElementRef element = IOHIDValueGetElement(value);
    if (element == nullptr) return;
    const uint32_t usage = IOHIDElementGetUsage(element);
    const std::optional<What> what = what_of(element, usage);
    if (!what) return;
    const int64_t v = IOHIDValueGetIntegerValue(value);
    const uint64_t ns = hid_time_ns(IOHIDValueGetTimeStamp(value), timebase_);

    std::lock_guard guard(lock_);
    Mouse *mouse = mouse_locked(IOHIDElementGetDevice(element));
    if (mouse == nullptr) return;
    // The values of one report share its timestamp and arrive one after another: a value of
    // another report or device completes the one gathered so far.
    if (report_.open && (report_.device != mouse->id || report_.time_ns != ns)) flush_locked();
    report_.open = true;
    report_.device = mouse->id;
    report_.time_ns = ns;
    const auto keep = [this](const NativeMouseEvent &record) { report_.events.push_back(record); };
    switch (*what) {
      case What::Button: {
        // Values come as they change, yet a button's state is kept so that a repeated value
        // never counts as a second press.
        const uint32_t bit = 1u << (usage - 1);
        const bool down = v != 0;
        if (down == ((mouse->held & bit) != 0)) return;
        mouse->held ^= bit;
        report_.events.push_back(bridge::button_record(usage, down, ns));
        return;
      }
      case What::X: report_.dx += v; return;
      case What::Y: report_.dy += v; return;
      // Each value is the wheel's detents since the last report: whole steps as long as the
      // wheel's Resolution Multiplier stays at its default of 1.
      case What::Wheel: bridge::scroll_records(v, 0, ns, keep); return;
      case What::Pan: bridge::scroll_records(0, v, ns, keep); return;
    }
  }

  // The manager is open and the mice present are listed (or it could not be made at all).
  void started(bool ok) {
    {
      std::lock_guard guard(lock_);
      started_ = ok;
    }
    started_cv_.notify_all();
  }
  // false: the thread did not get the manager going in time.
  bool wait_started() {
    std::unique_lock guard(lock_);
    started_cv_.wait_for(guard, kStartDeadline, [this] { return started_.has_value(); });
    return started_.value_or(false);
  }

  void finish() {
    std::lock_guard guard(lock_);
    flush_locked();
    finished_ = true;
  }

  // ---- the caller's side ----

  void take(std::vector<DeviceRecord> &records, std::vector<uint32_t> &lost) override {
    std::lock_guard guard(lock_);
    // The report in hand is complete unless its next value is on its way this instant; should
    // it be, the rest of the report follows as a record of its own with the same timestamp.
    flush_locked();
    book_.take(records, lost);
  }
  std::string name(uint32_t device) const override {
    std::lock_guard guard(lock_);
    return book_.name(device);
  }
  uint32_t opened() const override {
    std::lock_guard guard(lock_);
    return book_.opened();
  }
  bool finished() const override {
    std::lock_guard guard(lock_);
    return finished_;
  }

 private:
  struct Mouse {
    uint32_t id = 0;
    uint32_t held = 0;  // bit b - 1: record button b is down
  };
  // The values of one report gathered so far, given out as every feed gives out a report
  // (RecordBook::add_report).
  struct Report {
    bool open = false;
    uint32_t device = 0;
    uint64_t time_ns = 0;
    std::vector<NativeMouseEvent> events;  // buttons and wheel steps, as they came
    int64_t dx = 0;
    int64_t dy = 0;
  };

  // The device's entry, made on first sight for a device that `--device` selects; null for
  // one it does not.
  Mouse *mouse_locked(IOHIDDeviceRef device) {
    if (device == nullptr) return nullptr;
    auto it = mice_.find(device);
    if (it != mice_.end()) return &it->second;
    if (passed_over_.count(device) != 0) return nullptr;
    std::string name = mouse_name(device);
    if (!selector_.selects(device, name)) {
      passed_over_.insert(device);
      return nullptr;
    }
    Mouse &mouse = mice_[device];
    mouse.id = book_.add_device(std::move(name));
    return &mouse;
  }

  void flush_locked() {
    if (!report_.open) return;
    if (report_.dx != 0 || report_.dy != 0) {
      report_.events.push_back(
          bridge::device_motion_record(report_.dx, report_.dy, report_.time_ns));
    }
    book_.add_report(report_.device, report_.events);
    report_.events.clear();
    report_.dx = report_.dy = 0;
    report_.open = false;
  }

  const Selector selector_;
  const mach_timebase_info_data_t timebase_;
  mutable std::mutex lock_;  // guards everything below; the callbacks hold it briefly
  std::condition_variable started_cv_;
  std::optional<bool> started_;
  std::map<const void *, Mouse> mice_;  // the devices present, by handle
  std::set<const void *> passed_over_;  // the devices present that `--device` does not name
  RecordBook book_;
  Report report_;
  bool finished_ = false;
};

void on_matched(void *context, IOReturn result, void *, IOHIDDeviceRef device) {
  if (context != nullptr && result == kIOReturnSuccess) {
    static_cast<ValueRecords *>(context)->device_seen(device);
  }
}

void on_removed(void *context, IOReturn, void *, IOHIDDeviceRef device) {
  if (context != nullptr && static_cast<ValueRecords *>(context)->device_gone(device)) {
    CFRunLoopStop(CFRunLoopGetCurrent());  // the named mouse left: the recording has ended
  }
}

void on_value(void *context, IOReturn result, void *, IOHIDValueRef value) {
  if (context != nullptr && value != nullptr && result == kIOReturnSuccess) {
    static_cast<ValueRecords *>(context)->value(value);
  }
}

void *run_records(void *arg) {
  const std::unique_ptr<std::shared_ptr<ValueRecords>> own(
      static_cast<std::shared_ptr<ValueRecords> *>(arg));
  ValueRecords &records = **own;
  name_this_thread("device-records");
  const bool ran = bridge::macos::run_mouse_manager(
      [&](IOHIDManagerRef manager) {
        IOHIDManagerRegisterDeviceMatchingCallback(manager, on_matched, &records);
        IOHIDManagerRegisterDeviceRemovalCallback(manager, on_removed, &records);
        IOHIDManagerRegisterInputValueCallback(manager, on_value, &records);
      },
      [&](IOHIDManagerRef manager) {
        // The mice there now are known before the caller looks; the matching callback names
        // them again once the loop runs, and each keeps its number.
        if (CFSetRef devices = IOHIDManagerCopyDevices(manager)) {
          std::vector<const void *> handles(static_cast<size_t>(CFSetGetCount(devices)));
          if (!handles.empty()) CFSetGetValues(devices, handles.data());
          for (const void *handle : handles) {
            records.device_seen(static_cast<IOHIDDeviceRef>(const_cast<void *>(handle)));
          }
          CFRelease(devices);
        }
        records.started(true);
      });
  if (!ran) records.started(false);
  records.finish();
  return nullptr;
}

}  // namespace

Result<std::unique_ptr<DeviceRecords>> open_device_records(
    const std::optional<std::string> &device) {
  if (!bridge::macos::listen_access()) return make_error(bridge::macos::kNoInputMonitoring);
  mach_timebase_info_data_t timebase{};
  if (mach_timebase_info(&timebase) != 0 /* KERN_SUCCESS */ || timebase.numer == 0 ||
      timebase.denom == 0) {
    return make_error("the system did not tell the tick of its clock (mach_timebase_info)");
  }
  auto records = std::make_shared<ValueRecords>(device, timebase);
  auto *arg = new std::shared_ptr<ValueRecords>(records);
  pthread_t thread;
  const int error = bridge::macos::os::pthread_create(&thread, nullptr, run_records, arg);
  if (error != 0) {
    delete arg;
    return make_error(std::string("failed to start the device reading thread: ") +
                      std::strerror(error));
  }
  bridge::macos::os::pthread_detach(thread);
  if (!records->wait_started()) {
    return make_error("the HID manager could not be started to read the mice");
  }
  if (device && records->opened() == 0) {
    return make_error("no mouse here is " + *device +
                      ": --device names one by its location ID (0x14200000) or its product "
                      "name, as the commands print them (Product @0x14200000)");
  }
  return std::unique_ptr<DeviceRecords>(std::make_unique<SharedRecords>(std::move(records)));
}

}  // namespace qvn::diagnostics
