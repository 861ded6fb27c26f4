// The stand-in platform behind platform_api.h and control.h. One mutex guards all of its state;
// callbacks into the bridge always run without it, on the thread whose run loop serves them.
#include <errno.h>

#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <thread>
#include <tuple>

#include <IOKit/hid/IOHIDKeys.h>

#include "macos_standin/control.h"
#include "platform/macos/platform.h"

namespace qvn::macos_standin {
namespace {

// Simulates the run loops, event tap, HID manager and Core Foundation objects that the macOS
// bridge calls, so that a test can drive them from its own thread. The C functions create counted
// objects and attach them to a loop; the control functions look these up among the live objects
// and queue tasks on their loop. CFRunLoopRun runs the tasks on the bridge's thread and marks each
// one done, which wakes the waiting test. Callbacks re-enter these functions and the mutex is not
// recursive, so a task locks only around its own bookkeeping.
enum class Kind { Number, Dictionary, Tap, Source, Manager, Timer, String, Set, Data };

const char *kind_name(Kind kind) {
  switch (kind) {
    case Kind::Number: return "number";
    case Kind::Dictionary: return "dictionary";
    case Kind::Tap: return "tap";
    case Kind::Source: return "source";
    case Kind::Manager: return "manager";
    case Kind::Timer: return "timer";
    case Kind::String: return "string";
    case Kind::Set: return "set";
    case Kind::Data: return "data";
  }
  return "?";
}

// Starts with one reference, the creator's; release_locked destroys the object when the count
// reaches 0. The virtual destructor allows both the deletion through this base and the
// dynamic_cast that checks a handle's kind.
struct Object {
  explicit Object(Kind k) : kind(k) {}
  virtual ~Object() = default;
  Kind kind;
  int refs = 1;
  bool platform = false;  // the platform's own (a device property): never the caller's to free
};

struct Number : Object {
  Number() : Object(Kind::Number) {}
  long type = 0;
  int64_t value = 0;
};

// Not an Object and so never in the live set: a CFRelease of one counts as a bad release, and code
// that accepts strings has to try as_constant before use_locked.
struct ConstantString {
  std::string text;
};

// The CFSTR strings, made once each for the process. Called during static initialisation too,
// so the table is a function-local static.
struct Constants {
  std::mutex m;
  std::map<std::string, std::unique_ptr<ConstantString>> strings;
};
// Has a mutex of its own. IOHIDDeviceGetProperty takes it while holding the state's mutex, so the
// order is state first, then constants; code holding this one must not take the other.
Constants &constants() {
  static Constants table;
  return table;
}
// Compares addresses without reading through the handle, so it may be asked about any pointer,
// including null or a dead object; those give null.
const ConstantString *as_constant(const void *handle) {
  std::lock_guard lock(constants().m);
  for (const auto &[text, string] : constants().strings) {
    if (string.get() == handle) return string.get();
  }
  return nullptr;
}

struct String : Object {
  String() : Object(Kind::String) {}
  std::string text;
};

// The values are device handles and are not retained: they stay valid only as long as the devices,
// which reset destroys.
struct Set : Object {
  Set() : Object(Kind::Set) {}
  std::vector<const void *> values;
};

struct Data : Object {
  Data() : Object(Kind::Data) {}
  std::vector<uint8_t> bytes;
};

struct Dictionary : Object {
  Dictionary() : Object(Kind::Dictionary) {}
  std::vector<std::pair<const void *, const void *>> entries;
  // Set when the creator passed value callbacks with a retain function; destroy_locked then gives
  // back the references taken at creation.
  bool retains_values = false;
};

struct Tap : Object {
  Tap() : Object(Kind::Tap) {}
  CGEventTapCallBack callback = nullptr;
  void *user_info = nullptr;
  bool enabled = true;  // a new tap is enabled, as on the real platform
};

struct Loop;

struct Source : Object {
  Source() : Object(Kind::Source) {}
  Tap *tap = nullptr;  // retained
  // Non-null exactly while the source is attached; the loop then holds one of the source's
  // references.
  Loop *loop = nullptr;
  std::string mode;
};

// Receives from devices only while it is both open and scheduled in a delivering mode. The
// callbacks are plain pointers with their context, and a new registration replaces the old one.
struct Manager : Object {
  Manager() : Object(Kind::Manager) {}
  Dictionary *matching = nullptr;  // retained
  IOHIDReportWithTimeStampCallback callback = nullptr;
  void *context = nullptr;
  IOHIDDeviceCallback matching_callback = nullptr;
  void *matching_context = nullptr;
  IOHIDDeviceCallback removal_callback = nullptr;
  void *removal_context = nullptr;
  bool open = false;
  Loop *loop = nullptr;
  std::string mode;
};

struct Timer : Object {
  Timer() : Object(Kind::Timer) {}
  CFRunLoopTimerCallBack callout = nullptr;
  void *info = nullptr;
  double interval = 0;
  Loop *loop = nullptr;
  std::string mode;
};

// Shared by the queue and the waiting test, because a test that gives up at its deadline leaves
// the task queued. `done` is read and written under the state's mutex, and is also set for tasks
// that a stopping loop drops.
struct Task {
  std::function<void()> run;
  bool done = false;
};

struct Loop {
  std::deque<std::shared_ptr<Task>> tasks;
  bool running = false;
  bool stop = false;
  int attached = 0;  // sources and managers scheduled on it
};

struct Device;

struct Device {
  std::vector<std::pair<int32_t, int32_t>> usages;
  bool held_elsewhere = false;
  bool removed = false;
  std::unique_ptr<String> product;  // null: no such property
  std::unique_ptr<Number> location;
  std::unique_ptr<Data> descriptor;  // null: no such property
  std::unique_ptr<Number> max_input_report_size;
  // Numbers by property key. deliver_input_reports derives the depth of the report buffer from
  // them.
  std::map<std::string, int64_t> settings;  // set on the connection
  // One registration for each device: the callback, its context and the caller's buffer, which
  // must outlive the deliveries.
  IOHIDReportWithTimeStampCallback report_callback = nullptr;
  void *report_context = nullptr;
  uint8_t *report_buffer = nullptr;
  CFIndex report_length = 0;
};

struct State {
  std::mutex m;
  std::condition_variable cv;
  std::set<const Object *> live;
  std::vector<std::unique_ptr<Loop>> loops;  // kept for the process: threads may still point here
  // Raised by reset. A thread whose loop carries an older number gets a new loop from
  // CFRunLoopGetCurrent.
  uint64_t generation = 0;

