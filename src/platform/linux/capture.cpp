// The Linux capture bridge: pointer events from the X server through XInput2 raw events, report
// counting from the mice's hidraw or evdev nodes (or the X event stream), buttons and wheels
// from the mice's evdev nodes (the X server's of those mice are then left out), and the access
// status.
//
// Access status on Linux (what the page's "INPUT MONITORING REQUIRED" reflects):
//   0 undetermined  capture has not yet tried to reach the X server;
//   1 granted       the display opened, XInput2 2.0 or later is present and raw pointer events
//                   were selected on the root window, so pointer events flow whatever window
//                   has focus, and either some mouse node is readable or there is no mouse node
//                   to read (counting then falls back to the X stream: every readout works);
//   2 denied        mouse nodes exist and this user can read none of them: every readout still
//                   works from the display server, but per-report timing and switch chatter are
//                   lost, as with macOS's Input Monitoring missing; or the display cannot be
//                   opened or has no XInput2 and no mouse's evdev node is readable: no pointer
//                   events at all. With no display but a readable evdev node, buttons and
//                   wheels flow from it and the status is granted.
// The status follows the nodes: made readable (the udev rule, the input group), they are opened
// at the next rescan and the status is granted again. qvn_bridge_input_access_reason says which
// of these holds, from the same classification that the commands' messages use.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/extensions/XInput2.h>

#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <optional>
#include <span>
#include <string_view>
#include <thread>
#include <vector>

#include "common/thread_name.h"
#include "platform/capture.h"
#include "platform/linux/evdev_input.h"
#include "platform/linux/mouse_access.h"
#include "platform/linux/report_counter.h"
#include "platform/linux/x_records.h"
#include "platform/linux/xi_view.h"

