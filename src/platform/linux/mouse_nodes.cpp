/*
 * Finds mouse nodes through sysfs, opens them and hands what they deliver to the registered users.
 * run_until is the loop: it sleeps in poll_with, which drains ready nodes and closes dead ones,
 * then calls rescan when a watch, a lost node or the timer asks for it. rescan compares what sysfs
 * lists with sources_, the open nodes, and opens or closes some so that the preferred kind wins
 * for a mouse. sources_ owns its descriptors and has no lock, so polling, scanning and adding
 * nodes belong on one thread.
 */
#include "platform/linux/mouse_nodes.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/inotify.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <limits>
#include <sstream>
#include <string_view>
#include <thread>

#include "common/hid_descriptor.h"
#include "common/report_descriptor_file.h"
#include "common/thread_name.h"
#include "platform/linux/udev_monitor.h"

namespace qvn::bridge::linux_hid {

namespace fs = std::filesystem;

namespace {

// A file that cannot be opened gives empty text, which bitmap_has reads as no bit set, so a device
// that vanishes during a scan simply does not count as a mouse.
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
  // With the error_code overloads a missing directory gives an empty list instead of an exception,
  // and an error midway ends the loop with the names gathered so far.
  for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
    std::string name = it->path().filename().string();
    if (name.size() > prefix.size() && name.compare(0, prefix.size(), prefix) == 0) {
      names.push_back(std::move(name));
    }
  }
  std::sort(names.begin(), names.end(), [&](const std::string &a, const std::string &b) {
    const long na = std::strtol(a.c_str() + prefix.size(), nullptr, 10);
    const long nb = std::strtol(b.c_str() + prefix.size(), nullptr, 10);
    // Equal numbers (event1 and event01) fall back to the text, which keeps the order strict, as
    // std::sort requires.
    return na != nb ? na < nb : a < b;
  });
  return names;
}

// Bit `bit` of a sysfs bitmap: hexadecimal words of one C long each, most significant first.
bool bitmap_has(const std::string &text, unsigned bit) {
  std::vector<unsigned long> words;
  std::istringstream in(text);
  std::string word;
  while (in >> word) words.push_back(std::strtoul(word.c_str(), nullptr, 16));
  constexpr unsigned kBits = 8 * sizeof(unsigned long);
  const size_t index = bit / kBits;
  // sysfs leaves out leading zero words, so a bit beyond the text is a clear bit; empty text ends
  // here too.
  if (index >= words.size()) return false;
  // Counts words from the end. With 64-bit longs BTN_LEFT (0x110 = 272) has index 4 and bit 16: in
  // "1f0000 0 0 0 0" that is the first word, and 0x1f0000 >> 16 is odd, so the bit is set.
  return (words[words.size() - 1 - index] >> (bit % kBits)) & 1u;
}

}  // namespace