  uint32_t access_initial = kIOHIDAccessTypeUnknown;
  // A position in the running count of checks, not the number of checks left.
  int access_checks_initial = 0;
  uint32_t access_then = kIOHIDAccessTypeUnknown;
  Refusals refusals;
  std::function<void()> thread_hook;
  bool ended = false;
  Counters counters;
  TapInfo tap_info;
  Tap *last_tap = nullptr;
  Manager *last_manager = nullptr;
  bool tap_returns_ok = true;
  std::vector<std::unique_ptr<Device>> devices;  // stable addresses: they are the device handles
  mach_timebase_info_data_t timebase{1, 1};
  uint64_t absolute_ticks = 0;
  uint64_t slept_ticks = 0;
  ObjectAudit audit;
  int threads_alive = 0;  // threads made through os::pthread_create; never reset
};

State &g() {
  static State state;
  return state;
}

// The calling thread's loop and the generation it was made in. The loop itself belongs to the
// state, so the pointer stays valid across a reset.
thread_local Loop *t_loop = nullptr;
thread_local uint64_t t_loop_generation = 0;

// Looks the address up without reading the object, so a dead handle can be asked about.
bool is_live(const void *object) {
  return g().live.count(static_cast<const Object *>(object)) != 0;
}

// Puts a new object under the audit and gives up the unique_ptr: from here on its reference count
// decides its life. The caller must hold the mutex, as for every function ending in _locked.
template <class T>
T *adopt(std::unique_ptr<T> object) {
  State &s = g();
  s.live.insert(object.get());
  ++s.audit.created;
  ++s.audit.live;
  ++s.audit.created_by_kind[kind_name(object->kind)];
  return object.release();
}

void release_locked(const Object *object);

// Gives back the references the object held on others, which may destroy those in turn: the last
// release of a source can end its tap too. The object leaves the live set first, so a handle to it
// already counts as dead.
void destroy_locked(Object *object) {
  State &s = g();
  s.live.erase(object);
  --s.audit.live;
  if (auto *dict = dynamic_cast<Dictionary *>(object); dict && dict->retains_values) {
    for (auto &[key, value] : dict->entries) {
      // Values that are not live are passed over, so that they do not add to the bad releases.
      if (is_live(value)) release_locked(static_cast<const Object *>(value));
    }
  }
  if (auto *source = dynamic_cast<Source *>(object); source && source->tap) {
    release_locked(source->tap);
  }
  if (auto *manager = dynamic_cast<Manager *>(object); manager && manager->matching) {
    release_locked(manager->matching);
  }
  // tap_info, capture_loop_running and counting_loop_running follow these two pointers, which must
  // not outlive their objects.
  if (object == s.last_tap) s.last_tap = nullptr;
  if (object == s.last_manager) s.last_manager = nullptr;
  delete object;
}

// Counts a bad release instead of touching the object when the handle is null, dead or a constant.
// A device property starts at one reference that belongs to the platform: a caller's release at a
// count of 1 is bad, while one that follows a retain, at 2, is accepted.
void release_locked(const Object *object) {
  State &s = g();
  if (!is_live(object) || (object->platform && object->refs <= 1)) {
    ++s.audit.bad_releases;
    return;
  }
  auto *mutable_object = const_cast<Object *>(object);
  if (--mutable_object->refs == 0) destroy_locked(mutable_object);
}

// Checks a handle handed to the platform; a dead or unknown one is recorded as a fault.
template <class T>
T *use_locked(const void *handle) {
  if (handle == nullptr || !is_live(handle)) {
    ++g().audit.bad_uses;
    return nullptr;
  }
  // A live object of another kind gives null as well, but is not counted as a bad use.
  return dynamic_cast<T *>(const_cast<Object *>(static_cast<const Object *>(handle)));
}

// Only these two modes deliver. An object attached in any other mode counts as attached to its
// loop but receives nothing.
bool delivering_mode(const std::string &mode) {
  return mode == "kCFRunLoopCommonModes" || mode == "kCFRunLoopDefaultMode";
}

std::string mode_name(CFStringRef mode) {
  return mode ? reinterpret_cast<const ConstantString *>(mode)->text : std::string();
}

// Queues `run` on `loop` and waits until it ran or the loop dropped it.
bool run_on(std::unique_lock<std::mutex> &lock, Loop *loop, std::function<void()> run) {
  State &s = g();
  auto task = std::make_shared<Task>();
  task->run = std::move(run);
  loop->tasks.push_back(task);
  s.cv.notify_all();
  // A timeout leaves the task queued, so it may still run after the caller has returned; whatever
  // it captures must therefore be shared or outlive it. True also covers a task dropped by a
  // stopping loop, which is why callers keep a flag of their own for having run.
  return s.cv.wait_for(lock, kDeadline, [&] { return task->done; });
}

// Finds the attached source of the most recent tap. Sources of earlier taps, and sources on no
// loop, are passed over.
Source *tap_source_locked() {
  for (const Object *object : g().live) {
    if (object->kind != Kind::Source) continue;
    auto *source = static_cast<Source *>(const_cast<Object *>(object));
    if (source->tap != nullptr && source->tap == g().last_tap && source->loop != nullptr) {
      return source;
    }
  }
  return nullptr;
}

// No dictionary matches every device, and a missing key matches any value. Both numbers have to
// agree with the same pair: a device with (1, 6) and (12, 2) matches page 1 with usage 6, but not
// page 1 with usage 2. A value that is not a live number makes the match fail.
bool device_matches(const Dictionary *matching, const Device &device) {
  if (matching == nullptr) return true;
  std::optional<int64_t> page, usage;
  for (auto &[key, value] : matching->entries) {
    const auto *number = use_locked<Number>(value);
    if (number == nullptr) return false;
    const std::string &name = reinterpret_cast<const ConstantString *>(key)->text;
    if (name == "DeviceUsagePage") page = number->value;
    if (name == "DeviceUsage") usage = number->value;
  }
  return std::any_of(device.usages.begin(), device.usages.end(), [&](const auto &pair) {
    return (!page || *page == pair.first) && (!usage || *usage == pair.second);
  });
}

// The managers that receive what `device` sends: open, scheduled in a delivering mode, matching
// it, while it is present and not held by another program.
std::vector<Manager *> receivers_locked(const Device &device) {
  std::vector<Manager *> receivers;
  if (device.held_elsewhere || device.removed) return receivers;
  for (const Object *object : g().live) {
    if (object->kind != Kind::Manager) continue;
    auto *manager = static_cast<Manager *>(const_cast<Object *>(object));
    if (manager->open && manager->loop && delivering_mode(manager->mode) &&
        device_matches(manager->matching, device)) {
      receivers.push_back(manager);
    }
  }
  return receivers;
}

// Queues a device callback of `manager` on its run loop; answers the task, done once it ran.
std::shared_ptr<Task> queue_device_callback(Manager *manager, IOHIDDeviceCallback callback,
                                            void *context, Device *device) {
  auto task = std::make_shared<Task>();
  // The task holds plain pointers, so the manager and the device have to stay alive until the loop
  // has run it or dropped it.
  task->run = [manager, callback, context, device] {
    callback(context, kIOReturnSuccess, manager, reinterpret_cast<IOHIDDeviceRef>(device));
  };
  manager->loop->tasks.push_back(task);
  g().cv.notify_all();
  return task;
}

// A manager that is both open and scheduled enumerates the devices it matches, as the system's
// does: its matching callback runs for each on its loop.
void enumerate_locked(Manager *manager) {
  if (!manager->open || manager->loop == nullptr || manager->matching_callback == nullptr) return;
  for (auto &device : g().devices) {
    const auto receivers = receivers_locked(*device);
    if (std::find(receivers.begin(), receivers.end(), manager) == receivers.end()) continue;
    queue_device_callback(manager, manager->matching_callback, manager->matching_context,
                          device.get());
  }
}

// True for an empty list, so a delivery that concerns no manager does not wait.
bool all_done(const std::vector<std::shared_ptr<Task>> &tasks) {
  return std::all_of(tasks.begin(), tasks.end(), [](const auto &t) { return t->done; });
}

}  // namespace

// ---- control ---------------------------------------------------------------------------------

CGEventRef event_ref(Event &event) { return reinterpret_cast<CGEventRef>(&event); }

void reset() {
  State &s = g();
  std::lock_guard lock(s.m);
  ++s.generation;
  s.access_initial = s.access_then = kIOHIDAccessTypeUnknown;
  s.access_checks_initial = 0;
  s.refusals = Refusals{};
  s.thread_hook = nullptr;
  s.ended = false;
  s.counters = Counters{};
  s.tap_info = TapInfo{};
  s.last_tap = nullptr;
  s.last_manager = nullptr;
  s.tap_returns_ok = true;
  s.devices.clear();
  s.timebase = {1, 1};
  s.absolute_ticks = s.slept_ticks = 0;
  // The objects themselves are not deleted. Releasing one of them after the reset counts as a bad
  // release in the new audit.
  s.live.clear();  // anything left over belongs to an earlier test's audit
  s.audit = ObjectAudit{};
}

void script_access(uint32_t initial, int checks, uint32_t then) {
  State &s = g();
  std::lock_guard lock(s.m);
  s.access_initial = initial;
  // Counted from the checks already made. After 3 checks, a script with `checks` 2 sets this to 5:
  // the checks numbered 3 and 4 get `initial`, and number 5 and later get `then`.
  s.access_checks_initial = s.counters.access_checks + checks;
  s.access_then = then;
  // Wakes a thread that is waiting in nanosleep for the answer to change.
  s.cv.notify_all();
}

// With 0 checks to go, the next check already gets the new state.
void set_access(uint32_t state) { script_access(state, 0, state); }

void refuse(const Refusals &refusals) {
  std::lock_guard lock(g().m);
  g().refusals = refusals;
}

void on_thread_create(std::function<void()> hook) {
  std::lock_guard lock(g().m);
  g().thread_hook = std::move(hook);
}

Counters counters() {
  std::lock_guard lock(g().m);
  return g().counters;
}

// `enabled` is read from the tap at the time of the call, not from the creation record; it is
// false once the tap has been destroyed.
TapInfo tap_info() {
  std::lock_guard lock(g().m);
  TapInfo info = g().tap_info;
  info.enabled = g().last_tap != nullptr && g().last_tap->enabled;
  return info;
}

bool capture_loop_running() {
  std::lock_guard lock(g().m);
  const Source *source = tap_source_locked();
  return source != nullptr && source->loop->running;
}

bool counting_loop_running() {
  std::lock_guard lock(g().m);
  const Manager *manager = g().last_manager;
  return manager != nullptr && manager->open && manager->loop != nullptr && manager->loop->running;
}

namespace {
// Queues the event on the loop of the tap's source and waits for it. With `notification` the tap
// is switched off first and its callback is run all the same, which is how a program learns that
// it has to enable the tap again.
bool deliver_to_tap(uint32_t type, const Event &event, bool notification) {
  State &s = g();
  std::unique_lock lock(s.m);
  Source *source = tap_source_locked();
  if (source == nullptr || !delivering_mode(source->mode)) return false;
  // Done before queuing, so ordinary events still waiting in the loop find the tap off and are
  // lost as well.
  if (notification) source->tap->enabled = false;
  // The copy and the flag are shared with the task, because the caller's event may be gone if the
  // wait times out before the task runs.
  auto copy = std::make_shared<Event>(event);
  auto ran = std::make_shared<bool>(false);
  Tap *tap = source->tap;
  const bool finished = run_on(lock, source->loop, [tap, type, copy, notification, ran] {
    CGEventTapCallBack callback;
    void *user_info;
    {
      std::lock_guard inner(g().m);
      // Checked again when the task runs: the tap may have been released or disabled while the
      // event was queued.
      if (!is_live(tap) || (!notification && !tap->enabled)) return;  // lost while off
      callback = tap->callback;
      user_info = tap->user_info;
    }
    CGEventRef ref = event_ref(*copy);
    // Called without the mutex, since the callback itself asks for event fields and may enable the
    // tap, which locks.
    CGEventRef returned = callback(reinterpret_cast<CGEventTapProxy>(tap), type, ref, user_info);
    std::lock_guard inner(g().m);
    if (returned != ref) g().tap_returns_ok = false;
    *ran = true;
  });
  // Being finished is not enough: a dropped task, or one that found the tap off, is also finished
  // but never called back.
  return finished && *ran;
}
}  // namespace

bool deliver_event(const Event &event) { return deliver_to_tap(event.type, event, false); }

int fire_timers() {
  State &s = g();
  std::unique_lock lock(s.m);
  // Collected before any of them fires. run_on gives up the lock while it waits, and a callout
  // that creates or releases objects would change the live set during the iteration.
  std::vector<Timer *> due;
  for (const Object *object : s.live) {
    if (object->kind != Kind::Timer) continue;
    auto *timer = static_cast<Timer *>(const_cast<Object *>(object));
    if (timer->loop != nullptr && timer->loop->running && delivering_mode(timer->mode)) {
      due.push_back(timer);
    }
  }
  int fired = 0;
  for (Timer *timer : due) {
    auto ran = std::make_shared<bool>(false);
    const bool finished = run_on(lock, timer->loop, [timer, ran] {
      CFRunLoopTimerCallBack callout;
      void *info;
      {
        std::lock_guard inner(g().m);
        // An earlier callout may have removed or released this timer; it is then neither called
        // nor counted.
        if (!is_live(timer) || timer->loop == nullptr) return;  // removed meanwhile
        callout = timer->callout;
        info = timer->info;
      }
      callout(reinterpret_cast<CFRunLoopTimerRef>(static_cast<Object *>(timer)), info);
      std::lock_guard inner(g().m);
      *ran = true;
    });
    if (finished && *ran) ++fired;
  }
  return fired;
}

std::vector<double> timer_intervals() {
  std::lock_guard lock(g().m);
  std::vector<double> intervals;
  for (const Object *object : g().live) {
    if (object->kind == Kind::Timer)
      intervals.push_back(static_cast<const Timer *>(object)->interval);
  }
  return intervals;
}

// The tap stays off afterwards until CGEventTapEnable switches it on.
bool disable_tap(uint32_t notification_type) {
  return deliver_to_tap(notification_type, Event{notification_type, {}, 0, 0, 0}, true);
}

bool tap_returned_its_events() {
  std::lock_guard lock(g().m);
  return g().tap_returns_ok;
}

// The id is the position in the device list. Removed devices keep their place, so ids stay valid
// until reset.
int attach_device(std::vector<std::pair<int32_t, int32_t>> usages, bool held_elsewhere,
                  DeviceProperties properties) {
  State &s = g();
  std::unique_lock lock(s.m);
  auto device = std::make_unique<Device>();
  device->usages = std::move(usages);
  device->held_elsewhere = held_elsewhere;
  // The properties are the platform's objects: live for handle checks, outside the audit.
  if (!properties.product.empty()) {
    device->product = std::make_unique<String>();
    device->product->text = properties.product;
    device->product->platform = true;
    s.live.insert(device->product.get());
  }
  // The location always exists, even when it is 0, unlike the other properties, which are left
  // null when empty or 0.
  device->location = std::make_unique<Number>();
  device->location->type = kCFNumberLongLongType;
  device->location->value = properties.location;
  device->location->platform = true;
  s.live.insert(device->location.get());
  if (!properties.descriptor.empty()) {
    device->descriptor = std::make_unique<Data>();
    device->descriptor->bytes = properties.descriptor;
    device->descriptor->platform = true;
    s.live.insert(device->descriptor.get());
  }
  if (properties.max_input_report_size != 0) {
    device->max_input_report_size = std::make_unique<Number>();
    device->max_input_report_size->type = kCFNumberLongLongType;
    device->max_input_report_size->value = properties.max_input_report_size;
    device->max_input_report_size->platform = true;
    s.live.insert(device->max_input_report_size.get());
  }
  Device *added = device.get();
  s.devices.push_back(std::move(device));
  std::vector<std::shared_ptr<Task>> tasks;
  // Only managers that are already open and scheduled are told here; a later one finds the device
  // through enumerate_locked.
  for (Manager *manager : receivers_locked(*added)) {
    if (manager->matching_callback == nullptr) continue;
    tasks.push_back(queue_device_callback(manager, manager->matching_callback,
                                          manager->matching_context, added));
  }
  s.cv.wait_for(lock, kDeadline, [&] { return all_done(tasks); });
  return static_cast<int>(s.devices.size()) - 1;
}

int remove_device(int device) {
  State &s = g();
  std::unique_lock lock(s.m);
  if (device < 0 || device >= static_cast<int>(s.devices.size())) return 0;
  Device *removed = s.devices[device].get();
  std::vector<std::shared_ptr<Task>> tasks;
  // The receivers have to be collected before the device is marked as removed, because
  // receivers_locked answers none for a removed device.
  for (Manager *manager : receivers_locked(*removed)) {
    if (manager->removal_callback == nullptr) continue;
    tasks.push_back(queue_device_callback(manager, manager->removal_callback,
                                          manager->removal_context, removed));
  }
  removed->removed = true;
  s.cv.wait_for(lock, kDeadline, [&] { return all_done(tasks); });
  return static_cast<int>(
      std::count_if(tasks.begin(), tasks.end(), [](const auto &t) { return t->done; }));
}

int deliver_input_reports(int device, const std::vector<InputReport> &reports, int32_t result) {
  State &s = g();
  std::unique_lock lock(s.m);
  if (device < 0 || device >= static_cast<int>(s.devices.size())) return 0;
  Device &d = *s.devices[device];
  const auto managers = receivers_locked(d);
  if (managers.empty() || d.report_callback == nullptr) return 0;
  // The device has one registered callback, so its reports go to the loop of a single manager, the
  // first that receives from it, and not once for each manager.
  Loop *loop = managers.front()->loop;
  // The buffer's depth: the count asked for, in the bytes the system allows.
  int64_t depth = kDefaultReportBuffer;
  if (const auto count = d.settings.find(kIOHIDMaxReportBufferCountKey);
      count != d.settings.end()) {
    const auto entry = d.settings.find(kIOHIDReportBufferEntrySizeKey);
    // Without an entry size of its own, an entry takes the length of the registered buffer. The
    // minimum of 1 keeps the division below defined.
    const int64_t entry_bytes =
        std::max<int64_t>(entry != d.settings.end() ? entry->second : d.report_length, 1);
    // With entries of 64 bytes the limit leaves room for 131072 / 64 = 2048 reports: a count of
    // 100 gives a depth of 100, and a count of 4096 gives 2048.
    depth = std::min(count->second, kReportBufferLimit / entry_bytes);
  }
  auto calls = std::make_shared<int>(0);
  std::shared_ptr<Task> last;
  // The lock is held for the whole loop, so no report can be taken out while the others are added.
  // With the default depth, 40 reports leave 16 queued and 24 dropped.
  for (size_t i = 0; i < reports.size() && static_cast<int64_t>(i) < depth; ++i) {
    auto task = std::make_shared<Task>();
    task->run = [&d, report = reports[i], result, calls] {
      IOHIDReportWithTimeStampCallback callback;
      void *context;
      uint8_t *buffer;
      CFIndex length;
      {
        std::lock_guard inner(g().m);
        callback = d.report_callback;
        context = d.report_context;
        buffer = d.report_buffer;
        // Cut to the registered buffer, so a report longer than that arrives shortened instead of
        // writing past its end.
        length = std::min<CFIndex>(d.report_length, static_cast<CFIndex>(report.bytes.size()));
      }
      if (callback == nullptr) return;
      std::copy_n(report.bytes.begin(), length, buffer);
      // The first byte is passed as the report id, and 0 for an empty report. The bytes are read
      // from the callback's own buffer, which the next report overwrites.
      callback(context, result, &d, kIOHIDReportTypeInput,
               report.bytes.empty() ? 0 : report.bytes[0], buffer, length, report.ticks);
      std::lock_guard inner(g().m);
      ++*calls;
    };
    loop->tasks.push_back(task);
    last = task;
  }
  s.cv.notify_all();
  // Tasks run in order, so when the last is done the earlier ones are too. An empty list of
  // reports leaves `last` null and does not wait.
  if (last) s.cv.wait_for(lock, kDeadline, [&] { return last->done; });
  return *calls;
}

std::map<std::string, int64_t> device_settings(int device) {
  std::lock_guard lock(g().m);
  if (device < 0 || device >= static_cast<int>(g().devices.size())) return {};
  return g().devices[device]->settings;
}

void set_timebase(uint32_t numer, uint32_t denom) {
  std::lock_guard lock(g().m);
  g().timebase = {numer, denom};
}

void set_mach_clocks(uint64_t absolute, uint64_t slept) {
  std::lock_guard lock(g().m);
  g().absolute_ticks = absolute;
  g().slept_ticks = slept;
}

int deliver_reports(int device, int count, int32_t result, uint32_t report_type,
                    uint64_t first_ticks, uint64_t step_ticks) {
  State &s = g();
  std::unique_lock lock(s.m);
  if (device < 0 || device >= static_cast<int>(s.devices.size())) return 0;
  const Device &d = *s.devices[device];
  // The callback and context are copied now, so the queued tasks do not need the manager to stay
  // alive.
  struct Receiver {
    Loop *loop;
    IOHIDReportWithTimeStampCallback callback;
    void *context;
  };
  std::vector<Receiver> receivers;
  for (const Object *object : s.live) {
    if (object->kind != Kind::Manager) continue;
    auto *manager = static_cast<Manager *>(const_cast<Object *>(object));
    // Unlike deliver_input_reports, this calls the callback registered on the manager, and every
    // manager that qualifies gets all `count` reports.
    if (manager->open && manager->callback && manager->loop && delivering_mode(manager->mode) &&
        !d.held_elsewhere && !d.removed && device_matches(manager->matching, d)) {
      receivers.push_back(Receiver{manager->loop, manager->callback, manager->context});
    }
  }
  auto calls = std::make_shared<int>(0);
  void *sender = s.devices[device].get();
  std::vector<std::shared_ptr<Task>> last_tasks;
  for (const Receiver &receiver : receivers) {
    for (int i = 0; i < count; ++i) {
      auto task = std::make_shared<Task>();
      // From 100 in steps of 5, three reports carry 100, 105 and 110. Each receiver gets the same
      // sequence.
      const uint64_t ticks = first_ticks + static_cast<uint64_t>(i) * step_ticks;
      task->run = [receiver, sender, result, report_type, ticks, calls] {
        uint8_t report[8] = {1, 0, 0, 0, 0, 0, 0, 0};
        receiver.callback(receiver.context, result, sender, report_type, 1, report, sizeof report,
                          ticks);
        std::lock_guard inner(g().m);
        ++*calls;
      };
      receiver.loop->tasks.push_back(task);
      // The last task of each receiver stands for all of its tasks, as a loop runs them in order.
      // With a count of 0 nothing is queued and the wait ends at once.
      if (i + 1 == count) last_tasks.push_back(task);
    }
  }
  s.cv.notify_all();
  s.cv.wait_for(lock, kDeadline, [&] {
    return std::all_of(last_tasks.begin(), last_tasks.end(), [](auto &t) { return t->done; });
  });
  return *calls;
}

std::map<std::string, std::pair<long, int64_t>> matching() {
  std::lock_guard lock(g().m);
  std::map<std::string, std::pair<long, int64_t>> entries;
  const Manager *manager = g().last_manager;
  if (manager == nullptr || manager->matching == nullptr) return entries;
  for (auto &[key, value] : manager->matching->entries) {
    // A dead value counts as a bad use and is left out of the answer.
    const auto *number = use_locked<Number>(value);
    if (number == nullptr) continue;
    entries[reinterpret_cast<const ConstantString *>(key)->text] = {number->type, number->value};
  }
  return entries;
}

void end_run_loops() {
  State &s = g();
  std::lock_guard lock(s.m);
  // Needed besides the stop flags: CFRunLoopRun clears its loop's flag on entry, so a thread that
  // gets there later would otherwise run on.
  s.ended = true;
  for (auto &loop : s.loops) loop->stop = true;
  s.cv.notify_all();
}

int threads_alive() {
  std::lock_guard lock(g().m);
  return g().threads_alive;
}

ObjectAudit objects() {
  std::lock_guard lock(g().m);
  return g().audit;
}

// The condition is tested before the time, so it is asked at least once even with a deadline of 0.
// It runs without the mutex and may call the other control functions.
bool wait_until(const std::function<bool()> &condition, std::chrono::milliseconds deadline) {
  const auto until = std::chrono::steady_clock::now() + deadline;
  while (!condition()) {
    if (std::chrono::steady_clock::now() >= until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

}  // namespace qvn::macos_standin

// ---- POSIX -----------------------------------------------------------------------------------

// The bridge's POSIX calls (platform/macos/platform.h), defined here in place of the system's so
// that tests count sleeps without waiting and can refuse the counting thread.
namespace qvn::bridge::macos::os {
using namespace qvn::macos_standin;

int nanosleep(const struct timespec *request, struct timespec *) {
  State &s = g();
  std::unique_lock lock(s.m);
  ++s.counters.sleeps;
  if (request != nullptr) s.counters.last_sleep = *request;
  // A scripted change still ahead: return at once so the test runs fast. Otherwise wait a
  // little for the test to change the answer, so that a waiting thread does not spin.
  const bool change_ahead =
      s.counters.access_checks < s.access_checks_initial && s.access_then != s.access_initial;
  if (!change_ahead) {
    const auto then = s.access_then;
    const auto initial = s.access_initial;
    // Releases the mutex for up to 10 ms and ends early when script_access changes either answer.
    s.cv.wait_for(lock, std::chrono::milliseconds(10),
                  [&] { return s.access_then != then || s.access_initial != initial; });
  }
  return 0;
}

// Counts the attempt before it can be refused. A refused creation runs neither the hook nor the
// thread.
int pthread_create(pthread_t *thread, const pthread_attr_t *attributes, void *(*start)(void *),
                   void *argument) {
  std::function<void()> hook;
  {
    std::lock_guard lock(g().m);
    ++g().counters.thread_creates;
    if (g().refusals.thread) return EAGAIN;
    hook = g().thread_hook;
  }
  // Called without the mutex, so the hook may use the control functions.
  if (hook) hook();
  // Wrapped so that tests can wait for the thread to have finished.
  struct Start {
    void *(*start)(void *);
    void *argument;
  };
  auto *wrapped = new Start{start, argument};
  {
    std::lock_guard lock(g().m);
    // Raised before the thread exists. Raised afterwards, it could be missed by a test that asks
    // at once, or come after the thread's own decrement.
    ++g().threads_alive;
  }
  const int error = ::pthread_create(
      thread, attributes,
      [](void *raw) -> void * {
        // The new thread owns the wrapper from here; only when creation fails is it freed by the
        // creating thread.
        std::unique_ptr<Start> own(static_cast<Start *>(raw));
        void *result = own->start(own->argument);
        std::lock_guard lock(g().m);
        --g().threads_alive;
        return result;
      },
      wrapped);
  // No thread ran, so both the wrapper and the raised count have to be taken back here.
  if (error != 0) {
    delete wrapped;
    std::lock_guard lock(g().m);
    --g().threads_alive;
  }
  return error;
}

int pthread_detach(pthread_t thread) { return ::pthread_detach(thread); }

bool scroll_direction_inverted(CGEventRef event) {
  {
    std::lock_guard lock(g().m);
    ++g().counters.direction_questions;
  }
  return reinterpret_cast<const Event *>(event)->inverted;
}

}  // namespace qvn::bridge::macos::os

// ---- the platform operations -----------------------------------------------------------------

using namespace qvn::macos_standin;

namespace {
// The retain function returns its argument without counting anything. CFDictionaryCreate only
// looks at whether one is present and does the counting itself.
const CFDictionaryKeyCallBacks kTypeCallBacks{
    0, [](CFAllocatorRef, const void *value) { return value; },
    [](CFAllocatorRef, const void *) {}};
}  // namespace

extern "C" {

const CFAllocatorRef kCFAllocatorDefault = nullptr;
const CFRunLoopMode kCFRunLoopCommonModes = CFSTR("kCFRunLoopCommonModes");
const CFRunLoopMode kCFRunLoopDefaultMode = CFSTR("kCFRunLoopDefaultMode");
const CFDictionaryKeyCallBacks kCFTypeDictionaryKeyCallBacks = kTypeCallBacks;
const CFDictionaryValueCallBacks kCFTypeDictionaryValueCallBacks = kTypeCallBacks;

// The same text gives the same handle for the life of the process, across resets too, so keys stay
// comparable and readable.
CFStringRef qvn_sim_constant_string(const char *text) {
  std::lock_guard lock(constants().m);
  auto &slot = constants().strings[text];
  if (!slot) slot = std::make_unique<ConstantString>(ConstantString{text});
  return reinterpret_cast<CFStringRef>(slot.get());
}

void CFRelease(CFTypeRef object) {
  std::lock_guard lock(g().m);
  release_locked(static_cast<const Object *>(object));
}

// The value is copied, so the caller's variable need not outlive the call.
CFNumberRef CFNumberCreate(CFAllocatorRef, CFNumberType type, const void *value) {
  std::lock_guard lock(g().m);
  if (g().refusals.number || value == nullptr) return nullptr;
  auto number = std::make_unique<Number>();
  number->type = type;
  // Only the 32-bit signed and long long types are modelled; any other is kept as type with
  // value 0.
  if (type == kCFNumberSInt32Type) number->value = *static_cast<const int32_t *>(value);
  if (type == kCFNumberLongLongType) number->value = *static_cast<const long long *>(value);
  return reinterpret_cast<CFNumberRef>(static_cast<Object *>(adopt(std::move(number))));
}

// Type IDs of the stand-in's own choosing: only their equality means anything.
enum : CFTypeID { kStringTypeID = 7, kNumberTypeID = 22, kDataTypeID = 20, kOtherTypeID = 1 };

CFTypeID CFGetTypeID(CFTypeRef handle) {
  // Asked first because constants are not in the live set: use_locked would record a valid
  // constant as a bad use.
  if (as_constant(handle) != nullptr) return kStringTypeID;
  std::lock_guard lock(g().m);
  const auto *object = use_locked<Object>(handle);
  if (object == nullptr) return 0;
  switch (object->kind) {
    case Kind::String: return kStringTypeID;
    case Kind::Number: return kNumberTypeID;
    case Kind::Data: return kDataTypeID;
    default: return kOtherTypeID;
  }
}

CFTypeID CFStringGetTypeID(void) { return kStringTypeID; }
CFTypeID CFDataGetTypeID(void) { return kDataTypeID; }

const uint8_t *CFDataGetBytePtr(CFDataRef handle) {
  std::lock_guard lock(g().m);
  const auto *data = use_locked<Data>(handle);
  return data == nullptr ? nullptr : data->bytes.data();
}

CFIndex CFDataGetLength(CFDataRef handle) {
  std::lock_guard lock(g().m);
  const auto *data = use_locked<Data>(handle);
  return data == nullptr ? 0 : static_cast<CFIndex>(data->bytes.size());
}
CFTypeID CFNumberGetTypeID(void) { return kNumberTypeID; }

// Fails without writing to the buffer when the encoding is not UTF-8 or the text does not fit. The
// size includes the terminating zero: a text of 5 bytes needs a size of 6.
Boolean CFStringGetCString(CFStringRef handle, char *buffer, CFIndex size,
                           CFStringEncoding encoding) {
  std::string text;
  if (const ConstantString *constant = as_constant(handle)) {
    text = constant->text;
  } else {
    std::lock_guard lock(g().m);
    const auto *string = use_locked<String>(handle);
    if (string == nullptr) return false;
    text = string->text;
  }
  if (encoding != kCFStringEncodingUTF8 || buffer == nullptr ||
      static_cast<CFIndex>(text.size()) + 1 > size) {
    return false;
  }
  std::memcpy(buffer, text.c_str(), text.size() + 1);
  return true;
}

Boolean CFNumberGetValue(CFNumberRef handle, CFNumberType type, void *value) {
  std::lock_guard lock(g().m);
  const auto *number = use_locked<Number>(handle);
  if (number == nullptr || value == nullptr) return false;
  // The stored 64-bit value is narrowed here, so reading a larger number as 32-bit does not give
  // it back whole. Types other than the two handled are refused, with `value` left as it was.
  if (type == kCFNumberSInt32Type) {
    *static_cast<int32_t *>(value) = static_cast<int32_t>(number->value);
    return true;
  }
  if (type == kCFNumberLongLongType) {
    *static_cast<long long *>(value) = number->value;
    return true;
  }
  return false;
}

CFIndex CFSetGetCount(CFSetRef handle) {
  std::lock_guard lock(g().m);
  const auto *set = use_locked<Set>(handle);
  return set == nullptr ? 0 : static_cast<CFIndex>(set->values.size());
}

// The caller provides the array, which must have room for as many handles as CFSetGetCount
// answers.
void CFSetGetValues(CFSetRef handle, const void **values) {
  std::lock_guard lock(g().m);
  const auto *set = use_locked<Set>(handle);
  if (set == nullptr || values == nullptr) return;
  std::copy(set->values.begin(), set->values.end(), values);
}

CFDictionaryRef CFDictionaryCreate(CFAllocatorRef, const void **keys, const void **values,
                                   CFIndex count, const CFDictionaryKeyCallBacks *,
                                   const CFDictionaryValueCallBacks *value_callbacks) {
  std::lock_guard lock(g().m);
  if (g().refusals.dictionary) return nullptr;
  auto dict = std::make_unique<Dictionary>();
  dict->retains_values = value_callbacks != nullptr && value_callbacks->retain != nullptr;
  for (CFIndex i = 0; i < count; ++i) {
    if (dict->retains_values) {
      // A dead value is counted as a bad use and not retained, but its entry is still added.
      if (auto *value = use_locked<Object>(values[i])) ++value->refs;
    }
    dict->entries.emplace_back(keys[i], values[i]);
  }
  // The conversion to Object comes before the one to the opaque handle, because use_locked turns a
  // handle straight back into an Object pointer.
  return reinterpret_cast<CFDictionaryRef>(static_cast<Object *>(adopt(std::move(dict))));
}

CFMachPortRef CGEventTapCreate(CGEventTapLocation location, CGEventTapPlacement placement,
                               CGEventTapOptions options, CGEventMask mask,
                               CGEventTapCallBack callback, void *user_info) {
  State &s = g();
  std::lock_guard lock(s.m);
  ++s.counters.tap_creates;
  // Starts at -1, so only the first attempt sets it; attempts that are refused count as well.
  if (s.counters.access_checks_before_tap < 0) {
    s.counters.access_checks_before_tap = s.counters.access_checks;
  }
  // Recorded before the refusal, so a test can read the requested parameters even when no tap is
  // handed out.
  s.tap_info = TapInfo{true, location, placement, options, mask, false, ""};
  if (s.refusals.tap || callback == nullptr) return nullptr;
  auto tap = std::make_unique<Tap>();
  tap->callback = callback;
  tap->user_info = user_info;
  s.last_tap = adopt(std::move(tap));
  return reinterpret_cast<CFMachPortRef>(static_cast<Object *>(s.last_tap));
}

void CGEventTapEnable(CFMachPortRef port, bool enable) {
  std::lock_guard lock(g().m);
  ++g().counters.tap_enable_calls;
  if (auto *tap = use_locked<Tap>(port)) tap->enabled = enable;
}

// A field the test did not set reads as 0. The handle is the Event itself, not a counted object,
// so there is no live check and no lock.
int64_t CGEventGetIntegerValueField(CGEventRef event, CGEventField field) {
  const auto &fields = reinterpret_cast<const Event *>(event)->fields;
  const auto found = fields.find(field);
  return found == fields.end() ? 0 : found->second;
}

CGPoint CGEventGetLocation(CGEventRef event) {
  const auto *e = reinterpret_cast<const Event *>(event);
  return CGPoint{e->x, e->y};
}

CGEventTimestamp CGEventGetTimestamp(CGEventRef event) {
  return reinterpret_cast<const Event *>(event)->timestamp;
}

CFRunLoopSourceRef CFMachPortCreateRunLoopSource(CFAllocatorRef, CFMachPortRef port, CFIndex) {
  std::lock_guard lock(g().m);
  if (g().refusals.source) return nullptr;
  Tap *tap = use_locked<Tap>(port);
  if (tap == nullptr) return nullptr;
  auto source = std::make_unique<Source>();
  source->tap = tap;
  // The source keeps its tap alive: a program may release the port first, and the tap goes when
  // the source is destroyed.
  ++tap->refs;
  return reinterpret_cast<CFRunLoopSourceRef>(static_cast<Object *>(adopt(std::move(source))));
}

CFRunLoopRef CFRunLoopGetCurrent(void) {
  State &s = g();
  std::lock_guard lock(s.m);
  // A thread that outlives a reset gets a new loop here, so tasks and attachments of the earlier
  // test do not reach the next one.
  if (t_loop == nullptr || t_loop_generation != s.generation) {
    s.loops.push_back(std::make_unique<Loop>());
    t_loop = s.loops.back().get();
    t_loop_generation = s.generation;
  }
  return reinterpret_cast<CFRunLoopRef>(t_loop);
}

void CFRunLoopAddSource(CFRunLoopRef loop, CFRunLoopSourceRef handle, CFRunLoopMode mode) {
  std::lock_guard lock(g().m);
  auto *source = use_locked<Source>(handle);
  if (source == nullptr || loop == nullptr) return;
  ++source->refs;  // the run loop holds the source while it is attached
  source->loop = reinterpret_cast<Loop *>(loop);
  source->mode = mode_name(mode);
  ++source->loop->attached;
  if (source->tap == g().last_tap) g().tap_info.source_mode = source->mode;
}

void CFRunLoopRemoveSource(CFRunLoopRef loop, CFRunLoopSourceRef handle, CFRunLoopMode) {
  std::lock_guard lock(g().m);
  auto *source = use_locked<Source>(handle);
  // A source that is not attached to this loop is left alone, so a second removal does not release
  // it twice.
  if (source == nullptr || source->loop != reinterpret_cast<Loop *>(loop)) return;
  --source->loop->attached;
  source->loop = nullptr;
  release_locked(source);
}

void CFRunLoopRun(void) {
  // Makes sure that `t_loop` is set and belongs to the present generation. It locks the mutex
  // itself and so has to come before the lock below.
  CFRunLoopGetCurrent();
  State &s = g();
  std::unique_lock lock(s.m);
  ++s.counters.run_loop_runs;
  Loop *loop = t_loop;
  // A loop with nothing attached returns at once, as the system's does, so sources, timers and
  // managers have to be attached before the run. Detaching the last of them later does not end a
  // loop that is already running.
  if (s.ended || loop->attached == 0) return;  // nothing to run
  loop->running = true;
  // Clears a stop that came before the run; such a stop has no effect on it.
  loop->stop = false;
  for (;;) {
    s.cv.wait(lock, [&] { return loop->stop || !loop->tasks.empty(); });
    // A stop wins over waiting tasks, which are then dropped below.
    if (loop->stop) break;
    auto task = loop->tasks.front();
    loop->tasks.pop_front();
    // The task calls into the bridge, whose callbacks use this platform again and would deadlock
    // if the mutex were held.
    lock.unlock();
    task->run();
    lock.lock();
    task->done = true;
    s.cv.notify_all();
  }
  loop->running = false;
  // Otherwise a test waiting for one of these tasks would sit until its deadline.
  for (auto &task : loop->tasks) task->done = true;  // dropped with the loop
  loop->tasks.clear();
  s.cv.notify_all();
}

void CFRunLoopStop(CFRunLoopRef handle) {
  std::lock_guard lock(g().m);
  if (handle == nullptr) return;
  reinterpret_cast<Loop *>(handle)->stop = true;
  g().cv.notify_all();
}

// The clock stands still and CFRunLoopTimerCreate ignores the fire date: a timer fires only when a
// test calls fire_timers.
CFAbsoluteTime CFAbsoluteTimeGetCurrent(void) { return 0; }

CFRunLoopTimerRef CFRunLoopTimerCreate(CFAllocatorRef, CFAbsoluteTime, CFTimeInterval interval,
                                       CFOptionFlags, CFIndex, CFRunLoopTimerCallBack callout,
                                       CFRunLoopTimerContext *context) {
  std::lock_guard lock(g().m);
  if (callout == nullptr) return nullptr;
  auto timer = std::make_unique<Timer>();
  timer->callout = callout;
  timer->info = context != nullptr ? context->info : nullptr;
  timer->interval = interval;
  return reinterpret_cast<CFRunLoopTimerRef>(static_cast<Object *>(adopt(std::move(timer))));
}

void CFRunLoopAddTimer(CFRunLoopRef loop, CFRunLoopTimerRef handle, CFRunLoopMode mode) {
  std::lock_guard lock(g().m);
  auto *timer = use_locked<Timer>(handle);
  // A timer that is already attached stays where it is and gains no second reference.
  if (timer == nullptr || loop == nullptr || timer->loop != nullptr) return;
  ++timer->refs;  // the run loop holds the timer while it is attached
  timer->loop = reinterpret_cast<Loop *>(loop);
  timer->mode = mode_name(mode);
  ++timer->loop->attached;
}

void CFRunLoopRemoveTimer(CFRunLoopRef loop, CFRunLoopTimerRef handle, CFRunLoopMode) {
  std::lock_guard lock(g().m);
  auto *timer = use_locked<Timer>(handle);
  if (timer == nullptr || timer->loop != reinterpret_cast<Loop *>(loop)) return;
  --timer->loop->attached;
  // fire_timers checks this pointer again before each call, so a timer removed while a firing is
  // queued is not called.
  timer->loop = nullptr;
  release_locked(timer);
}

IOHIDAccessType IOHIDCheckAccess(IOHIDRequestType request) {
  State &s = g();
  std::lock_guard lock(s.m);
  // Every check counts, also one for another kind of request, which is answered as unknown
  // whatever the script says.
  const int check = s.counters.access_checks++;
  s.cv.notify_all();
  if (request != kIOHIDRequestTypeListenEvent) return kIOHIDAccessTypeUnknown;
  return check < s.access_checks_initial ? s.access_initial : s.access_then;
}

// Refuses and leaves the scripted answer unchanged; only script_access, set_access or reset alter
// what later checks get.
bool IOHIDRequestAccess(IOHIDRequestType) {
  std::lock_guard lock(g().m);
  ++g().counters.access_requests;
  return false;
}

IOHIDManagerRef IOHIDManagerCreate(CFAllocatorRef, IOOptionBits) {
  State &s = g();
  std::lock_guard lock(s.m);
  if (s.refusals.manager) return nullptr;
  s.last_manager = adopt(std::make_unique<Manager>());
  return reinterpret_cast<IOHIDManagerRef>(static_cast<Object *>(s.last_manager));
}

void IOHIDManagerSetDeviceMatching(IOHIDManagerRef handle, CFDictionaryRef matching) {
  std::lock_guard lock(g().m);
  auto *manager = use_locked<Manager>(handle);
  if (manager == nullptr) return;
  auto *dict = matching ? use_locked<Dictionary>(matching) : nullptr;
  // The new dictionary is retained before the old one is released. If both are the same object
  // with one reference, the count goes 1, 2, 1; the other order would destroy it.
  if (dict != nullptr) ++dict->refs;
  if (manager->matching != nullptr) release_locked(manager->matching);
  manager->matching = dict;
}

void IOHIDManagerRegisterInputReportWithTimeStampCallback(IOHIDManagerRef handle,
                                                          IOHIDReportWithTimeStampCallback callback,
                                                          void *context) {
  std::lock_guard lock(g().m);
  if (auto *manager = use_locked<Manager>(handle)) {
    manager->callback = callback;
    manager->context = context;
  }
}

void IOHIDManagerRegisterDeviceMatchingCallback(IOHIDManagerRef handle,
                                                IOHIDDeviceCallback callback, void *context) {
  std::lock_guard lock(g().m);
  if (auto *manager = use_locked<Manager>(handle)) {
    manager->matching_callback = callback;
    manager->matching_context = context;
  }
}

void IOHIDManagerRegisterDeviceRemovalCallback(IOHIDManagerRef handle, IOHIDDeviceCallback callback,
                                               void *context) {
  std::lock_guard lock(g().m);
  if (auto *manager = use_locked<Manager>(handle)) {
    manager->removal_callback = callback;
    manager->removal_context = context;
  }
}

// Answers null for a manager that is not open, and an empty set for an open one without devices.
// The set is a created object, which the caller has to release.
CFSetRef IOHIDManagerCopyDevices(IOHIDManagerRef handle) {
  std::lock_guard lock(g().m);
  auto *manager = use_locked<Manager>(handle);
  if (manager == nullptr || !manager->open) return nullptr;
  auto set = std::make_unique<Set>();
  for (const auto &device : g().devices) {
    if (!device->held_elsewhere && !device->removed && device_matches(manager->matching, *device)) {
      set->values.push_back(device.get());
    }
  }
  return reinterpret_cast<CFSetRef>(static_cast<Object *>(adopt(std::move(set))));
}

IOReturn IOHIDManagerOpen(IOHIDManagerRef handle, IOOptionBits options) {
  std::lock_guard lock(g().m);
  auto *manager = use_locked<Manager>(handle);
  if (manager == nullptr) return static_cast<IOReturn>(0xE00002C2u);  // bad argument
  if (g().refusals.open || options != kIOHIDOptionsTypeNone) {
    return static_cast<IOReturn>(0xE00002E2u);  // not permitted
  }
  // Stays open even if the call goes on to report exclusive access, so a caller that accepts that
  // error still receives from the other devices. A refused open returns before this line.
  manager->open = true;
  // The devices held elsewhere stay closed; the others are open all the same.
  enumerate_locked(manager);
  for (const auto &device : g().devices) {
    if (device->held_elsewhere && device_matches(manager->matching, *device)) {
      return static_cast<IOReturn>(0xE00002C5u);  // exclusive access
    }
  }
  return kIOReturnSuccess;
}

// Only stops the deliveries. The manager stays scheduled, and its callbacks and matching
// dictionary are kept.
IOReturn IOHIDManagerClose(IOHIDManagerRef handle, IOOptionBits) {
  std::lock_guard lock(g().m);
  if (auto *manager = use_locked<Manager>(handle)) manager->open = false;
  return kIOReturnSuccess;
}

void IOHIDManagerScheduleWithRunLoop(IOHIDManagerRef handle, CFRunLoopRef loop, CFStringRef mode) {
  std::lock_guard lock(g().m);
  auto *manager = use_locked<Manager>(handle);
  // A manager is scheduled on one loop at a time; scheduling it again before it is unscheduled has
  // no effect.
  if (manager == nullptr || loop == nullptr || manager->loop != nullptr) return;
  manager->loop = reinterpret_cast<Loop *>(loop);
  manager->mode = mode_name(mode);
  ++manager->loop->attached;
  enumerate_locked(manager);
}

void IOHIDManagerUnscheduleFromRunLoop(IOHIDManagerRef handle, CFRunLoopRef loop, CFStringRef) {
  std::lock_guard lock(g().m);
  auto *manager = use_locked<Manager>(handle);
  if (manager == nullptr || manager->loop != reinterpret_cast<Loop *>(loop)) return;
  // Unlike a source or timer, a manager is not retained by its loop, so there is no reference to
  // give back.
  --manager->loop->attached;
  manager->loop = nullptr;
}

// The result still belongs to the device: the caller must not release it, and it is valid only
// until reset. A property the device lacks, or a key not listed here, gives null.
CFTypeRef IOHIDDeviceGetProperty(IOHIDDeviceRef handle, CFStringRef key) {
  std::lock_guard lock(g().m);
  auto *device = reinterpret_cast<Device *>(handle);
  const ConstantString *name = as_constant(key);
  if (device == nullptr || name == nullptr) return nullptr;
  if (name->text == kIOHIDProductKey) return device->product.get();
  if (name->text == kIOHIDLocationIDKey) return device->location.get();
  if (name->text == kIOHIDReportDescriptorKey) return device->descriptor.get();
  if (name->text == kIOHIDMaxInputReportSizeKey) return device->max_input_report_size.get();
  return nullptr;
}

Boolean IOHIDDeviceSetProperty(IOHIDDeviceRef handle, CFStringRef key, CFTypeRef property) {
  std::lock_guard lock(g().m);
  auto *device = reinterpret_cast<Device *>(handle);
  const ConstantString *name = as_constant(key);
  const auto *number = use_locked<Number>(property);
  if (device == nullptr || name == nullptr || number == nullptr) return false;
  // The number is copied, so the property may be released right after the call.
  device->settings[name->text] = number->value;
  return true;
}

// Kept on the device and not on the manager, but reports still need an open, scheduled manager
// that matches the device. The last registration counts; queued reports read it when they run, so
// registering a null callback stops those too.
void IOHIDDeviceRegisterInputReportWithTimeStampCallback(IOHIDDeviceRef handle, uint8_t *report,
                                                         CFIndex report_length,
                                                         IOHIDReportWithTimeStampCallback callback,
                                                         void *context) {
  std::lock_guard lock(g().m);
  auto *device = reinterpret_cast<Device *>(handle);
  if (device == nullptr) return;
  device->report_callback = callback;
  device->report_context = context;
  device->report_buffer = report;
  device->report_length = report_length;
}

kern_return_t mach_timebase_info(mach_timebase_info_t info) {
  std::lock_guard lock(g().m);
  if (info == nullptr) return 4;  // KERN_INVALID_ARGUMENT
  *info = g().timebase;
  return 0;
}

uint64_t mach_absolute_time(void) {
  std::lock_guard lock(g().m);
  return g().absolute_ticks;
}

// With 100 absolute ticks and 40 slept, this answers 140 while mach_absolute_time answers 100.
// Both stand still until set_mach_clocks moves them.
uint64_t mach_continuous_time(void) {
  std::lock_guard lock(g().m);
  return g().absolute_ticks + g().slept_ticks;
}

}  // extern "C"