namespace {

using qvn::bridge::linux_x11::PointerPosition;
using qvn::bridge::linux_x11::RawInput;
using qvn::bridge::linux_x11::ScrollAxis;
using qvn::bridge::linux_x11::SourceDevice;
using qvn::bridge::linux_x11::Valuator;

std::atomic<uint64_t> g_input_report_count{0};
std::atomic<int32_t> g_access_status{0};
// Mouse nodes the counting thread has open; while there are none the X stream is counted.
std::atomic<uint32_t> g_open_report_nodes{0};
// How many evdev nodes the node thread reads buttons and wheels from (for the access status and
// the line about a missing node), and which (for X to leave those to it).
std::atomic<uint32_t> g_open_evdev_nodes{0};
qvn::bridge::linux_hid::EvdevClaims g_evdev_claims;
// Whether the X connection failed: the access status then depends on the mice's nodes alone.
std::atomic<bool> g_no_display{false};
std::atomic<bool> g_first_scan_done{false};
std::atomic<bool> g_told_no_evdev_node{false};
// The classification of the node thread's last scan (a MouseAccess).
std::atomic<qvn::bridge::linux_hid::MouseAccess> g_node_access{
    qvn::bridge::linux_hid::MouseAccess::Readable};

// Says once, on standard error, what is lost while the window runs on X with some mouse node
// readable but no mouse's evdev node (with none readable at all, the access status says so).
// Called by both threads; says it once both know.
void tell_if_no_evdev_node() {
  if (g_access_status.load() != 1 || !g_first_scan_done.load() || g_open_evdev_nodes.load() != 0 ||
      g_node_access.load() != qvn::bridge::linux_hid::MouseAccess::Readable ||
      g_told_no_evdev_node.exchange(true)) {
    return;
  }
  std::fputs(
      "no mouse's evdev node is readable: buttons and wheels come from the X server, debounced "
      "by libinput and, under Wayland, paused over other windows; the udev rule installed with "
      "the package restores the mouse's own view\n",
      stderr);
}

// Follows the node thread's scans: what it can read, for the access status.
class NodeScans : public qvn::bridge::linux_hid::NodeUser {
 public:
  void on_read(const qvn::bridge::linux_hid::NodeRead &) override {}
  void on_scanned(const qvn::bridge::linux_hid::ScanOutcome &scan) override {
    g_node_access.store(qvn::bridge::linux_hid::classify_mouse_access({}, scan));
    if (g_first_scan_done.load()) return;
    g_open_evdev_nodes.store(static_cast<uint32_t>(scan.evdev_open));
    g_first_scan_done.store(true);
    tell_if_no_evdev_node();
  }
};
// The window's scale as GTK gives it to the shell, so that locations come in the points the
// shell reports the window in, and follow the desktop's scale when it changes.
std::atomic<int> g_window_scale{1};

// One raw event copied out of Xlib's event: what the records need, its source device, and the
// serial of our last request the server had handled when it sent the event.
struct PendingRaw {
  int source_id = 0;
  int evtype = 0;
  int detail = 0;
  int flags = 0;
  uint64_t time_ms = 0;
  unsigned long serial = 0;
  size_t first_valuator = 0;
  size_t valuator_count = 0;
};

struct X11Capture {
  Display *display = nullptr;
  int xi_opcode = 0;
  // Axis facts and node per source device id, reloaded after the device set or a device
  // changed.
  std::vector<SourceDevice> devices;
  bool devices_stale = true;
  bool xwayland = false;  // XWayland: its devices stand for all of the compositor's pointers
  std::optional<PointerPosition> last_pointer;
  qvn::bridge::linux_x11::FrameTracker frames;
  // Raw events read but not yet handed on, in the order the server sent them, and their
  // valuators one after another (reused, so a batch allocates nothing once they have grown).
  std::vector<PendingRaw> batch;
  std::vector<Valuator> batch_valuators;
  // The last answer about the pointer's position and the serial of the request that asked.
  std::optional<PointerPosition> answer;
  unsigned long answer_serial = 0;
  bool asked = false;
};

int ignore_x_error(Display *, XErrorEvent *) { return 0; }

// The "Device Node" property the X server's evdev and libinput drivers give a device. A device
// that went since the device list was read answers with an error, which Xlib's default handler
// would end the process for: it is ignored here, and the device named no node.
std::string device_node(X11Capture &x, int id) {
  const Atom property = XInternAtom(x.display, "Device Node", True);
  if (property == None) return {};
  XSync(x.display, False);
  XErrorHandler previous = XSetErrorHandler(ignore_x_error);
  Atom type = None;
  int format = 0;
  unsigned long items = 0, after = 0;
  unsigned char *data = nullptr;
  std::string node;
  if (XIGetProperty(x.display, id, property, 0, 1024, False, XA_STRING, &type, &format, &items,
                    &after, &data) == Success &&
      data != nullptr && type == XA_STRING && format == 8) {
    node.assign(reinterpret_cast<const char *>(data), items);
  }
  if (data != nullptr) XFree(data);
  XSync(x.display, False);
  XSetErrorHandler(previous);
  return node;
}

void load_devices(X11Capture &x) {
  x.devices.clear();
  x.devices_stale = false;
  // All devices in one request: asking for one id that has just gone would be an X error.
  int count = 0;
  XIDeviceInfo *info = XIQueryDevice(x.display, XIAllDevices, &count);
  if (info == nullptr) return;
  for (int i = 0; i < count; ++i) {
    // XWayland before its XWAYLAND extension (Debian 12's) is known by its devices' names.
    if (info[i].name != nullptr && std::string_view(info[i].name).starts_with("xwayland-")) {
      x.xwayland = true;
    }
    // Only slave pointers send the raw events whose source is looked up.
    SourceDevice entry{
        info[i].deviceid,
        {},
        info[i].use == XISlavePointer ? device_node(x, info[i].deviceid) : std::string()};
    for (int c = 0; c < info[i].num_classes; ++c) {
      const XIAnyClassInfo *any = info[i].classes[c];
      if (any->type == XIScrollClass) {
        const auto *s = reinterpret_cast<const XIScrollClassInfo *>(any);
        entry.axes.scroll.push_back(
            ScrollAxis{s->number, s->scroll_type == XIScrollTypeHorizontal, s->increment});
      } else if (any->type == XIValuatorClass) {
        const auto *v = reinterpret_cast<const XIValuatorClassInfo *>(any);
        if ((v->number == 0 || v->number == 1) && v->mode == XIModeAbsolute) {
          entry.axes.absolute_xy = true;
        }
      }
    }
    x.devices.push_back(std::move(entry));
  }
  XIFreeDeviceInfo(info);
}

SourceDevice &device_of(X11Capture &x, int source_id) {
  if (x.devices_stale) load_devices(x);
  for (auto &e : x.devices) {
    if (e.id == source_id) return e;
  }
  // A device that arrived after the last load: reload once, else treat it as a plain mouse.
  load_devices(x);
  for (auto &e : x.devices) {
    if (e.id == source_id) return e;
  }
  x.devices.push_back({source_id, {}, {}});
  return x.devices.back();
}

// The pointer's position in root-window pixels. The core request never fails for the root
// window, unlike the per-device XI request, whose BadDevice error (a master removed meanwhile)
// would end the process through Xlib's default error handler.
std::optional<PointerPosition> query_pointer(X11Capture &x) {
  Window root = 0, child = 0;
  int root_x = 0, root_y = 0, win_x = 0, win_y = 0;
  unsigned int mask = 0;
  if (!XQueryPointer(x.display, DefaultRootWindow(x.display), &root, &child, &root_x, &root_y,
                     &win_x, &win_y, &mask)) {
    return std::nullopt;  // pointer on another screen
  }
  return PointerPosition{static_cast<double>(root_x), static_cast<double>(root_y)};
}

// Where the pointer is for a motion event the server sent with `serial`. The server handles one
// connection's requests and sends its events in one order, and stamps each event with the
// serial of the last of our requests it had handled. An answer to a request of serial S thus
// tells where the pointer was after every event stamped below S: one answer serves all the
// events that were sent before it, which a burst of fast motion delivers many of; a later event
// needs a new question. Either way the answer is the pointer's position at a moment after the
// event, the one that asking per event gave.
const std::optional<PointerPosition> &pointer_for(X11Capture &x, unsigned long serial) {
  if (!x.asked || serial >= x.answer_serial) {
    x.answer_serial = NextRequest(x.display);
    x.answer = query_pointer(x);
    x.asked = true;
  }
  return x.answer;
}

// Copies a raw event into the batch; Xlib's copy is freed by the caller.
void take_raw_event(X11Capture &x, const XIRawEvent &raw) {
  PendingRaw p;
  p.source_id = raw.sourceid;
  p.evtype = raw.evtype;
  p.detail = raw.detail;
  p.flags = raw.flags;
  p.time_ms = raw.time;
  p.serial = raw.serial;
  p.first_valuator = x.batch_valuators.size();
  const double *value = raw.raw_values;
  for (int bit = 0; bit < raw.valuators.mask_len * 8; ++bit) {
    if (XIMaskIsSet(raw.valuators.mask, bit)) x.batch_valuators.push_back(Valuator{bit, *value++});
  }
  p.valuator_count = x.batch_valuators.size() - p.first_valuator;
  x.batch.push_back(p);
}

// Hands on the batch's raw events in order, and empties it.
void hand_on_batch(X11Capture &x, NativeMouseCallback callback, void *user_data) {
  for (const PendingRaw &p : x.batch) {
    RawInput input;
    input.evtype = p.evtype;
    input.detail = p.detail;
    input.flags = p.flags;
    input.time_ms = p.time_ms;
    input.valuators =
        std::span<const Valuator>(x.batch_valuators).subspan(p.first_valuator, p.valuator_count);

    // Fallback counting: one report per device frame. Frames are followed even while nodes are
    // counted, so that the count is right from the first event after the last node goes.
    if (x.frames.begins_frame(p.source_id, input) &&
        g_open_report_nodes.load(std::memory_order_relaxed) == 0) {
      g_input_report_count.fetch_add(1, std::memory_order_relaxed);
    }

    SourceDevice &device = device_of(x, p.source_id);
    std::optional<PointerPosition> pointer;
    if (qvn::bridge::linux_x11::needs_pointer_position(input)) pointer = pointer_for(x, p.serial);
    qvn::bridge::linux_x11::hand_on_raw_event(
        input, device, x.xwayland, g_evdev_claims, pointer, x.last_pointer,
        g_window_scale.load(std::memory_order_relaxed), callback, user_data);
    if (pointer) x.last_pointer = pointer;
  }
  x.batch.clear();
  x.batch_valuators.clear();
}

// Opens our own connection (Xlib connections are not shared with the toolkit's) to the display
// the window is on and selects raw pointer events of every master device on the root window,
// which the server delivers whatever window has focus.
bool open_x11(X11Capture &x) {
  x.display = XOpenDisplay(nullptr);
  if (x.display == nullptr) return false;
  int event = 0, error = 0;
  int major = 2, minor = 2;  // 2.1 brings scroll classes; 2.0 is enough for raw events
  if (!XQueryExtension(x.display, "XInputExtension", &x.xi_opcode, &event, &error) ||
      XIQueryVersion(x.display, &major, &minor) != Success || major < 2) {
    XCloseDisplay(x.display);
    x.display = nullptr;
    return false;
  }
  int xwayland_opcode = 0;
  x.xwayland = XQueryExtension(x.display, "XWAYLAND", &xwayland_opcode, &event, &error);
  unsigned char raw_mask[XIMaskLen(XI_LASTEVENT)] = {};
  XISetMask(raw_mask, XI_RawMotion);
  XISetMask(raw_mask, XI_RawButtonPress);
  XISetMask(raw_mask, XI_RawButtonRelease);
  unsigned char device_mask[XIMaskLen(XI_LASTEVENT)] = {};
  XISetMask(device_mask, XI_HierarchyChanged);
  XISetMask(device_mask, XI_DeviceChanged);
  XIEventMask masks[2] = {
      {XIAllMasterDevices, static_cast<int>(sizeof raw_mask), raw_mask},
      {XIAllDevices, static_cast<int>(sizeof device_mask), device_mask},
  };
  if (XISelectEvents(x.display, DefaultRootWindow(x.display), masks, 2) != Success) {
    XCloseDisplay(x.display);
    x.display = nullptr;
    return false;
  }
  XSync(x.display, False);
  return true;
}

// Counts reports from the mice's nodes and delivers the buttons and wheels of their evdev nodes.
void start_report_counting(void *user_data, NativeMouseCallback callback) {
  try {
    std::thread([user_data, callback] {
      qvn::name_this_thread("report-counting");
      using qvn::bridge::linux_hid::SourceKind;
      qvn::bridge::linux_hid::MouseNodeReader nodes({}, SourceKind::Hidraw);
      qvn::bridge::linux_hid::ReportCounter counter(g_input_report_count);
      qvn::bridge::linux_hid::EvdevInput input(
          callback, user_data, qvn::bridge::linux_hid::EvdevInput::read_key_state, &g_evdev_claims);
      NodeScans scans;
      nodes.add_user(counter);
      nodes.add_user(input);
      nodes.add_user(scans);
      nodes.read_every_evdev_node();
      nodes.run(&g_open_report_nodes, &g_open_evdev_nodes);
    }).detach();
  } catch (...) {
    // No thread: the X stream is counted instead, as when no mouse node is readable.
  }
}

}  // namespace

