// The stand-in platform: exactly the CoreGraphics, CoreFoundation, IOKit and mach operations
// that the macOS bridge calls (capture, report counting, the diagnostics' device records),
// declared under their own names with signatures and constant values compatible with Apple's
// public documentation, so that the bridge source compiles and runs unchanged on Linux in
// tests. Tests drive it through control.h. The bridge reaches it through Apple's header names
// (include/), an include path of the test build only.
#pragma once

#include <pthread.h>
#include <stdint.h>
#include <time.h>

#ifdef __cplusplus
extern "C" {
#endif

// CoreFoundation: opaque object handles, all released with CFRelease.
typedef const void *CFTypeRef;
typedef long CFIndex;
typedef unsigned char Boolean;
typedef const struct __CFAllocator *CFAllocatorRef;
typedef const struct __CFString *CFStringRef;
typedef const struct __CFNumber *CFNumberRef;
typedef const struct __CFDictionary *CFDictionaryRef;
typedef struct __CFMachPort *CFMachPortRef;
typedef struct __CFRunLoop *CFRunLoopRef;
typedef struct __CFRunLoopSource *CFRunLoopSourceRef;
typedef CFStringRef CFRunLoopMode;
typedef CFIndex CFNumberType;
typedef struct __CFRunLoopTimer *CFRunLoopTimerRef;
typedef const struct __CFSet *CFSetRef;
typedef const struct __CFData *CFDataRef;
typedef unsigned long CFTypeID;
typedef uint32_t CFStringEncoding;
typedef double CFAbsoluteTime;
typedef double CFTimeInterval;
typedef unsigned long CFOptionFlags;
typedef void (*CFRunLoopTimerCallBack)(CFRunLoopTimerRef timer, void *info);
typedef struct {
  CFIndex version;
  void *info;
  const void *(*retain)(const void *info);
  void (*release)(const void *info);
  CFStringRef (*copyDescription)(const void *info);
} CFRunLoopTimerContext;

enum { kCFNumberSInt32Type = 3, kCFNumberLongLongType = 11 };
enum { kCFStringEncodingUTF8 = 0x08000100 };

// The default allocator is the null allocator, as on the real platform.
extern const CFAllocatorRef kCFAllocatorDefault;
extern const CFRunLoopMode kCFRunLoopCommonModes;
extern const CFRunLoopMode kCFRunLoopDefaultMode;

// Dictionary type callbacks. The stand-in only tells the retaining kind (kCFType...) from none.
typedef struct {
  CFIndex version;
  const void *(*retain)(CFAllocatorRef allocator, const void *value);
  void (*release)(CFAllocatorRef allocator, const void *value);
} CFDictionaryKeyCallBacks;
typedef CFDictionaryKeyCallBacks CFDictionaryValueCallBacks;
extern const CFDictionaryKeyCallBacks kCFTypeDictionaryKeyCallBacks;
extern const CFDictionaryValueCallBacks kCFTypeDictionaryValueCallBacks;

// A constant string, like the platform's CFSTR: never created, never released.
CFStringRef qvn_sim_constant_string(const char *text);
#define CFSTR(text) qvn_sim_constant_string("" text "")

void CFRelease(CFTypeRef object);
CFTypeID CFGetTypeID(CFTypeRef object);
CFTypeID CFStringGetTypeID(void);
CFTypeID CFNumberGetTypeID(void);
CFTypeID CFDataGetTypeID(void);
const uint8_t *CFDataGetBytePtr(CFDataRef data);
CFIndex CFDataGetLength(CFDataRef data);
// Copies the string as `encoding` (UTF-8 only here) with its terminator; false when it does not
// fit in `size` bytes.
Boolean CFStringGetCString(CFStringRef string, char *buffer, CFIndex size,
                           CFStringEncoding encoding);
// kCFNumberSInt32Type and kCFNumberLongLongType only; false for any other type.
Boolean CFNumberGetValue(CFNumberRef number, CFNumberType type, void *value);
CFIndex CFSetGetCount(CFSetRef set);
void CFSetGetValues(CFSetRef set, const void **values);
CFNumberRef CFNumberCreate(CFAllocatorRef allocator, CFNumberType type, const void *value);
CFDictionaryRef CFDictionaryCreate(CFAllocatorRef allocator, const void **keys, const void **values,
                                   CFIndex count, const CFDictionaryKeyCallBacks *key_callbacks,
                                   const CFDictionaryValueCallBacks *value_callbacks);
CFRunLoopSourceRef CFMachPortCreateRunLoopSource(CFAllocatorRef allocator, CFMachPortRef port,
                                                 CFIndex order);
CFRunLoopRef CFRunLoopGetCurrent(void);
void CFRunLoopAddSource(CFRunLoopRef loop, CFRunLoopSourceRef source, CFRunLoopMode mode);
void CFRunLoopRemoveSource(CFRunLoopRef loop, CFRunLoopSourceRef source, CFRunLoopMode mode);
// Runs the calling thread's loop until it is stopped; returns at once when nothing is attached.
void CFRunLoopRun(void);
// Makes the loop's CFRunLoopRun return once the task in hand is done.
void CFRunLoopStop(CFRunLoopRef loop);
// Timers fire only when a test says so (control.h, fire_timers): tests never wait for time.
CFAbsoluteTime CFAbsoluteTimeGetCurrent(void);
CFRunLoopTimerRef CFRunLoopTimerCreate(CFAllocatorRef allocator, CFAbsoluteTime fire_date,
                                       CFTimeInterval interval, CFOptionFlags flags, CFIndex order,
                                       CFRunLoopTimerCallBack callout,
                                       CFRunLoopTimerContext *context);
void CFRunLoopAddTimer(CFRunLoopRef loop, CFRunLoopTimerRef timer, CFRunLoopMode mode);
void CFRunLoopRemoveTimer(CFRunLoopRef loop, CFRunLoopTimerRef timer, CFRunLoopMode mode);

// CoreGraphics event taps.
typedef struct __CGEvent *CGEventRef;
typedef struct __CGEventTapProxy *CGEventTapProxy;
typedef uint32_t CGEventType;
typedef uint32_t CGEventField;
typedef uint64_t CGEventMask;
typedef uint64_t CGEventTimestamp;
typedef uint32_t CGEventTapLocation;
typedef uint32_t CGEventTapPlacement;
typedef uint32_t CGEventTapOptions;
typedef struct CGPoint {
  double x;
  double y;
} CGPoint;
typedef CGEventRef (*CGEventTapCallBack)(CGEventTapProxy proxy, CGEventType type, CGEventRef event,
                                         void *user_info);

enum { kCGSessionEventTap = 1 };
enum { kCGTailAppendEventTap = 1 };
enum { kCGEventTapOptionListenOnly = 1 };

CFMachPortRef CGEventTapCreate(CGEventTapLocation location, CGEventTapPlacement placement,
                               CGEventTapOptions options, CGEventMask events_of_interest,
                               CGEventTapCallBack callback, void *user_info);
void CGEventTapEnable(CFMachPortRef tap, bool enable);
int64_t CGEventGetIntegerValueField(CGEventRef event, CGEventField field);
CGPoint CGEventGetLocation(CGEventRef event);
CGEventTimestamp CGEventGetTimestamp(CGEventRef event);

// IOKit: input-monitoring access and the HID manager.
typedef int32_t IOReturn;
typedef uint32_t IOOptionBits;
typedef uint32_t IOHIDRequestType;
typedef uint32_t IOHIDAccessType;
typedef uint32_t IOHIDReportType;
typedef struct __IOHIDManager *IOHIDManagerRef;
typedef struct __IOHIDDevice *IOHIDDeviceRef;
typedef void (*IOHIDDeviceCallback)(void *context, IOReturn result, void *sender,
                                    IOHIDDeviceRef device);
typedef void (*IOHIDReportWithTimeStampCallback)(void *context, IOReturn result, void *sender,
                                                 IOHIDReportType type, uint32_t report_id,
                                                 uint8_t *report, CFIndex report_length,
                                                 uint64_t timestamp);

#define kIOReturnSuccess 0
enum { kIOHIDOptionsTypeNone = 0 };
enum { kIOHIDRequestTypeListenEvent = 1 };
enum { kIOHIDAccessTypeGranted = 0, kIOHIDAccessTypeDenied = 1, kIOHIDAccessTypeUnknown = 2 };
enum { kIOHIDReportTypeInput = 0, kIOHIDReportTypeOutput = 1, kIOHIDReportTypeFeature = 2 };

IOHIDAccessType IOHIDCheckAccess(IOHIDRequestType request);
bool IOHIDRequestAccess(IOHIDRequestType request);
IOHIDManagerRef IOHIDManagerCreate(CFAllocatorRef allocator, IOOptionBits options);
void IOHIDManagerSetDeviceMatching(IOHIDManagerRef manager, CFDictionaryRef matching);
void IOHIDManagerRegisterInputReportWithTimeStampCallback(IOHIDManagerRef manager,
                                                          IOHIDReportWithTimeStampCallback callback,
                                                          void *context);
void IOHIDManagerRegisterDeviceMatchingCallback(IOHIDManagerRef manager,
                                                IOHIDDeviceCallback callback, void *context);
void IOHIDManagerRegisterDeviceRemovalCallback(IOHIDManagerRef manager,
                                               IOHIDDeviceCallback callback, void *context);
// The open manager's devices now (a set the caller releases), or none.
CFSetRef IOHIDManagerCopyDevices(IOHIDManagerRef manager);
IOReturn IOHIDManagerOpen(IOHIDManagerRef manager, IOOptionBits options);
IOReturn IOHIDManagerClose(IOHIDManagerRef manager, IOOptionBits options);
void IOHIDManagerScheduleWithRunLoop(IOHIDManagerRef manager, CFRunLoopRef loop, CFStringRef mode);
void IOHIDManagerUnscheduleFromRunLoop(IOHIDManagerRef manager, CFRunLoopRef loop,
                                       CFStringRef mode);

// kIOHIDProductKey (a string), kIOHIDLocationIDKey and kIOHIDMaxInputReportSizeKey (numbers),
// kIOHIDReportDescriptorKey (data); Get rule.
CFTypeRef IOHIDDeviceGetProperty(IOHIDDeviceRef device, CFStringRef key);
// Numbers only, kept for the device's connection; the caller keeps its own reference.
Boolean IOHIDDeviceSetProperty(IOHIDDeviceRef device, CFStringRef key, CFTypeRef property);
// One callback per device (a later call replaces it; a null callback ends the calls); each
// input report is copied into `report`, cut to `report_length` bytes.
void IOHIDDeviceRegisterInputReportWithTimeStampCallback(IOHIDDeviceRef device, uint8_t *report,
                                                         CFIndex report_length,
                                                         IOHIDReportWithTimeStampCallback callback,
                                                         void *context);

// mach: the tick of mach absolute time (numer/denom nanoseconds).
typedef int kern_return_t;
struct mach_timebase_info {
  uint32_t numer;
  uint32_t denom;
};
typedef struct mach_timebase_info *mach_timebase_info_t;
typedef struct mach_timebase_info mach_timebase_info_data_t;
kern_return_t mach_timebase_info(mach_timebase_info_t info);
// Mach absolute time stops while the machine sleeps; continuous time goes on (in the same ticks).
uint64_t mach_absolute_time(void);
uint64_t mach_continuous_time(void);

#ifdef __cplusplus
}  // extern "C"
#endif
