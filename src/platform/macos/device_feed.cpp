// Device-level records on macOS: every mouse's input reports, read on a thread of its own with
// its own run loop and decoded with the mouse's own report descriptor. Buttons come as their
// state changes; the relative X and Y of one report become one Motion record of the device's
// own counts, never the pointer position that the system has accelerated.
//
// What this relies on, from Apple's headers (IOKit/hid/*.h, IOKit/hidsystem/IOHIDLib.h):
// - IOHIDDeviceRegisterInputReportWithTimeStampCallback: the callback runs for every input
//   report ("an interrupt driver report issued by the device") with the report copied into the
//   caller's buffer, on the run loop the device is scheduled with (the manager's). Reports wait
//   for the reading thread in the connection's report buffer, whose size is the
//   kIOHIDMaxReportBufferCountKey count times kIOHIDReportBufferEntrySizeKey bytes (at most
//   131072), settable on the one connection with IOHIDDeviceSetProperty. The per-element value
//   queues behind IOHIDManagerRegisterInputValueCallback are far shallower and not ours to size.
//   Neither tells of what it drops: the depth asked for below is the whole defence.
// - IOHIDDeviceGetProperty answers the kIOHIDReportDescriptorKey data and the
//   kIOHIDMaxInputReportSizeKey number (Get rule: not ours to release).
// - IOHIDManagerCopyDevices answers the devices enumerated now (a set of IOHIDDeviceRef, ours
//   to release); the matching callback runs for each device as it is enumerated, those present
//   at the start included, and the removal callback for each removed one.
// - The report callback's timeStamp is OS AbsoluteTime (mach absolute time), not
//   CFAbsoluteTime: ticks of mach_timebase_info's numer/denom nanoseconds that stop while the
//   Mac sleeps (hid_time_ns converts them to steady_clock's time, which goes on).
// - Receiving reports through the HID manager needs the listen-event access (Input
//   Monitoring): IOHIDCheckAccess says whether it is granted, IOHIDRequestAccess asks the user.
// The usages are the HID Usage Tables': Button page 0x09 (button n is usage n: 1 primary, 2
// secondary, 3 tertiary), Generic Desktop X 0x30 and Y 0x31 (positive right and toward the
// user) and Wheel 0x38 (positive away from the user), Consumer AC Pan 0x238 (positive to the
// right). The kernel's evdev node reports all four with the same signs, so the records of both
// platforms agree: motion as the device counts it, wheel steps up and right positive.
#include <algorithm>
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
#include <span>
#include <string>
#include <vector>

#include "common/hid_descriptor.h"
#include "common/thread_name.h"
#include "platform/device_feed.h"
#include "platform/macos/mouse_matching.h"
#include "platform/shared/record_book.h"
#include "platform/shared/translate.h"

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

class ReportRecords;

// What a mouse's report callback is given: whose reports they are, and the buffer the system
// copies each into.
struct MouseReader {
  ReportRecords *records = nullptr;
  IOHIDDeviceRef device = nullptr;
  std::vector<uint8_t> buffer;
};

void on_report(void *context, IOReturn result, void *sender, IOHIDReportType type, uint32_t,
               uint8_t *report, CFIndex length, uint64_t timestamp);

class ReportRecords final : public BookedRecords {
 public:
  ReportRecords(std::optional<std::string> device, mach_timebase_info_data_t timebase)
      : selector_(std::move(device)), timebase_(timebase) {}

  // ---- the reading thread's side ----

  // A device enumerated (listed at the start, or matched since): a mouse that `--device`
  // selects is numbered once while it stays, and its reports are read from now on.
  void device_seen(IOHIDDeviceRef device) {
    if (device == nullptr) return;
    std::lock_guard guard(lock_);
    if (mice_.count(device) != 0 || passed_over_.count(device) != 0) return;
    std::string name = mouse_name(device);
    if (!selector_.selects(device, name)) {
      passed_over_.insert(device);
      return;
    }
    Mouse &mouse = mice_[device];
    mouse.id = book_.add_device(std::move(name));
    mouse.layout = read_mouse_reports(bridge::macos::report_descriptor(device));
    mouse.reader = std::make_unique<MouseReader>();
    mouse.reader->records = this;
    mouse.reader->device = device;
    mouse.reader->buffer.resize(std::max<size_t>(
        {size_t{mouse.layout.max_input_bytes}, bridge::macos::max_input_report_size(device), 1}));
    bridge::macos::deepen_report_buffer(device, mouse.reader->buffer.size());
    IOHIDDeviceRegisterInputReportWithTimeStampCallback(
        device, mouse.reader->buffer.data(), static_cast<CFIndex>(mouse.reader->buffer.size()),
        on_report, mouse.reader.get());
  }