extern "C" void qvn_mac_run_mouse_capture(void *user_data, NativeMouseCallback callback) {
  if (user_data == nullptr || callback == nullptr) return;
  // Counting from the mice's nodes needs no X server: it starts first, so that neither a slow
  // X connection delays it nor a missing one prevents it.
  g_input_report_count.store(0);
  start_report_counting(user_data, callback);
  X11Capture x;
  if (!open_x11(x)) {
    // Said by whoever shows the access reason (the commands once per run).
    g_no_display.store(true);
    g_access_status.store(2);
    // The node thread goes on delivering into `user_data`, which the caller keeps only while
    // this call runs: it does not return.
    for (;;) pause();
  }
  g_access_status.store(1);
  tell_if_no_evdev_node();

  // The events that have already arrived are read before any is handed on, so that one answer
  // about the pointer's position can serve them all (pointer_for). The batch is bounded so
  // that a flood cannot hold records back for long.
  constexpr size_t kBatchLimit = 256;
  for (;;) {
    do {
      XEvent event;
      XNextEvent(x.display, &event);
      XGenericEventCookie *cookie = &event.xcookie;
      if (cookie->type != GenericEvent || cookie->extension != x.xi_opcode) continue;
      if (!XGetEventData(x.display, cookie)) continue;
      switch (cookie->evtype) {
        case XI_RawMotion:
        case XI_RawButtonPress:
        case XI_RawButtonRelease:
          take_raw_event(x, *static_cast<const XIRawEvent *>(cookie->data));
          break;
        case XI_HierarchyChanged:
          // Events before the change are handed on with the devices they came from.
          hand_on_batch(x, callback, user_data);
          x.devices_stale = true;
          break;
        case XI_DeviceChanged:
          // A master taking on another slave's classes changes nothing we keep per slave.
          if (static_cast<const XIDeviceChangedEvent *>(cookie->data)->reason == XIDeviceChange) {
            hand_on_batch(x, callback, user_data);
            x.devices_stale = true;
          }
          break;
        default: break;
      }
      XFreeEventData(x.display, cookie);
    } while (x.batch.size() < kBatchLimit && XEventsQueued(x.display, QueuedAfterReading) > 0);
    hand_on_batch(x, callback, user_data);
  }
}

