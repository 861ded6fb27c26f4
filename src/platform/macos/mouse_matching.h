// What everything on macOS that listens to the mice's reports shares (report counting, report
// timing, the diagnostics' device records): the HID manager's matching dictionary for mice, the
// manager's run on a thread's own run loop, a mouse's name for the user, and the conversion of
// the HID manager's timestamps into nanoseconds.
#pragma once

#include <IOKit/hid/IOHIDKeys.h>
#include <mach/mach_time.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "common/log.h"
#include "platform/macos/platform.h"

namespace qvn::bridge::macos {

// Every device that presents a Generic Desktop / Mouse collection at top level. Null when
// CoreFoundation cannot allocate; the caller releases the dictionary.
inline CFDictionaryRef create_mouse_matching() {
  static constexpr int32_t kUsagePageGenericDesktop = 1;
  static constexpr int32_t kUsageMouse = 2;
  CFNumberRef page =
      CFNumberCreate(kCFAllocatorDefault, kCFNumberSInt32Type, &kUsagePageGenericDesktop);
  CFNumberRef usage = CFNumberCreate(kCFAllocatorDefault, kCFNumberSInt32Type, &kUsageMouse);
  CFDictionaryRef matching = nullptr;
  if (page != nullptr && usage != nullptr) {
    // The keys' spelled-out values (kIOHIDDeviceUsagePageKey, kIOHIDDeviceUsageKey).
    const void *keys[] = {CFSTR("DeviceUsagePage"), CFSTR("DeviceUsage")};
    const void *values[] = {page, usage};
    matching = CFDictionaryCreate(kCFAllocatorDefault, keys, values, 2,
                                  &kCFTypeDictionaryKeyCallBacks, &kCFTypeDictionaryValueCallBacks);
  }
  // The dictionary retains its values, so our own references to the numbers go now.
  if (page != nullptr) CFRelease(page);
  if (usage != nullptr) CFRelease(usage);
  return matching;
}

// Runs a HID manager that matches every mouse on the calling thread's run loop until that loop
// is stopped, then closes and releases it. `attach(manager)` registers the callbacks before the
// manager opens; `opened(manager)` runs once it is open, before the loop runs. False when no
// manager or matching dictionary could be made (neither function is then called).
template <class Attach, class Opened>
bool run_mouse_manager(Attach &&attach, Opened &&opened) {
  IOHIDManagerRef manager = IOHIDManagerCreate(kCFAllocatorDefault, kIOHIDOptionsTypeNone);
  if (manager == nullptr) return false;
  CFDictionaryRef matching = create_mouse_matching();
  if (matching == nullptr) {
    CFRelease(manager);
    return false;
  }
  IOHIDManagerSetDeviceMatching(manager, matching);
  CFRelease(matching);
  attach(manager);
  // The result is an error as soon as one matched device cannot be opened (another program
  // holds it exclusively), yet every other mouse is open and reports: use those regardless.
  (void)IOHIDManagerOpen(manager, kIOHIDOptionsTypeNone);
  opened(manager);
  CFRunLoopRef loop = CFRunLoopGetCurrent();
  IOHIDManagerScheduleWithRunLoop(manager, loop, kCFRunLoopDefaultMode);
  CFRunLoopRun();  // normally for the rest of the process
  IOHIDManagerUnscheduleFromRunLoop(manager, loop, kCFRunLoopDefaultMode);
  IOHIDManagerClose(manager, kIOHIDOptionsTypeNone);
  CFRelease(manager);
  return true;
}

// Reading the mice's reports through the HID manager needs the listen-event access (Input
// Monitoring). macOS grants it to the app the user started: for quorvane-cli that is the terminal
// app it runs in, not the command.
inline constexpr const char *kNoInputMonitoring =
    "macOS lets this command read no mouse: switch on Input Monitoring for the app it runs in "
    "(Terminal, iTerm or the like) in System Settings, Privacy & Security, Input Monitoring (on "
    "macOS 12: System Preferences, Security & Privacy, Privacy), then quit and reopen that app "
    "and run the command again";

// Whether the access is granted; asks the user (once, as macOS decides) when it is not known yet.
inline bool listen_access() {
  return IOHIDCheckAccess(kIOHIDRequestTypeListenEvent) == kIOHIDAccessTypeGranted ||
         IOHIDRequestAccess(kIOHIDRequestTypeListenEvent);
}

// A device's location ID (kIOHIDLocationIDKey), which tells two mice of one model apart; 0 when
// it has none.
inline long long mouse_location(IOHIDDeviceRef device) {
  long long location = 0;
  CFTypeRef number = IOHIDDeviceGetProperty(device, CFSTR(kIOHIDLocationIDKey));
  if (number != nullptr && CFGetTypeID(number) == CFNumberGetTypeID()) {
    CFNumberGetValue(static_cast<CFNumberRef>(number), kCFNumberLongLongType, &location);
  }
  return location;
}

// A device's product name (kIOHIDProductKey), or "mouse" when it has none. IOHIDDeviceGetProperty
// follows the Get rule: the reference is not ours to release.
inline std::string mouse_product(IOHIDDeviceRef device) {
  CFTypeRef product = IOHIDDeviceGetProperty(device, CFSTR(kIOHIDProductKey));
  char text[256];
  if (product != nullptr && CFGetTypeID(product) == CFStringGetTypeID() &&
      CFStringGetCString(static_cast<CFStringRef>(product), text, sizeof text,
                         kCFStringEncodingUTF8)) {
    return text;
  }
  return "mouse";
}

// The name a mouse goes by in every output: its product name and location ID, as
// "Product @0x14200000".
inline std::string mouse_name(IOHIDDeviceRef device) {
  char location[32];
  std::snprintf(location, sizeof location, " @0x%08llx", mouse_location(device));
  return mouse_product(device) + location;
}

// A device's report descriptor (kIOHIDReportDescriptorKey), empty when it has none.
inline std::vector<uint8_t> report_descriptor(IOHIDDeviceRef device) {
  CFTypeRef data = IOHIDDeviceGetProperty(device, CFSTR(kIOHIDReportDescriptorKey));
  if (data == nullptr || CFGetTypeID(data) != CFDataGetTypeID()) return {};
  const auto *bytes = CFDataGetBytePtr(static_cast<CFDataRef>(data));
  const CFIndex length = CFDataGetLength(static_cast<CFDataRef>(data));
  if (bytes == nullptr || length <= 0) return {};
  return {bytes, bytes + length};
}

// The longest input report the system says the device sends (kIOHIDMaxInputReportSizeKey), 0
// when it does not say.
inline size_t max_input_report_size(IOHIDDeviceRef device) {
  long long size = 0;
  CFTypeRef number = IOHIDDeviceGetProperty(device, CFSTR(kIOHIDMaxInputReportSizeKey));
  if (number != nullptr && CFGetTypeID(number) == CFNumberGetTypeID()) {
    CFNumberGetValue(static_cast<CFNumberRef>(number), kCFNumberLongLongType, &size);
  }
  return size > 0 ? static_cast<size_t>(size) : 0;
}

// How many reports the connection's report buffer should hold: 8000 reports a second for a
// reading thread held up for 100 ms, and some to spare.
inline constexpr long long kReportBufferReports = 1024;
// The most the system gives one connection's report buffer, in bytes (IOHIDKeys.h).
inline constexpr long long kReportBufferBytes = 131072;

// Asks for a report buffer of kReportBufferReports reports of `report_bytes` each on this
// connection to the device (or as many as fit the system's limit), so that reports wait there
// while the reading thread is held up instead of being dropped: the system tells of no report it
// drops. A device that refuses is named on standard error.
inline void deepen_report_buffer(IOHIDDeviceRef device, size_t report_bytes) {
  const long long entry = std::max<long long>(static_cast<long long>(report_bytes), 1);
  const long long count = std::min(kReportBufferReports, kReportBufferBytes / entry);
  CFNumberRef entry_number = CFNumberCreate(kCFAllocatorDefault, kCFNumberLongLongType, &entry);
  CFNumberRef count_number = CFNumberCreate(kCFAllocatorDefault, kCFNumberLongLongType, &count);
  bool ok = entry_number != nullptr && count_number != nullptr;
  // The entry size first: the count is read against it.
  ok = ok && IOHIDDeviceSetProperty(device, CFSTR(kIOHIDReportBufferEntrySizeKey), entry_number);
  ok = ok && IOHIDDeviceSetProperty(device, CFSTR(kIOHIDMaxReportBufferCountKey), count_number);
  if (entry_number != nullptr) CFRelease(entry_number);
  if (count_number != nullptr) CFRelease(count_number);
  if (!ok) {
    log_line("quorvane: " + mouse_name(device) +
             " keeps the system's small report buffer: should the reading thread be held up, "
             "reports may be lost unseen");
  }
}

// The HID manager's timestamps are mach absolute time (IOHIDValueGetTimeStamp and the report
// callback's timeStamp are "OS AbsoluteTime", per IOHIDValue.h), in ticks of numer/denom
// nanoseconds as mach_timebase_info gives them: 1/1 on Intel Macs, 125/3 on Apple silicon, so
// never taken as nanoseconds. The product is formed in 128 bits: ticks * 125 overflows 64 bits
// after about 40 days of uptime.
inline uint64_t mach_time_ns(uint64_t ticks, const mach_timebase_info_data_t &timebase) {
  if (timebase.denom == 0) return ticks;
  return static_cast<uint64_t>(static_cast<unsigned __int128>(ticks) * timebase.numer /
                               timebase.denom);
}

// A HID timestamp on the clock that std::chrono::steady_clock reads, in nanoseconds. Mach
// absolute time stops while the Mac sleeps; steady_clock (libc++ reads CLOCK_MONOTONIC_RAW, which
// is mach continuous time) goes on. The time slept so far, continuous minus absolute time, is
// added in ticks before scaling, so that reports after a sleep are not hours in the past. It only
// grows, and only while nothing runs, so reading it per report is exact.
inline uint64_t hid_time_ns(uint64_t ticks, const mach_timebase_info_data_t &timebase) {
  const uint64_t slept = mach_continuous_time() - mach_absolute_time();
  return mach_time_ns(ticks + slept, timebase);
}

}  // namespace qvn::bridge::macos
