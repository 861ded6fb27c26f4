/*
 * Collects the times of mouse reports from device nodes and pushes them, node by node, into a
 * TimestampQueue. rescan picks one kind of node per mouse and opens the new ones; poll_once waits
 * on the open nodes, and drain empties the ready ones. Evdev times come from the events
 * themselves, hidraw times from the clock at the moment of reading. The reader owns the
 * descriptors and closes them when a node fails or the reader is destroyed.
 */
#include "bridge/linux/timing/timestamp_reader.h"

#include <errno.h>
#include <linux/input.h>
#include <sys/ioctl.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>

namespace qvn::report_timing {

namespace {

// The slash check keeps siblings apart: /d/a10 is not inside /d/a1, but /d/a1/input is. A path is
// not inside itself.
bool is_inside(const std::string &path, const std::string &dir) {
  return !dir.empty() && path.size() > dir.size() && path.compare(0, dir.size(), dir) == 0 &&
         path[dir.size()] == '/';
}

}  // namespace

std::vector<MouseNode> choose_timing_nodes(const std::vector<MouseNode> &nodes) {
  std::vector<MouseNode> chosen;
  for (const MouseNode &m : nodes) {
    if (m.kind == SourceKind::Hidraw) {
      // An evdev device beneath this HID device belongs to the same mouse, so taking both would
      // time its reports twice.
      const bool has_evdev = std::any_of(nodes.begin(), nodes.end(), [&](const MouseNode &e) {
        return e.kind == SourceKind::Evdev && is_inside(e.device, m.device);
      });
      if (has_evdev) continue;
    }
    chosen.push_back(m);
  }
  // Evdev nodes first: they are the better source.
  std::stable_partition(chosen.begin(), chosen.end(),
                        [](const MouseNode &m) { return m.kind == SourceKind::Evdev; });
  return chosen;
}

// Looks only at the last path component; whatever does not start with "hidraw" is treated as
// evdev, including a recording under another name.
SourceKind kind_of_node(const std::string &node) {
  const size_t slash = node.rfind('/');
  const std::string name = slash == std::string::npos ? node : node.substr(slash + 1);
  return name.rfind("hidraw", 0) == 0 ? SourceKind::Hidraw : SourceKind::Evdev;
}

// Accepts chunks cut at any byte. With 24-byte events, a 30-byte chunk gives one event in place
// and leaves 6 bytes in carry_; the next call first takes the missing 18.
void EvdevFrameTimes::feed(const unsigned char *bytes, size_t size, std::vector<int64_t> &t_ns) {
  constexpr size_t kEventSize = sizeof(struct input_event);
  static_assert(kEventSize <= sizeof carry_);
  while (size > 0) {
    const size_t take = std::min(size, kEventSize - partial_);
    // Complete events are read in place; only a split one goes through the carry.
    if (partial_ == 0 && take == kEventSize) {
      struct input_event e;
      std::memcpy(&e, bytes, kEventSize);
      if (e.type == EV_SYN && e.code == SYN_REPORT) {
        // Widened before multiplying, so that a 32-bit seconds field cannot overflow. 2 s and 500
        // µs give 2,000,500,000 ns.
        t_ns.push_back(static_cast<int64_t>(e.input_event_sec) * 1'000'000'000 +
                       static_cast<int64_t>(e.input_event_usec) * 1000);
      }
    } else {
      std::memcpy(carry_ + partial_, bytes, take);
      partial_ += take;
      if (partial_ == kEventSize) {
        // Reset before the recursive call, which then finds a whole event, reads it in place and
        // goes no deeper.
        partial_ = 0;
        feed(carry_, kEventSize, t_ns);
      }
    }
    bytes += take;
    size -= take;
  }
}

int64_t monotonic_ns() {
  struct timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<int64_t>(ts.tv_sec) * 1'000'000'000 + ts.tv_nsec;
}

void drop_stamps_after(std::vector<int64_t> &t_ns, int64_t read_at_ns) {
  t_ns.erase(std::remove_if(t_ns.begin(), t_ns.end(), [&](int64_t t) { return t > read_at_ns; }),
             t_ns.end());
}

TimestampReader::TimestampReader(DeviceRoots roots, NodeOpener opener, ClockFn clock)
    : roots_(std::move(roots)), opener_(std::move(opener)), clock_(std::move(clock)) {}

TimestampReader::~TimestampReader() {
  for (Source &s : sources_) ::close(s.fd);
}

bool TimestampReader::add_node(const std::string &node, SourceKind kind) {
  const int fd = opener_(node);
  if (fd < 0) return false;
  bool monotonic = false;
  if (kind == SourceKind::Evdev) {
    // Evdev stamps events with CLOCK_REALTIME unless told otherwise; a clock step (NTP) would
    // then show as a wild interval. Recordings and pipes refuse the request, harmlessly.
    int clock = CLOCK_MONOTONIC;
    monotonic = ::ioctl(fd, EVIOCSCLOCKID, &clock) == 0;
  }
  sources_.push_back(Source{kind, fd, node, {}, monotonic});
  return true;
}

void TimestampReader::rescan(TimestampQueue &queue) {
  // Opened nodes keep being read while sysfs is walked, so this scan can itself push times and
  // close nodes that are gone.
  const auto keep_reading = [&] {
    if (!sources_.empty()) poll_once(0, queue);
  };
  for (const MouseNode &m :
       choose_timing_nodes(bridge::linux_hid::find_mouse_nodes(roots_, keep_reading))) {
    const bool open = std::any_of(sources_.begin(), sources_.end(),
                                  [&](const Source &s) { return s.node == m.node; });
    if (!open) add_node(m.node, m.kind);
  }
}

// Returns false once the node has ended or failed; times read before that are still pushed.
bool TimestampReader::drain(Source &source, TimestampQueue &queue) {
  // Bounded per call so that one busy node cannot starve the others.
  constexpr int kMaxReads = 256;
  scratch_.clear();
  bool alive = true;
  unsigned char buffer[4096];
  for (int n = 0; n < kMaxReads; ++n) {
    const ssize_t got = ::read(source.fd, buffer, sizeof buffer);
    if (got > 0) {
      if (source.kind == SourceKind::Hidraw) {
        // hidraw hands over one report per read; its time is now.
        scratch_.push_back(clock_());
      } else {
        source.frames.feed(buffer, static_cast<size_t>(got), scratch_);
      }
      continue;
    }
    if (got < 0 && errno == EINTR) continue;
    if (got == 0 || (errno != EAGAIN && errno != EWOULDBLOCK)) alive = false;
    break;
  }
  // The clock is read after the last read, so a true monotonic stamp cannot lie ahead of it. Nodes
  // that refused the clock request are left alone, as their stamps may follow another clock.
  if (source.monotonic) drop_stamps_after(scratch_, clock_());
  queue.push(source.node, scratch_);
  return alive;
}

void TimestampReader::poll_once(int timeout_ms, TimestampQueue &queue) {
  pollfds_.clear();
  for (const Source &s : sources_) pollfds_.push_back({s.fd, POLLIN, 0});
  if (pollfds_.empty()) {
    // With nothing to poll, sleeping for the timeout keeps a calling loop from spinning.
    if (timeout_ms > 0) {
      timespec pause{timeout_ms / 1000, (timeout_ms % 1000) * 1'000'000L};
      nanosleep(&pause, nullptr);
    }
    return;
  }
  if (::poll(pollfds_.data(), pollfds_.size(), timeout_ms) <= 0) return;
  // Backwards, so that closing a node does not shift the ones still to visit.
  for (size_t i = pollfds_.size(); i-- > 0;) {
    const short revents = pollfds_[i].revents;
    if (revents == 0) continue;
    Source &s = sources_[i];
    if ((revents & POLLNVAL) != 0 || !drain(s, queue)) {
      ::close(s.fd);
      // Must precede the erase, since s refers into sources_. The node's last times were queued by
      // drain, so they come before this notice.
      queue.push_gone(s.node);
      sources_.erase(sources_.begin() + static_cast<std::ptrdiff_t>(i));
    }
  }
}

}  // namespace qvn::report_timing