extern "C" uint64_t qvn_mac_mouse_report_count(void) {
  return g_input_report_count.load(std::memory_order_relaxed);
}

extern "C" int32_t qvn_mac_input_access_status(void) {
  // Without a display, the mice's evdev nodes still deliver buttons and wheels.
  if (g_no_display.load() && g_open_evdev_nodes.load(std::memory_order_relaxed) > 0) return 1;
  const int32_t status = g_access_status.load();
  if (status == 1 && g_node_access.load() == qvn::bridge::linux_hid::MouseAccess::Unreadable) {
    return 2;
  }
  return status;
}

extern "C" int32_t qvn_bridge_input_access_reason(void) {
  using qvn::bridge::linux_hid::MouseAccess;
  if (g_no_display.load()) return QVN_ACCESS_NO_DISPLAY;
  if (!g_first_scan_done.load()) return QVN_ACCESS_REASON_NONE;
  switch (g_node_access.load()) {
    case MouseAccess::Readable: return QVN_ACCESS_REASON_NONE;
    case MouseAccess::Unreadable: return QVN_ACCESS_NODES_UNREADABLE;
    default: return QVN_ACCESS_NO_MOUSE;
  }
}

extern "C" void qvn_bridge_set_window_scale(double scale) {
  g_window_scale.store(qvn::bridge::linux_x11::whole_window_scale(scale),
                       std::memory_order_relaxed);
}