bool is_inside(const std::string &path, const std::string &dir) {
  // The length test makes the index of the slash valid and rules out equal paths. The slash test
  // keeps /a/b10 from counting as inside /a/b1.
  return !dir.empty() && path.size() > dir.size() && path.compare(0, dir.size(), dir) == 0 &&
         path[dir.size()] == '/';
}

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
    // Runs before the skip below, so entries that are no mouse also give the caller its turn to
    // drain the open nodes.
    next_entry();
    if (!descriptor || !has_mouse_collection(descriptor.value())) continue;
    hidraw.push_back(
        {SourceKind::Hidraw, (fs::path(roots.dev) / name).string(), resolved(device_link)});
  }
  // Keep only the innermost of nested HID devices.
  std::vector<MouseNode> nodes;
  for (const MouseNode &outer : hidraw) {
    // is_inside is strict, so a device does not enclose itself, and a node whose device path did
    // not resolve encloses nothing and stays listed.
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

SourceKind kind_of_node(const std::string &node) {
  const size_t slash = node.rfind('/');
  const std::string name = slash == std::string::npos ? node : node.substr(slash + 1);
  // rfind with position 0 can match only at the start, which makes it a prefix test on the file
  // name.
  return name.rfind("hidraw", 0) == 0 ? SourceKind::Hidraw : SourceKind::Evdev;
}

int64_t event_time_ns(const struct input_event &event) {
  // Exact in 128 bits (at most about 2^93), then held within int64_t.
  const __int128 ns = static_cast<__int128>(event.input_event_sec) * 1'000'000'000 +
                      static_cast<__int128>(event.input_event_usec) * 1000;
  // The limit is about 9.22e18 ns, so an event of 10^10 seconds (10^19 ns) is held at the maximum
  // instead of wrapping to a negative time that would look old.
  if (ns > std::numeric_limits<int64_t>::max()) return std::numeric_limits<int64_t>::max();
  if (ns < std::numeric_limits<int64_t>::min()) return std::numeric_limits<int64_t>::min();
  return static_cast<int64_t>(ns);
}

// Compacts in place. With 24-byte events of which the second is too late, kept stays at 24 while
// at moves on to 48, the third event is copied from 48 to 24, and 48 is returned.
size_t drop_events_stamped_after(std::span<unsigned char> events, int64_t read_ns) {
  constexpr size_t kEventSize = sizeof(struct input_event);
  size_t kept = 0;
  for (size_t at = 0; at + kEventSize <= events.size(); at += kEventSize) {
    struct input_event e;
    // Copied out because a byte span promises no alignment for struct input_event.
    std::memcpy(&e, events.data() + at, kEventSize);
    if (event_time_ns(e) > read_ns) continue;
    if (kept != at) std::memcpy(events.data() + kept, events.data() + at, kEventSize);
    kept += kEventSize;
  }
  return kept;
}

int open_node_nonblocking(const std::string &node) {
  // O_NONBLOCK is essential: drain reads until EAGAIN, and a blocking descriptor would stop the
  // whole reading thread there.
  const int fd = ::open(node.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  // A folder opens for reading, and would then read as a mouse that never sends anything.
  struct stat info {};
  if (fd >= 0 && ::fstat(fd, &info) == 0 && S_ISDIR(info.st_mode)) {
    ::close(fd);
    // Set after close, which may itself change errno.
    errno = EISDIR;
    return -1;
  }
  return fd;
}

int64_t monotonic_ns() {
  struct timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<int64_t>(ts.tv_sec) * 1'000'000'000 + ts.tv_nsec;
}

MouseNodeReader::MouseNodeReader(DeviceRoots roots, SourceKind preferred, NodeOpener opener,
                                 ClockFn clock)
    : roots_(std::move(roots)),
      preferred_(preferred),
      opener_(std::move(opener)),
      clock_(std::move(clock)) {}

MouseNodeReader::~MouseNodeReader() {
  // Users are not told of these closings, so the destructor does not touch them.
  for (Source &s : sources_) ::close(s.fd);
}

std::vector<std::string> MouseNodeReader::open_nodes() const {
  std::vector<std::string> nodes;
  for (const Source &s : sources_) nodes.push_back(s.node);
  return nodes;
}

bool MouseNodeReader::open_source(const MouseNode &m) {
  // An opener that fails must leave errno set, since rescan sorts the failures by it.
  const int fd = opener_(m.node);
  if (fd < 0) return false;
  bool monotonic = false;
  if (m.kind == SourceKind::Evdev) {
    // Evdev stamps events with CLOCK_REALTIME unless told otherwise; a clock step (NTP) would
    // then show as a wild interval. Recordings and pipes refuse the request, harmlessly.
    int clock = CLOCK_MONOTONIC;
    // Only nodes that took the switch have their stamps checked in hand_events. Wall-clock stamps
    // lie far beyond the monotonic time, so on other nodes that check would throw away good
    // events.
    monotonic = ::ioctl(fd, EVIOCSCLOCKID, &clock) == 0;
  }
  sources_.push_back(Source{m.kind, fd, m.node, m.device, monotonic});
  for (NodeUser *u : users_) u->on_opened(m.node, m.kind, fd);
  return true;
}

void MouseNodeReader::close_source(size_t index) {
  Source &s = sources_[index];
  ::close(s.fd);
  // The name is saved before erase destroys its Source. Erasing shifts the later indexes down,
  // which is why both loops that call this walk backwards.
  const std::string node = std::move(s.node);
  sources_.erase(sources_.begin() + static_cast<std::ptrdiff_t>(index));
  for (NodeUser *u : users_) u->on_closed(node);
}

bool MouseNodeReader::add_node(const std::string &node, SourceKind kind) {
  // With no device path, rescan can neither match this node to a mouse nor close it in favour of
  // another node, so it stays primary.
  return open_source(MouseNode{kind, node, {}});
}

void MouseNodeReader::rescan() {
  // Cleared before the scan, because the draining during the scan may itself lose a node, and that
  // loss must still bring on another rescan.
  lost_node_ = false;
  const auto keep_draining = [this] {
    // A zero timeout takes only what is waiting, so the scan is not held up.
    if (!sources_.empty()) poll_with(0, {});
  };
  std::vector<MouseNode> found = find_mouse_nodes(roots_, keep_draining);
  // Preferred nodes come first because covered looks at sources_, which the loop below fills as it
  // goes. The stable form keeps the numeric order within each kind.
  std::stable_partition(found.begin(), found.end(),
                        [&](const MouseNode &m) { return m.kind == preferred_; });
  // Whether a node of the other kind has its mouse's preferred node open.
  const auto covered = [&](SourceKind kind, const std::string &device) {
    if (kind == preferred_) return false;
    return std::any_of(sources_.begin(), sources_.end(), [&](const Source &s) {
      if (s.kind != preferred_ || s.device.empty() || device.empty()) return false;
      // The input device lies below its HID device in sysfs (/d/hid1/input/input5 inside /d/hid1),
      // so the direction of the test depends on which kind is preferred.
      return preferred_ == SourceKind::Hidraw ? is_inside(device, s.device)
                                              : is_inside(s.device, device);
    });
  };
  const auto kept_anyway = [&](SourceKind kind) {
    return every_evdev_ && kind == SourceKind::Evdev;
  };
  scan_ = ScanOutcome{};
  scan_.mice = found.size();
  for (const MouseNode &m : found) {
    const bool open = std::any_of(sources_.begin(), sources_.end(),
                                  [&](const Source &s) { return s.node == m.node; });
    // open_source comes last, so it runs only for nodes neither open nor covered, and errno below
    // is from its failure. A preferred node that fails to open covers nothing, so the mouse's
    // other node is opened in its place.
    if (open || (!kept_anyway(m.kind) && covered(m.kind, m.device)) || open_source(m)) continue;
    if (errno == EACCES || errno == EPERM) {
      scan_.refused.push_back(m.node);
    } else if (errno == ENOENT || errno == ENODEV || errno == ENXIO) {
      scan_.missing.push_back(m.node);
    }
  }
  // A node of the other kind opened before its mouse's preferred node existed gives way (or,
  // when it is read anyway, no longer stands for its mouse).
  for (size_t i = sources_.size(); i-- > 0;) {
    const bool is_covered = covered(sources_[i].kind, sources_[i].device);
    // Worked out afresh on each rescan: an evdev node read beside its hidraw node is not primary,
    // which keeps the mouse from being counted twice, and becomes primary again at the rescan
    // after the hidraw node is lost.
    sources_[i].primary = !is_covered;
    if (is_covered && !kept_anyway(sources_[i].kind)) close_source(i);
  }
  // Taken after the closings above. Nodes from add_node count as well, so this can exceed the
  // number of mice found.
  scan_.open = sources_.size();
  scan_.evdev_open = evdev_sources();
  for (NodeUser *u : users_) u->on_scanned(scan_);
}

size_t MouseNodeReader::primary_sources() const {
  return static_cast<size_t>(
      std::count_if(sources_.begin(), sources_.end(), [](const Source &s) { return s.primary; }));
}

size_t MouseNodeReader::evdev_sources() const {
  return static_cast<size_t>(std::count_if(sources_.begin(), sources_.end(), [](const Source &s) {
    return s.kind == SourceKind::Evdev;
  }));
}

void MouseNodeReader::hand_events(Source &source, unsigned char *bytes, size_t size,
                                  int64_t read_ns) {
  if (source.monotonic) size = drop_events_stamped_after({bytes, size}, read_ns);
  // Dropping late events may leave nothing, and users are not handed an empty read.
  if (size == 0) return;
  // The bytes lie in drain's stack buffer and the name in the Source, so a user must copy whatever
  // it needs after on_read returns.
  const NodeRead read{source.node, source.kind, {bytes, size}, read_ns, source.fd, source.primary};
  for (NodeUser *u : users_) u->on_read(read);
}

// Holds a reference into sources_ while users are called, so a user must not open or close nodes
// from on_read or on_drained.
bool MouseNodeReader::drain(Source &source) {
  // Bounded per call so that one busy node cannot starve the others; poll comes back at once
  // for whatever is left.
  constexpr int kMaxReads = 256;
  constexpr size_t kEventSize = sizeof(struct input_event);
  bool alive = true;
  if (source.kind == SourceKind::Hidraw) {
    // hidraw hands over exactly one report per read (cut to the buffer if longer).
    unsigned char buffer[4096];
    for (int n = 0; n < kMaxReads; ++n) {
      const ssize_t got = ::read(source.fd, buffer, sizeof buffer);
      if (got > 0) {
        // primary keeps its default of true: a hidraw node covered by a preferred evdev node is
        // closed by rescan, not read beside it.
        const NodeRead read{
            source.node, source.kind, {buffer, static_cast<size_t>(got)}, clock_(), source.fd};
        for (NodeUser *u : users_) u->on_read(read);
        continue;
      }
      if (got < 0 && errno == EINTR) continue;
      // Zero is the end of a recording or pipe, and EAGAIN means the queue is empty for now. Other
      // errors, such as ENODEV after unplugging, mean the node is gone.
      if (got == 0 || (errno != EAGAIN && errno != EWOULDBLOCK)) alive = false;
      break;
    }
  } else {
    struct input_event events[64];
    auto *bytes = reinterpret_cast<unsigned char *>(events);
    for (int n = 0; n < kMaxReads; ++n) {
      // An incomplete event from the previous read goes first; evdev itself never splits
      // events, but a recording played through a pipe may.
      std::memcpy(bytes, source.carry, source.partial);
      const ssize_t got = ::read(source.fd, bytes + source.partial, sizeof events - source.partial);
      if (got > 0) {
        // Taken after the read, so an event stamped on the same clock before it was read cannot
        // appear to be later than read_ns.
        const int64_t read_ns = clock_();
        const size_t total = source.partial + static_cast<size_t>(got);
        // With 24-byte events and nothing carried over, 100 bytes give 96 whole ones and leave 4
        // in carry; the next read then continues at byte 4.
        const size_t whole = total / kEventSize * kEventSize;
        source.partial = total - whole;
        std::memcpy(source.carry, bytes + whole, source.partial);
        hand_events(source, bytes, whole, read_ns);
        continue;
      }
      if (got < 0 && errno == EINTR) continue;
      if (got == 0 || (errno != EAGAIN && errno != EWOULDBLOCK)) alive = false;
      break;
    }
  }
  // Also runs when the node has just ended, so a user can pass on its last batch before on_closed
  // arrives.
  for (NodeUser *u : users_) u->on_drained(source.node);
  return alive;
}

bool MouseNodeReader::poll_once(int timeout_ms, int extra_fd) {
  pollfd extra{extra_fd, POLLIN, 0};
  poll_with(timeout_ms,
            extra_fd >= 0 ? std::span<struct pollfd>(&extra, 1) : std::span<struct pollfd>());
  // Errors and hang-ups count as well as data, since poll reports them unasked.
  return extra.revents != 0;
}

void MouseNodeReader::poll_with(int timeout_ms, std::span<struct pollfd> extras) {
  pollfds_.clear();
  // Nodes go first and in order, so that pollfds_[i] belongs to sources_[i] and the extras start
  // at node_count.
  for (const Source &s : sources_) pollfds_.push_back({s.fd, POLLIN, 0});
  for (struct pollfd &e : extras) {
    e.revents = 0;
    pollfds_.push_back({e.fd, e.events, 0});
  }
  const int ready = ::poll(pollfds_.data(), pollfds_.size(), timeout_ms);
  // On a timeout, or when a signal interrupts the wait, the extras keep the zero revents set
  // above.
  if (ready <= 0) return;
  const size_t node_count = sources_.size();
  for (size_t i = 0; i < extras.size(); ++i) extras[i].revents = pollfds_[node_count + i].revents;
  // Walk backwards so that closing a node does not shift the ones still to visit.
  for (size_t i = node_count; i-- > 0;) {
    const short revents = pollfds_[i].revents;
    if (revents == 0) continue;
    // POLLNVAL means the descriptor is not open, so it is not read. A hang-up still goes through
    // drain, which takes the remaining data before it meets the end.
    const bool alive = (revents & POLLNVAL) == 0 && drain(sources_[i]);
    if (!alive) {
      close_source(i);
      lost_node_ = true;
    }
  }
}

namespace {

// Node creation and permission changes in the /dev root and its input directory. The kernel
// makes a node before udev has set its permissions, and udev may be missing altogether.
class NodeWatch {
 public:
  explicit NodeWatch(const DeviceRoots &roots)
      : input_dir_((fs::path(roots.dev) / "input").string()) {
    fd_ = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (fd_ < 0) return;
    dev_ = ::inotify_add_watch(fd_, roots.dev.c_str(), kMask);
    // Fails with -1 while the input directory does not exist; mouse_node_changed adds the watch
    // once it appears.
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
      // Records vary in length: a fixed header, then len bytes of name padded with zeros, which
      // the string_view stops at.
      for (ssize_t at = 0; at + static_cast<ssize_t>(sizeof(struct inotify_event)) <= got;) {
        const auto *event = reinterpret_cast<const struct inotify_event *>(buffer + at);
        const std::string_view name =
            event->len > 0 ? std::string_view(event->name) : std::string_view();
        if (event->wd == dev_ && name == "input" && (event->mask & IN_ISDIR) != 0) {
          // The first input device of the machine: its directory did not exist to be watched.
          input_ = ::inotify_add_watch(fd_, input_dir_.c_str(), kMask);
          // Nodes made before the new watch took hold raise no event, so a rescan has to look for
          // them.
          changed = true;
        }
        // An overflow means that events were dropped, perhaps one for a mouse, so it counts as a
        // change.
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
  // IN_ATTRIB reports the permissions being set after creation, when a node refused earlier may
  // open. Removals are not watched here; they show up as a failed read.
  static constexpr uint32_t kMask = IN_CREATE | IN_ATTRIB | IN_MOVED_TO;
  std::string input_dir_;
  int fd_ = -1;
  int dev_ = -1;
  int input_ = -1;
};

}  // namespace

void MouseNodeReader::run_until(const std::atomic<bool> &stop, std::atomic<uint32_t> *open_count,
                                std::chrono::milliseconds rescan_every,
                                std::atomic<uint32_t> *evdev_count) {
  // Listen first, then scan: a node that appears during the first scan still wakes the loop.
  linux_udev::UdevMonitor udev({"hidraw", "input"});
  NodeWatch nodes(roots_);
  const auto publish = [&] {
    if (open_count != nullptr) {
      // Relaxed order is enough, since the numbers announce no other data.
      open_count->store(static_cast<uint32_t>(primary_sources()), std::memory_order_relaxed);
    }
    if (evdev_count != nullptr) {
      evdev_count->store(static_cast<uint32_t>(evdev_sources()), std::memory_order_relaxed);
    }
  };

  using Clock = std::chrono::steady_clock;
  constexpr auto kLongestWait = std::chrono::milliseconds(200);  // how soon `stop` is seen
  rescan();
  publish();
  auto last_rescan = Clock::now();
  while (!stop.load(std::memory_order_relaxed)) {
    const auto due = last_rescan + rescan_every;
    const auto now = Clock::now();
    // The extra millisecond makes up for the cast rounding down: with 0.4 ms left the wait would
    // be 0, and the loop would spin until the rescan is due.
    const auto wait =
        due <= now
            ? std::chrono::milliseconds(0)
            : std::min<std::chrono::milliseconds>(
                  kLongestWait, std::chrono::duration_cast<std::chrono::milliseconds>(due - now) +
                                    std::chrono::milliseconds(1));
    // poll ignores negative descriptors and reports nothing for them, so the loop goes on with the
    // timer alone if neither watch could be opened.
    struct pollfd extras[2] = {{udev.fd(), POLLIN, 0}, {nodes.fd(), POLLIN, 0}};
    poll_with(static_cast<int>(wait.count()), extras);
    bool changed = false;
    if (linux_udev::UdevMonitor::failed(extras[0].revents)) {
      // An overrun: events were lost. Listen on a fresh socket, then let the rescan find what
      // they were about.
      udev.reopen();
      changed = true;
    } else if (extras[0].revents != 0) {
      udev.discard_waiting();
      // What the event was about is not looked at, since a rescan reads all the entries anyway.
      changed = true;
    }
    if (extras[1].revents != 0 && nodes.mouse_node_changed()) changed = true;
    const bool periodic = Clock::now() >= due;
    if (periodic && udev.fd() < 0) udev.reopen();  // a fresh socket that failed to open
    if (changed || lost_node_ || periodic) {
      rescan();
      // Taken after the rescan, so a slow scan does not make the next periodic one due at once.
      last_rescan = Clock::now();
    }
    publish();
  }
}

void MouseNodeReader::run(std::atomic<uint32_t> *open_count, std::atomic<uint32_t> *evdev_count) {
  const std::atomic<bool> never{false};
  // The flag is never set, so run_until does not return; the loop around it upholds [[noreturn]].
  for (;;) run_until(never, open_count, std::chrono::seconds(2), evdev_count);
}

void read_nodes_on_thread(std::unique_ptr<MouseNodeReader> reader, const char *thread_name,
                          bool follow_mice, std::function<void()> finished) {
  // thread_name is captured as a bare pointer, so its text must outlive the start of the thread,
  // as a string literal does.
  std::thread([reader = std::move(reader), thread_name, follow_mice,
               finished = std::move(finished)]() mutable {
    name_this_thread(thread_name);
    // run does not return, so the lines below serve only a reader whose nodes were added by name.
    if (follow_mice) reader->run();
    while (reader->open_sources() > 0) reader->poll_once(100);
    reader.reset();  // before the users that `finished` keeps
    if (finished) finished();
  }).detach();
}

}  // namespace qvn::bridge::linux_hid
