#include "bridge/linux/report_counter.h"

#include <errno.h>
#include <fcntl.h>
#include <libudev.h>
#include <linux/input.h>
#include <sys/inotify.h>
#include <unistd.h>
#include <cstring>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string_view>

#include "common/hid_descriptor.h"
#include "common/report_descriptor_file.h"

namespace qvn::bridge::linux_hid {

namespace fs = std::filesystem;

namespace {

std::string read_text(const fs::path &path) {
  std::ifstream in(path);
  if (!in) return {};
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

// The resolved path of `link`, or empty when it does not resolve.
std::string resolved(const fs::path &link) {
  std::error_code ec;
  fs::path p = fs::canonical(link, ec);
  return ec ? std::string() : p.string();
}

// Names in `dir` that start with `prefix`, sorted by their number (hidraw2 before hidraw10).
std::vector<std::string> numbered_entries(const fs::path &dir, const std::string &prefix) {
  std::vector<std::string> names;
  std::error_code ec;
  for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
    std::string name = it->path().filename().string();
    if (name.size() > prefix.size() && name.compare(0, prefix.size(), prefix) == 0) {
      names.push_back(std::move(name));
    }
  }
  std::sort(names.begin(), names.end(), [&](const std::string &a, const std::string &b) {
    const long na = std::strtol(a.c_str() + prefix.size(), nullptr, 10);
    const long nb = std::strtol(b.c_str() + prefix.size(), nullptr, 10);
    return na != nb ? na < nb : a < b;
  });
  return names;
}

bool is_inside(const std::string &path, const std::string &dir) {
  return !dir.empty() && path.size() > dir.size() && path.compare(0, dir.size(), dir) == 0 &&
         path[dir.size()] == '/';
}

// Bit `bit` of a sysfs bitmap: hexadecimal words of one C long each, most significant first.
bool bitmap_has(const std::string &text, unsigned bit) {
  std::vector<unsigned long> words;
  std::istringstream in(text);
  std::string word;
  while (in >> word) words.push_back(std::strtoul(word.c_str(), nullptr, 16));
  constexpr unsigned kBits = 8 * sizeof(unsigned long);
  const size_t index = bit / kBits;
  if (index >= words.size()) return false;
  return (words[words.size() - 1 - index] >> (bit % kBits)) & 1u;
}

}  // namespace

bool is_mouse_capabilities(const std::string &ev, const std::string &rel, const std::string &key) {
  return bitmap_has(ev, EV_REL) && bitmap_has(rel, REL_X) && bitmap_has(rel, REL_Y) &&
         bitmap_has(key, BTN_LEFT);
}

std::vector<MouseNode> find_mouse_nodes(const DeviceRoots &roots,
                                        const std::function<void()> &after_each_entry) {
  const auto next_entry = [&] {
    if (after_each_entry) after_each_entry();
  };
  std::vector<MouseNode> hidraw;
  const fs::path hidraw_class = fs::path(roots.sys) / "class" / "hidraw";
  for (const std::string &name : numbered_entries(hidraw_class, "hidraw")) {
    const fs::path device_link = hidraw_class / name / "device";
    const auto descriptor = read_report_descriptor_file(device_link.string());
    next_entry();
    if (!descriptor || !has_mouse_collection(descriptor.value())) continue;
    hidraw.push_back(
        {SourceKind::Hidraw, (fs::path(roots.dev) / name).string(), resolved(device_link)});
  }
  // Keep only the innermost of nested HID devices.
  std::vector<MouseNode> nodes;
  for (const MouseNode &outer : hidraw) {
    const bool encloses = std::any_of(hidraw.begin(), hidraw.end(), [&](const MouseNode &inner) {
      return is_inside(inner.device, outer.device);
    });
    if (!encloses) nodes.push_back(outer);
  }

  const fs::path input_class = fs::path(roots.sys) / "class" / "input";
  for (const std::string &name : numbered_entries(input_class, "event")) {
    const fs::path caps = input_class / name / "device" / "capabilities";
    const bool mouse = is_mouse_capabilities(read_text(caps / "ev"), read_text(caps / "rel"),
                                             read_text(caps / "key"));
    next_entry();
    if (!mouse) continue;
    nodes.push_back({SourceKind::Evdev, (fs::path(roots.dev) / "input" / name).string(),
                     resolved(input_class / name / "device")});
  }
  return nodes;
}

int open_node_nonblocking(const std::string &node) {
  return ::open(node.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
}

ReportCounter::ReportCounter(DeviceRoots roots, std::atomic<uint64_t> &reports, NodeOpener opener)
    : roots_(std::move(roots)), reports_(reports), opener_(std::move(opener)) {}

ReportCounter::~ReportCounter() {
  for (Source &s : sources_) ::close(s.fd);
}

std::vector<std::string> ReportCounter::open_nodes() const {
  std::vector<std::string> nodes;
  for (const Source &s : sources_) nodes.push_back(s.node);
  return nodes;
}

void ReportCounter::rescan() {
  lost_node_ = false;
  // The kernel's hidraw queue holds 64 reports and drops new ones when full: 8 ms at 8000 Hz.
  // Reading sysfs takes longer than that on a busy machine (tens of ms were seen under load),
  // so the nodes already open are drained between its entries.
  const auto keep_draining = [this] {
    if (!sources_.empty()) poll_with(0, {});
  };
  for (const MouseNode &m : find_mouse_nodes(roots_, keep_draining)) {
    const bool open = std::any_of(sources_.begin(), sources_.end(),
                                  [&](const Source &s) { return s.node == m.node; });
    if (open) continue;
    if (m.kind == SourceKind::Evdev) {
      // This mouse's reports are already counted on its hidraw node.
      const bool covered = std::any_of(sources_.begin(), sources_.end(), [&](const Source &s) {
        return s.kind == SourceKind::Hidraw && is_inside(m.device, s.device);
      });
      if (covered) continue;
    }
    const int fd = opener_(m.node);
    if (fd < 0) continue;
    sources_.push_back(Source{m.kind, fd, m.node, m.device});
  }
  // An evdev node opened before its mouse's hidraw node existed: the hidraw node counts now.
  std::vector<std::string> hidraw_devices;
  for (const Source &s : sources_) {
    if (s.kind == SourceKind::Hidraw) hidraw_devices.push_back(s.device);
  }
  std::erase_if(sources_, [&](const Source &e) {
    const bool covered = e.kind == SourceKind::Evdev &&
                         std::any_of(hidraw_devices.begin(), hidraw_devices.end(),
                                     [&](const std::string &h) { return is_inside(e.device, h); });
    if (covered) ::close(e.fd);
    return covered;
  });
}

bool ReportCounter::drain(Source &source) {
  // Bounded per call so that one busy node cannot starve the others; poll comes back at once
  // for whatever is left.
  constexpr int kMaxReads = 256;
  uint64_t counted = 0;
  bool alive = true;
  if (source.kind == SourceKind::Hidraw) {
    // hidraw hands over exactly one report per read (cut to the buffer if longer).
    unsigned char buffer[4096];
    for (int n = 0; n < kMaxReads; ++n) {
      const ssize_t got = ::read(source.fd, buffer, sizeof buffer);
      if (got > 0) {
        ++counted;
        continue;
      }
      if (got < 0 && errno == EINTR) continue;
      if (got == 0 || (errno != EAGAIN && errno != EWOULDBLOCK)) alive = false;
      break;
    }
  } else {
    constexpr size_t kEventSize = sizeof(struct input_event);
    static_assert(kEventSize <= sizeof(Source::carry));
    struct input_event events[64];
    unsigned char *bytes = reinterpret_cast<unsigned char *>(events);
    for (int n = 0; n < kMaxReads; ++n) {
      // An incomplete event from the previous read goes first; evdev itself never splits
      // events, but a recording played through a pipe may.
      std::memcpy(bytes, source.carry, source.partial);
      const ssize_t got = ::read(source.fd, bytes + source.partial, sizeof events - source.partial);
      if (got > 0) {
        const size_t total = source.partial + static_cast<size_t>(got);
        const size_t whole = total / kEventSize;
        for (size_t k = 0; k < whole; ++k) {
          if (events[k].type == EV_SYN && events[k].code == SYN_REPORT) ++counted;
        }
        source.partial = total - whole * kEventSize;
        std::memcpy(source.carry, bytes + whole * kEventSize, source.partial);
        continue;
      }
      if (got < 0 && errno == EINTR) continue;
      if (got == 0 || (errno != EAGAIN && errno != EWOULDBLOCK)) alive = false;
      break;
    }
  }
  if (counted > 0) reports_.fetch_add(counted, std::memory_order_relaxed);
  return alive;
}

bool ReportCounter::poll_once(int timeout_ms, int extra_fd) {
  pollfd extra{extra_fd, POLLIN, 0};
  poll_with(timeout_ms,
            extra_fd >= 0 ? std::span<struct pollfd>(&extra, 1) : std::span<struct pollfd>());
  return extra.revents != 0;
}

void ReportCounter::poll_with(int timeout_ms, std::span<struct pollfd> extras) {
  pollfds_.clear();
  for (const Source &s : sources_) pollfds_.push_back({s.fd, POLLIN, 0});
  for (struct pollfd &e : extras) {
    e.revents = 0;
    pollfds_.push_back({e.fd, e.events, 0});
  }
  const int ready = ::poll(pollfds_.data(), pollfds_.size(), timeout_ms);
  if (ready <= 0) return;
  const size_t node_count = sources_.size();
  for (size_t i = 0; i < extras.size(); ++i) extras[i].revents = pollfds_[node_count + i].revents;
  // Walk backwards so that closing a node does not shift the ones still to visit.
  for (size_t i = node_count; i-- > 0;) {
    const short revents = pollfds_[i].revents;
    if (revents == 0) continue;
    Source &s = sources_[i];
    const bool alive = (revents & POLLNVAL) == 0 && drain(s);
    if (!alive) {
      ::close(s.fd);
      sources_.erase(sources_.begin() + static_cast<std::ptrdiff_t>(i));
      lost_node_ = true;
    }
  }
}

namespace {

// A libudev monitor of the hidraw and input subsystems; none where udev is missing.
struct UdevWatch {
  struct udev *udev = udev_new();
  struct udev_monitor *monitor =
      udev != nullptr ? udev_monitor_new_from_netlink(udev, "udev") : nullptr;

  UdevWatch() {
    if (monitor != nullptr &&
        (udev_monitor_filter_add_match_subsystem_devtype(monitor, "hidraw", nullptr) < 0 ||
         udev_monitor_filter_add_match_subsystem_devtype(monitor, "input", nullptr) < 0 ||
         udev_monitor_enable_receiving(monitor) < 0)) {
      udev_monitor_unref(monitor);
      monitor = nullptr;
    }
  }
  ~UdevWatch() {
    if (monitor != nullptr) udev_monitor_unref(monitor);
    if (udev != nullptr) udev_unref(udev);
  }
  UdevWatch(const UdevWatch &) = delete;
  UdevWatch &operator=(const UdevWatch &) = delete;

  int fd() const { return monitor != nullptr ? udev_monitor_get_fd(monitor) : -1; }

  void drain() {
    while (struct udev_device *d = udev_monitor_receive_device(monitor)) udev_device_unref(d);
  }
};

// Node creation and permission changes in the /dev root and its input directory. The kernel
// makes a node before udev has set its permissions, and udev may be missing altogether.
class NodeWatch {
 public:
  explicit NodeWatch(const DeviceRoots &roots)
      : input_dir_((fs::path(roots.dev) / "input").string()) {
    fd_ = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (fd_ < 0) return;
    dev_ = ::inotify_add_watch(fd_, roots.dev.c_str(), kMask);
    input_ = ::inotify_add_watch(fd_, input_dir_.c_str(), kMask);
  }
  ~NodeWatch() {
    if (fd_ >= 0) ::close(fd_);
  }
  NodeWatch(const NodeWatch &) = delete;
  NodeWatch &operator=(const NodeWatch &) = delete;

  int fd() const { return fd_; }

  // Reads what is waiting; whether a mouse node may have appeared or become readable.
  bool mouse_node_changed() {
    bool changed = false;
    alignas(struct inotify_event) char buffer[4096];
    for (;;) {
      const ssize_t got = ::read(fd_, buffer, sizeof buffer);
      if (got < 0 && errno == EINTR) continue;
      if (got <= 0) break;
      for (ssize_t at = 0; at + static_cast<ssize_t>(sizeof(struct inotify_event)) <= got;) {
        const auto *event = reinterpret_cast<const struct inotify_event *>(buffer + at);
        const std::string_view name =
            event->len > 0 ? std::string_view(event->name) : std::string_view();
        if (event->wd == dev_ && name == "input" && (event->mask & IN_ISDIR) != 0) {
          // The first input device of the machine: its directory did not exist to be watched.
          input_ = ::inotify_add_watch(fd_, input_dir_.c_str(), kMask);
          changed = true;
        }
        if ((event->mask & IN_Q_OVERFLOW) != 0 ||
            (event->wd == dev_ && name.starts_with("hidraw")) ||
            (event->wd == input_ && name.starts_with("event"))) {
          changed = true;
        }
        at += static_cast<ssize_t>(sizeof(struct inotify_event) + event->len);
      }
    }
    return changed;
  }

 private:
  static constexpr uint32_t kMask = IN_CREATE | IN_ATTRIB | IN_MOVED_TO;
  std::string input_dir_;
  int fd_ = -1;
  int dev_ = -1;
  int input_ = -1;
};

}  // namespace

void ReportCounter::run_until(std::atomic<uint32_t> &open_count, const std::atomic<bool> &stop,
                              std::chrono::milliseconds rescan_every) {
  // Listen first, then scan: a node that appears during the first scan still wakes the loop.
  UdevWatch udev;
  NodeWatch nodes(roots_);

  using Clock = std::chrono::steady_clock;
  constexpr auto kLongestWait = std::chrono::milliseconds(200);  // how soon `stop` is seen
  rescan();
  open_count.store(static_cast<uint32_t>(sources_.size()), std::memory_order_relaxed);
  auto last_rescan = Clock::now();
  while (!stop.load(std::memory_order_relaxed)) {
    const auto due = last_rescan + rescan_every;
    const auto now = Clock::now();
    const auto wait =
        due <= now
            ? std::chrono::milliseconds(0)
            : std::min<std::chrono::milliseconds>(
                  kLongestWait, std::chrono::duration_cast<std::chrono::milliseconds>(due - now) +
                                    std::chrono::milliseconds(1));
    struct pollfd extras[2] = {{udev.fd(), POLLIN, 0}, {nodes.fd(), POLLIN, 0}};
    poll_with(static_cast<int>(wait.count()), extras);
    bool changed = false;
    if (extras[0].revents != 0) {
      // Also after an overrun (POLLERR): the failing receive clears the socket's error, and the
      // rescan finds what the lost events were about.
      udev.drain();
      changed = true;
    }
    if (extras[1].revents != 0 && nodes.mouse_node_changed()) changed = true;
    if (changed || lost_node_ || Clock::now() >= due) {
      rescan();
      last_rescan = Clock::now();
    }
    open_count.store(static_cast<uint32_t>(sources_.size()), std::memory_order_relaxed);
  }
}

void ReportCounter::run(std::atomic<uint32_t> &open_count) {
  const std::atomic<bool> never{false};
  for (;;) run_until(open_count, never);
}

}  // namespace qvn::bridge::linux_hid
