// The HID manager's matching dictionary for mice, shared by everything on macOS that listens to
// the mice's reports (report counting, report timing).
#pragma once

#include "bridge/macos/platform.h"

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

}  // namespace qvn::bridge::macos