  // A removed device: what it sent so far is complete, then it is lost. True when it was the
  // last of the mice that `--device` named.
  bool device_gone(IOHIDDeviceRef device) {
    std::lock_guard guard(lock_);
    passed_over_.erase(device);  // its handle may come back as another device
    auto it = mice_.find(device);
    if (it == mice_.end()) return false;
    // Nothing more is copied into the buffer that goes with the entry.
    IOHIDDeviceRegisterInputReportWithTimeStampCallback(
        device, it->second.reader->buffer.data(),
        static_cast<CFIndex>(it->second.reader->buffer.size()), nullptr, nullptr);
    book_.device_lost(it->second.id);
    mice_.erase(it);
    return selector_.fixed() && mice_.empty();
  }

  void report(IOHIDDeviceRef device, std::span<const uint8_t> bytes, uint64_t timestamp) {
    const uint64_t ns = hid_time_ns(timestamp, timebase_);
    std::lock_guard guard(lock_);
    auto it = mice_.find(device);
    if (it == mice_.end()) return;
    Mouse &mouse = it->second;
    const MouseInput in = decode_mouse_report(mouse.layout, bytes);
    if (!in.known) return;
    events_.clear();
    const auto keep = [this](const NativeMouseEvent &record) { events_.push_back(record); };
    // A button counts when its state changes: a report repeats the state of every button it
    // carries, and one that carries none (a wheel-only report) leaves them as they are.
    for (uint32_t button = 1; button <= kRecordButtons; ++button) {
      const uint32_t bit = 1u << (button - 1);
      if ((in.buttons_carried & bit) == 0) continue;
      const bool down = (in.buttons_down & bit) != 0;
      if (down == ((mouse.held & bit) != 0)) continue;
      mouse.held ^= bit;
      events_.push_back(bridge::button_record(button, down, ns));
    }
    // The wheel's value is its detents since the last report: whole steps as long as the
    // wheel's Resolution Multiplier stays at its default of 1.
    bridge::scroll_records(in.wheel, in.pan, ns, keep);
    if (in.dx != 0 || in.dy != 0) {
      events_.push_back(bridge::device_motion_record(in.dx, in.dy, ns));
    }
    book_.add_report(mouse.id, events_);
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
    finished_ = true;
  }

  // ---- the caller's side ----

  bool finished() const override {
    std::lock_guard guard(lock_);
    return finished_;
  }

 private:
  struct Mouse {
    uint32_t id = 0;
    uint32_t held = 0;  // bit b - 1: record button b is down
    MouseReports layout;
    std::unique_ptr<MouseReader> reader;  // its address is the callback's context
  };

  const Selector selector_;
  const mach_timebase_info_data_t timebase_;
  // The base's lock_ guards everything below too; the callbacks hold it briefly.
  std::condition_variable started_cv_;
  std::optional<bool> started_;
  std::map<const void *, Mouse> mice_;    // the devices present, by handle
  std::set<const void *> passed_over_;    // the devices present that `--device` does not name
  std::vector<NativeMouseEvent> events_;  // one report's records, kept to reuse its storage
  bool finished_ = false;
};

void on_report(void *context, IOReturn result, void *, IOHIDReportType type, uint32_t,
               uint8_t *report, CFIndex length, uint64_t timestamp) {
  if (context == nullptr || report == nullptr || length < 0 || result != kIOReturnSuccess ||
      type != kIOHIDReportTypeInput) {
    return;
  }
  auto *reader = static_cast<MouseReader *>(context);
  const size_t size = std::min(static_cast<size_t>(length), reader->buffer.size());
  reader->records->report(reader->device, std::span<const uint8_t>(report, size), timestamp);
}

void on_matched(void *context, IOReturn result, void *, IOHIDDeviceRef device) {
  if (context != nullptr && result == kIOReturnSuccess) {
    static_cast<ReportRecords *>(context)->device_seen(device);
  }
}

void on_removed(void *context, IOReturn, void *, IOHIDDeviceRef device) {
  if (context != nullptr && static_cast<ReportRecords *>(context)->device_gone(device)) {
    CFRunLoopStop(CFRunLoopGetCurrent());  // the named mouse left: the recording has ended
  }
}

void *run_records(void *arg) {
  const std::unique_ptr<std::shared_ptr<ReportRecords>> own(
      static_cast<std::shared_ptr<ReportRecords> *>(arg));
  ReportRecords &records = **own;
  name_this_thread("device-records");
  const bool ran = bridge::macos::run_mouse_manager(
      [&](IOHIDManagerRef manager) {
        IOHIDManagerRegisterDeviceMatchingCallback(manager, on_matched, &records);
        IOHIDManagerRegisterDeviceRemovalCallback(manager, on_removed, &records);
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
  auto records = std::make_shared<ReportRecords>(device, timebase);
  auto *arg = new std::shared_ptr<ReportRecords>(records);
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
