// The test-side control of the stand-in platform (platform_api.h): script the input-monitoring
// answer, refuse any creation, deliver synthetic pointer events and tap notifications on the
// capture thread's run loop, attach and remove HID devices and deliver their reports on the run
// loops of the managers that match them, set the mach timebase, end the run
// loops so the bridge's release paths run, and audit every created object. Every delivery waits,
// with a deadline, until the receiving run loop has run it.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "macos_standin/platform_api.h"

namespace qvn::macos_standin {

inline constexpr std::chrono::milliseconds kDeadline{5000};

// A synthetic CGEvent: integer fields absent from `fields` read as 0. `inverted`: a scroll whose
// deltas the system inverted for the user's "natural scrolling" setting.
struct Event {
  uint32_t type = 0;
  std::map<uint32_t, int64_t> fields;
  double x = 0;
  double y = 0;
  uint64_t timestamp = 0;
  bool inverted = false;
};

// The platform handle of a synthetic event (valid while `event` lives).
CGEventRef event_ref(Event &event);

// Back to a clean platform: access unknown, no refusals, no devices, counters and object audit
// at zero, run loops allowed to run. Call only while no bridge thread uses the stand-in.
void reset();

// IOHIDCheckAccess answers `initial` for the first `checks` calls and `then` afterwards.
void script_access(uint32_t initial, int checks, uint32_t then);
void set_access(uint32_t state);

// Creations the platform refuses from now on.
struct Refusals {
  bool tap = false;         // CGEventTapCreate answers none
  bool source = false;      // CFMachPortCreateRunLoopSource answers none
  bool thread = false;      // pthread_create fails (EAGAIN)
  bool manager = false;     // IOHIDManagerCreate answers none
  bool number = false;      // CFNumberCreate answers none
  bool dictionary = false;  // CFDictionaryCreate answers none
  bool open = false;        // IOHIDManagerOpen fails
};
void refuse(const Refusals &refusals);

// Runs on the creating thread just before the counting thread is created.
void on_thread_create(std::function<void()> hook);

struct Counters {
  int access_checks = 0;
  int access_requests = 0;
  int sleeps = 0;
  timespec last_sleep{};
  int thread_creates = 0;
  int tap_creates = 0;
  int tap_enable_calls = 0;
  int direction_questions = 0;  // os::scroll_direction_inverted calls
  int run_loop_runs = 0;
  // Access checks made before the first tap was created (-1: no tap yet).
  int access_checks_before_tap = -1;
};
Counters counters();

// The parameters of the last CGEventTapCreate call and the state of its tap.
struct TapInfo {
  bool created = false;
  uint32_t location = 0;
  uint32_t placement = 0;
  uint32_t options = 0;
  uint64_t mask = 0;
  bool enabled = false;
  std::string source_mode;  // mode of the tap's run-loop source, "" if none
};
TapInfo tap_info();

// True once a run loop is running with the tap's source attached / a scheduled, open manager.
bool capture_loop_running();
bool counting_loop_running();

// Delivers one event to the tap on its run loop and waits until it was handled. True when the
// tap's callback ran (false: no tap, tap disabled, or not run before the deadline).
bool deliver_event(const Event &event);
// Disables the tap as the system does, then delivers the notification of the given type
// (0xFFFFFFFE time-out, 0xFFFFFFFF user input). True when the callback ran.
bool disable_tap(uint32_t notification_type);
// Whether the tap callback handed back the very event it was given, every time.
bool tap_returned_its_events();

// Fires every timer attached to a running run loop in a delivering mode once, on that loop, and
// waits until each has run. Answers the number fired.
int fire_timers();
// The repeat interval of every live timer, in seconds, in order of creation.
std::vector<double> timer_intervals();

// A HID device's properties, as IOHIDDeviceGetProperty answers them (an empty product,
// descriptor or a size of 0: none).
struct DeviceProperties {
  std::string product;
  int64_t location = 0;
  std::vector<uint8_t> descriptor;
  int64_t max_input_report_size = 0;
};

// HID devices, each with its top-level (usage page, usage) pairs; answers its id. A device
// `held_elsewhere` is open exclusively in another program: a manager that matches it cannot open
// it, so IOHIDManagerOpen reports kIOReturnExclusiveAccess (while the other devices do open)
// and none of its reports arrive. A manager enumerates the devices it matches when it is open
// and scheduled (its matching callback runs for each on its run loop), and each one attached
// later (then waited for).
int attach_device(std::vector<std::pair<int32_t, int32_t>> usages, bool held_elsewhere = false,
                  DeviceProperties properties = {});
// Unplugs the device: every open, scheduled manager that matches it runs its removal callback
// on its run loop (waited for); nothing of the device arrives afterwards. Answers the number of
// removal callbacks run.
int remove_device(int device);
// Delivers `count` reports of the device to every open manager that matches it, on the
// manager's run loop, and waits for the last. Answers the number of callback calls made.
// The n-th report (from 0) carries the timestamp `first_ticks + n * step_ticks` (mach absolute
// time).
int deliver_reports(int device, int count, int32_t result, uint32_t report_type,
                    uint64_t first_ticks = 0, uint64_t step_ticks = 1);

// How many reports a connection's report buffer holds unless the connection asks for more
// (kIOHIDMaxReportBufferCountKey): a shallow buffer, as the system's own default is.
inline constexpr int kDefaultReportBuffer = 16;
// The most bytes a connection's report buffer may take (IOHIDKeys.h).
inline constexpr int64_t kReportBufferLimit = 131072;

// One input report as the device sends it, and its timestamp (mach absolute time).
struct InputReport {
  std::vector<uint8_t> bytes;
  uint64_t ticks = 0;
};
// Delivers input reports of the device to the report callback registered on it
// (IOHIDDeviceRegisterInputReportWithTimeStampCallback), on the run loop of an open, scheduled
// manager that matches it, and waits for the last. The reports all arrive before that loop runs
// any of them, as while the reading thread is held up: the connection's report buffer keeps
// the first ones, as many as its depth (the count that kIOHIDMaxReportBufferCountKey set, in
// at most kReportBufferLimit bytes of kIOHIDReportBufferEntrySizeKey or report-sized entries;
// kDefaultReportBuffer unless set), and drops the others without a word, as the system does.
// Answers the number of callback calls made.
int deliver_input_reports(int device, const std::vector<InputReport> &reports, int32_t result = 0);
// The numbers set on the device's connection with IOHIDDeviceSetProperty, by key.
std::map<std::string, int64_t> device_settings(int device);

// What mach_timebase_info answers from now on (1/1 after reset).
void set_timebase(uint32_t numer, uint32_t denom);
// The machine's clocks from now on, in mach ticks: mach_absolute_time answers `absolute`, and
// mach_continuous_time `absolute + slept` (the time spent asleep since boot). Both 0 after reset.
void set_mach_clocks(uint64_t absolute, uint64_t slept);

// The last manager's matching dictionary: key -> (CFNumber type, value).
std::map<std::string, std::pair<long, int64_t>> matching();

// Stops every run loop now and makes later CFRunLoopRun calls return at once, so that the
// bridge's threads leave their loops and run their release paths.
void end_run_loops();

struct ObjectAudit {
  int created = 0;       // objects made by Create calls
  int live = 0;          // of those, not yet destroyed
  int bad_releases = 0;  // CFRelease of something dead, constant or never created
  int bad_uses = 0;      // a dead object handed to the platform
  std::map<std::string, int> created_by_kind;
};
ObjectAudit objects();

// Threads created through the stand-in's pthread_create (the counting thread) still running.
int threads_alive();

// Polls `condition` every millisecond until it holds or `deadline` passes.
bool wait_until(const std::function<bool()> &condition,
                std::chrono::milliseconds deadline = kDeadline);

}  // namespace qvn::macos_standin
