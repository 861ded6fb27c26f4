// qvn-uhid: test devices for the VM test level, made through the kernel's uhid interface, so
// that hidraw, evdev and udev see them as real HID devices. Not part of the product.
//
//   qvn-uhid mouse RATE SECONDS [NAME] [--times FILE] [--bursts] [--on-go]
//                                           a mouse sending RATE reports per second; FILE gets
//                                           the time each report was handed to the kernel;
//                                           --bursts: moved slowly, it reports only in bursts of
//                                           2 to 9 back to back, 2 to 19 periods apart;
//                                           --on-go: it starts sending on SIGUSR1 and, done,
//                                           stays (silent) until ended
//   qvn-uhid port nordic|tarna|tarnc [--silent] [--level N] [--seconds S]
//                                           a vendor DPI port that answers as a device would
//   qvn-uhid descriptor FILE.hex [SECONDS]  a device with a recorded report descriptor that
//                                           sends each of its input reports in turn
//   qvn-uhid hostile [SECONDS]              a vendor port with an outsized output report that
//                                           never answers
//   qvn-uhid xmouse classic|hires|chatter   a mouse that plays a fixed sequence of moves, clicks
//                                           and wheel steps when sent SIGUSR1 (see run_x_mouse);
//                                           chatter: a left switch that bounces, then one wheel
//                                           step each way
//   qvn-uhid diagmouse clicks|cpi           a mouse for the diagnostics commands; on SIGUSR1
//                                           plays (see run_diag_mouse) and logs "done"
//   qvn-uhid mixmouse RATE SECONDS          a mouse that, on SIGUSR1, moves at RATE with button
//                                           changes and wheel steps mixed in (run_mixed_mouse)
//   qvn-uhid sensormouse honest|faulty|series|capped
//                                           a mouse playing a synthetic sensor's reports on
//                                           SIGUSR1 (see run_sensor_mouse) and logging "done"
//   qvn-uhid stamp                          copies standard input to standard output with each
//                                           line prefixed by the monotonic time in ms
//
// Every device logs to standard output, one line per event, each starting with the monotonic
// time in milliseconds (the clock the stamp command uses, so the two can be compared):
//   T created NAME          the device exists (UHID_CREATE2 written)
//   T start                 the kernel has bound a driver; its nodes exist
//   T open / T close        a node of the device was opened / the last one closed
//   T output RTYPE HEX      an output report (or SET_REPORT) the host sent
//   T input HEX             a DPI report sent (vendor ports only; mice send too many)
//   T count N               every 100 ms while a mouse runs: reports sent so far
//   T sent N SECONDS X      at the end of a mouse (X: its achieved rate) or a recorded device
//                           (X: how many input reports it declares): reports sent, over how long
//   T move N DX DY / T button B down|up / T wheel|pan SIGN UNITS / T done
//                           what an xmouse sends: N moves of (DX, DY); a press or release;
//                           one step up or right (SIGN 1) or down or left (-1), in UNITS
//                           reports; the end of its sequence
//   T play N M DX DY XC YC  a sensor mouse starts playing its N reports (then T done): M of
//                           them move, by DX and DY net and XC and YC counts per axis
// SIGTERM or SIGINT ends a device: it is destroyed and the process exits 0.
#include <fcntl.h>
#include <linux/uhid.h>
#include <poll.h>
#include <signal.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdarg>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "diagnostics/sensor_streams.h"

namespace {

using Bytes = std::vector<uint8_t>;

volatile sig_atomic_t g_stop = 0;
void on_signal(int) { g_stop = 1; }
volatile sig_atomic_t g_go = 0;
void on_go(int) { g_go = 1; }

int64_t now_ns() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return int64_t{ts.tv_sec} * 1'000'000'000 + ts.tv_nsec;
}

void log_event(const char *fmt, ...) __attribute__((format(printf, 1, 2)));
void log_event(const char *fmt, ...) {
  std::printf("%.3f ", now_ns() / 1e6);
  va_list args;
  va_start(args, fmt);
  std::vprintf(fmt, args);
  va_end(args);
  std::putchar('\n');
  std::fflush(stdout);
}

std::string hex(const uint8_t *data, size_t n) {
  std::string out;
  char buf[4];
  for (size_t i = 0; i < n; ++i) {
    std::snprintf(buf, sizeof buf, i ? " %02x" : "%02x", data[i]);
    out += buf;
  }
  return out;
}

[[noreturn]] void die(const char *what) {
  std::fprintf(stderr, "qvn-uhid: %s: %s\n", what, std::strerror(errno));
  std::exit(1);
}

// One uhid device. The kernel delivers its events (start, open, output reports) on the same
// file descriptor that input reports are written to.
class UhidDevice {
 public:
  UhidDevice(const Bytes &descriptor, const std::string &name, uint16_t vendor, uint16_t product) {
    fd_ = open("/dev/uhid", O_RDWR | O_CLOEXEC | O_NONBLOCK);
    if (fd_ < 0) die("open /dev/uhid");
    uhid_event ev{};
    ev.type = UHID_CREATE2;
    std::snprintf(reinterpret_cast<char *>(ev.u.create2.name), sizeof ev.u.create2.name, "%s",
                  name.c_str());
    if (descriptor.size() > sizeof ev.u.create2.rd_data) {
      std::fprintf(stderr, "qvn-uhid: descriptor too long\n");
      std::exit(1);
    }
    std::memcpy(ev.u.create2.rd_data, descriptor.data(), descriptor.size());
    ev.u.create2.rd_size = static_cast<uint16_t>(descriptor.size());
    ev.u.create2.bus = 0x03;  // BUS_USB
    ev.u.create2.vendor = vendor;
    ev.u.create2.product = product;
    send(ev);
    log_event("created %s", name.c_str());
  }
  ~UhidDevice() {
    uhid_event ev{};
    ev.type = UHID_DESTROY;
    send(ev);
    close(fd_);
  }
  UhidDevice(const UhidDevice &) = delete;
  UhidDevice &operator=(const UhidDevice &) = delete;

  void input(const uint8_t *data, size_t n) {
    uhid_event ev{};
    ev.type = UHID_INPUT2;
    ev.u.input2.size = static_cast<uint16_t>(n);
    std::memcpy(ev.u.input2.data, data, n);
    send(ev, sizeof ev.type + sizeof ev.u.input2.size + n);
  }

  // Handles the kernel's waiting events; output reports go to `on_output`. Waits at most
  // `timeout_ms` for the first one.
  template <class F>
  void pump(int timeout_ms, F &&on_output) {
    pollfd p{fd_, POLLIN, 0};
    if (poll(&p, 1, timeout_ms) <= 0) return;
    for (;;) {
      uhid_event ev{};
      const ssize_t n = read(fd_, &ev, sizeof ev);
      if (n <= 0) return;
      switch (ev.type) {
        case UHID_START:
          started_ = true;
          log_event("start");
          break;
        case UHID_STOP: log_event("stop"); break;
        case UHID_OPEN:
          ++opens_;
          log_event("open");
          break;
        case UHID_CLOSE: log_event("close"); break;
        case UHID_OUTPUT:
          log_event("output %u %s", ev.u.output.rtype,
                    hex(ev.u.output.data, ev.u.output.size).c_str());
          on_output(Bytes(ev.u.output.data, ev.u.output.data + ev.u.output.size));
          break;
        // We keep no feature reports: refuse reads at once, so that nobody waits on us, and
        // writes too unless told to take them.
        case UHID_GET_REPORT: reply(UHID_GET_REPORT_REPLY, ev.u.get_report.id, EIO); break;
        case UHID_SET_REPORT:
          log_event("output set_report %s",
                    hex(ev.u.set_report.data, ev.u.set_report.size).c_str());
          reply(UHID_SET_REPORT_REPLY, ev.u.set_report.id, accept_set_report_ ? 0 : EIO);
          break;
        default: break;
      }
    }
  }

  bool started() const { return started_; }
  unsigned opens() const { return opens_; }
  // Answer SET_REPORT with success: the kernel keeps a feature setting (a resolution
  // multiplier) only when the device took it.
  void accept_set_report() { accept_set_report_ = true; }

 private:
  void reply(uint32_t type, uint32_t id, uint16_t err) {
    uhid_event reply{};
    reply.type = type;
    // Both replies begin with the request's id and an errno.
    static_assert(offsetof(uhid_get_report_reply_req, err) ==
                  offsetof(uhid_set_report_reply_req, err));
    reply.u.set_report_reply.id = id;
    reply.u.set_report_reply.err = err;
    send(reply);
  }

  void send(const uhid_event &ev, size_t n = sizeof(uhid_event)) {
    for (;;) {
      if (write(fd_, &ev, n) >= 0) return;
      if (errno == EINTR) continue;
      if (errno == EAGAIN) {
        pollfd p{fd_, POLLOUT, 0};
        poll(&p, 1, 10);
        continue;
      }
      die("write /dev/uhid");
    }
  }

  int fd_ = -1;
  bool started_ = false;
  bool accept_set_report_ = false;
  unsigned opens_ = 0;
};

void wait_started(UhidDevice &dev) {
  const int64_t give_up = now_ns() + 10'000'000'000;
  while (!dev.started() && !g_stop && now_ns() < give_up) dev.pump(100, [](const Bytes &) {});
  if (!dev.started() && !g_stop) {
    std::fprintf(stderr, "qvn-uhid: the kernel never started the device\n");
    std::exit(1);
  }
}

void sleep_until_ns(int64_t t) {
  timespec ts{static_cast<time_t>(t / 1'000'000'000), static_cast<long>(t % 1'000'000'000)};
  while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &ts, nullptr) == EINTR && !g_stop) {
  }
}

// A five-button mouse with 16-bit X/Y, a wheel and a horizontal wheel (AC Pan):
//   0 buttons (bits 0..4) | 1..2 X | 3..4 Y | 5 wheel | 6 pan
const Bytes kMouseDescriptor = {
    0x05, 0x01, 0x09, 0x02, 0xa1, 0x01, 0x09, 0x01, 0xa1, 0x00,  // Mouse / Pointer
    0x05, 0x09, 0x19, 0x01, 0x29, 0x05, 0x15, 0x00, 0x25, 0x01,  // buttons 1..5
    0x95, 0x05, 0x75, 0x01, 0x81, 0x02, 0x95, 0x01, 0x75, 0x03, 0x81, 0x01,
    0x05, 0x01, 0x09, 0x30, 0x09, 0x31, 0x16, 0x01, 0x80, 0x26, 0xff, 0x7f,  // X, Y
    0x75, 0x10, 0x95, 0x02, 0x81, 0x06, 0x09, 0x38, 0x15, 0x81, 0x25, 0x7f,
    0x75, 0x08, 0x95, 0x01, 0x81, 0x06,                    // wheel
    0x05, 0x0c, 0x0a, 0x38, 0x02, 0x95, 0x01, 0x81, 0x06,  // AC Pan
    0xc0, 0xc0};

// Sends one report per period, each period's deadline counted from the first (an absolute
// clock: a late report does not push the later ones back), for SECONDS of wall time. A slot
// that has fully passed while the guest was held up is skipped, as a USB host's missed poll
// is, so at most one report is ever sent late: making them all up later would send dozens
// back to back, which no mouse does and which overflows the 64 reports a hidraw reader's
// queue holds before its reader has had a chance to run. With a
// times file, the monotonic time in ns at which each report's write returned, one a line,
// written at the end: uhid hands the report to the HID core within that write, so these are
// the instants the kernel's readers got it, to compare with any window of the program's.
// With `bursts`, a mouse moved slowly, which reports only when it has moved: bursts of 2 to 9
// reports one period apart, then 2 to 19 periods (4 to 38 ms at 500 Hz) without one, in a
// fixed pseudo-random order.
// With `on_go`, it waits for SIGUSR1 before its first report (a reader can have its node open
// first, so that every report sent is one it can count) and stays after its last.
int run_mouse(double rate, double seconds, const std::string &name, const char *times_path,
              bool bursts, bool on_go) {
  if (rate <= 0 || seconds <= 0) return 2;
  std::vector<int64_t> times;
  if (times_path != nullptr) times.reserve(static_cast<size_t>(rate * seconds) + 1);
  UhidDevice dev(kMouseDescriptor, name, 0x1209, 0x0001);
  wait_started(dev);
  while (on_go && !g_stop && !g_go) dev.pump(20, [](const Bytes &) {});
  const int64_t period = static_cast<int64_t>(1e9 / rate);
  const int64_t begin = now_ns();
  const int64_t end = begin + static_cast<int64_t>(seconds * 1e9);
  int64_t next = begin;
  int64_t next_pump = begin;
  int64_t next_count = begin;
  uint64_t sent = 0;
  uint32_t lcg = 12345, left_in_burst = 2;
  const auto draw = [&lcg](uint32_t from, uint32_t to) {
    lcg = lcg * 1103515245u + 12345u;
    return from + (lcg >> 16) % (to - from + 1);
  };
  while (!g_stop && next < end && now_ns() < end) {
    sleep_until_ns(next);
    // Move right and back, so the pointer stays put over a long run.
    const int16_t dx = (sent & 1) ? -1 : 1;
    const uint8_t report[7] = {
        0, static_cast<uint8_t>(dx & 0xff), static_cast<uint8_t>((dx >> 8) & 0xff), 0, 0, 0, 0};
    dev.input(report, sizeof report);
    if (times_path != nullptr) times.push_back(now_ns());
    ++sent;
    next += period;
    if (bursts && --left_in_burst == 0) {
      next += (draw(2, 19) - 1) * period;
      left_in_burst = draw(2, 9);
    }
    if (const int64_t behind = now_ns() - next; behind > period) next += behind / period * period;
    if (const int64_t t = now_ns(); t >= next_pump) {
      dev.pump(0, [](const Bytes &) {});
      next_pump = t + 5'000'000;
    }
    if (const int64_t t = now_ns(); t >= next_count) {
      log_event("count %llu", static_cast<unsigned long long>(sent));
      next_count += 100'000'000;
    }
  }
  const double took = (now_ns() - begin) / 1e9;
  log_event("sent %llu %.3f %.2f", static_cast<unsigned long long>(sent), took, sent / took);
  if (times_path != nullptr) {
    std::FILE *f = std::fopen(times_path, "w");
    if (f == nullptr) die(times_path);
    for (int64_t t : times) std::fprintf(f, "%lld\n", static_cast<long long>(t));
    if (std::fclose(f) != 0) die(times_path);
  }
  while (on_go && !g_stop) dev.pump(50, [](const Bytes &) {});
  return 0;
}

// The same mouse with a Resolution Multiplier (a feature field, 0..1 mapped to 1..8) over the
// wheel and over the pan, each in its own logical collection as the HID usage tables ask. The
// kernel sets both to their maximum when it binds the device (a SET_REPORT that the device must
// accept, or they fall back to 1), so a wheel unit is then an eighth of a step:
// REL_WHEEL_HI_RES 15 each, REL_WHEEL once every eight. The input report is the same.
const Bytes kHiResMouseDescriptor = {
    0x05, 0x01, 0x09, 0x02, 0xa1, 0x01, 0x09, 0x01, 0xa1, 0x00,  // Mouse / Pointer
    0x05, 0x09, 0x19, 0x01, 0x29, 0x05, 0x15, 0x00, 0x25, 0x01,  // buttons 1..5
    0x95, 0x05, 0x75, 0x01, 0x81, 0x02, 0x95, 0x01, 0x75, 0x03, 0x81, 0x01,
    0x05, 0x01, 0x09, 0x30, 0x09, 0x31, 0x16, 0x01, 0x80, 0x26, 0xff, 0x7f,  // X, Y
    0x75, 0x10, 0x95, 0x02, 0x81, 0x06, 0xa1, 0x02,                          // logical collection
    0x09, 0x48, 0x15, 0x00, 0x25, 0x01, 0x35, 0x01, 0x45, 0x08,  // Resolution Multiplier
    0x75, 0x02, 0x95, 0x01, 0xb1, 0x02, 0x35, 0x00, 0x45, 0x00, 0x09, 0x38,
    0x15, 0x81, 0x25, 0x7f, 0x75, 0x08, 0x95, 0x01, 0x81, 0x06,  // wheel
    0xc0, 0xa1, 0x02,                                            // logical collection
    0x09, 0x48, 0x15, 0x00, 0x25, 0x01, 0x35, 0x01, 0x45, 0x08,  // Resolution Multiplier
    0x75, 0x02, 0x95, 0x01, 0xb1, 0x02, 0x35, 0x00, 0x45, 0x00, 0x05, 0x0c,
    0x0a, 0x38, 0x02, 0x15, 0x81, 0x25, 0x7f, 0x75, 0x08, 0x95, 0x01,  // AC Pan
    0x81, 0x06, 0xc0, 0x75, 0x04, 0x95, 0x01, 0xb1, 0x01,  // the feature report's padding to a byte
    0xc0, 0xc0};

// The mouse of the X rows. Once started it waits for SIGUSR1 (the X server has taken the
// device), then plays, logging each action as it sends it:
//   20 moves of (+7, -3); buttons 1 to 5 each pressed and released; wheel 3 steps up, 2 down;
//   pan 2 steps right, 1 left.
// A step is one report of +-1, or with `hires` eight of them (a step is eight units there),
// sent close together as a hand turns a wheel. Actions are spaced well apart, so that no input
// stack between the node and X may take two for one (button debouncing, wheel direction
// changes). Afterwards the device stays until SIGTERM.
// Waits `ms`, answering the kernel's requests every `pump_ms`, unless asked to stop.
void pause_answering(UhidDevice &dev, int ms, int pump_ms) {
  const int64_t until = now_ns() + int64_t{ms} * 1'000'000;
  while (!g_stop && now_ns() < until) dev.pump(pump_ms, [](const Bytes &) {});
}

// One report of the test mice (both descriptors lay it out alike): buttons, 16-bit X and Y
// (little-endian), wheel, pan.
void send_mouse_report(UhidDevice &dev, uint8_t buttons, int16_t dx, int16_t dy, int8_t wheel,
                       int8_t pan) {
  const uint8_t r[7] = {buttons,
                        static_cast<uint8_t>(dx & 0xff),
                        static_cast<uint8_t>((dx >> 8) & 0xff),
                        static_cast<uint8_t>(dy & 0xff),
                        static_cast<uint8_t>((dy >> 8) & 0xff),
                        static_cast<uint8_t>(wheel),
                        static_cast<uint8_t>(pan)};
  dev.input(r, sizeof r);
}

int run_x_mouse(const std::string &kind) {
  const bool hires = kind == "hires";
  const bool chatter = kind == "chatter";
  if (!hires && !chatter && kind != "classic") return 2;
  UhidDevice dev(hires ? kHiResMouseDescriptor : kMouseDescriptor,
                 hires ? "Quorvane test hi-res mouse" : "Quorvane test mouse", 0x1209,
                 hires ? 0x0007 : 0x0006);
  dev.accept_set_report();
  wait_started(dev);
  const auto pause_ms = [&dev](int ms) { pause_answering(dev, ms, 5); };
  const auto report = [&dev](uint8_t buttons, int16_t dx, int16_t dy, int8_t wheel, int8_t pan) {
    send_mouse_report(dev, buttons, dx, dy, wheel, pan);
  };
  while (!g_stop && !g_go) pause_ms(20);

  if (chatter) {
    // A switch that bounces: press, release 3 ms later, press 5 ms later, then a clean release.
    // A display server's debouncing makes one click of it; the mouse sent two.
    constexpr struct {
      bool down;
      int then_ms;
    } kBounce[] = {{true, 3}, {false, 5}, {true, 100}, {false, 150}};
    for (const auto &b : kBounce) {
      log_event("button 1 %s", b.down ? "down" : "up");
      report(b.down ? 1 : 0, 0, 0, 0, 0);
      pause_ms(b.then_ms);
    }
    log_event("wheel 1 1");
    report(0, 0, 0, 1, 0);
    pause_ms(150);
    log_event("pan -1 1");
    report(0, 0, 0, 0, -1);
    log_event("done");
    while (!g_stop) pause_ms(50);
    return 0;
  }

  constexpr int kMoves = 20;
  constexpr int16_t kDx = 7, kDy = -3;
  log_event("move %d %d %d", kMoves, kDx, kDy);
  for (int i = 0; i < kMoves && !g_stop; ++i) {
    report(0, kDx, kDy, 0, 0);
    pause_ms(30);
  }
  pause_ms(100);
  for (int b = 1; b <= 5 && !g_stop; ++b) {
    log_event("button %d down", b);
    report(static_cast<uint8_t>(1u << (b - 1)), 0, 0, 0, 0);
    pause_ms(120);
    log_event("button %d up", b);
    report(0, 0, 0, 0, 0);
    pause_ms(120);
  }
  const int units = hires ? 8 : 1;
  struct Steps {
    bool pan;
    int8_t sign;
    int count;
  };
  constexpr Steps kSteps[] = {{false, 1, 3}, {false, -1, 2}, {true, 1, 2}, {true, -1, 1}};
  for (const Steps &s : kSteps) {
    for (int i = 0; i < s.count && !g_stop; ++i) {
      log_event("%s %d %d", s.pan ? "pan" : "wheel", s.sign, units);
      for (int u = 0; u < units; ++u) {
        report(0, 0, 0, s.pan ? 0 : s.sign, s.pan ? s.sign : 0);
        if (u + 1 < units) pause_ms(10);
      }
      pause_ms(150);
    }
  }
  log_event("done");
  while (!g_stop) pause_ms(50);
  return 0;
}

// The mouse of the diagnostics rows. Once started it waits for SIGUSR1, then plays:
//   clicks: left pressed, released 3 ms later, pressed 5 ms later, released (one bounce);
//           right double-clicked cleanly, presses 120 ms apart (no bounce); the wheel three
//           steps up 20 ms apart, one step down, three up (one reversal);
//   cpi:    left held while the mouse moves (+5455, -3150), 6299 counts at 30 degrees, in 97
//           reports 2 ms apart; then released.
int run_diag_mouse(const std::string &kind) {
  const bool cpi = kind == "cpi";
  if (!cpi && kind != "clicks") return 2;
  UhidDevice dev(kMouseDescriptor, "Quorvane test mouse", 0x1209, 0x0008);
  dev.accept_set_report();
  wait_started(dev);
  const auto pause_ms = [&dev](int ms) { pause_answering(dev, ms, 1); };
  const auto report = [&dev](uint8_t buttons, int16_t dx, int16_t dy, int8_t wheel) {
    send_mouse_report(dev, buttons, dx, dy, wheel, 0);
  };
  while (!g_stop && !g_go) pause_ms(20);
  if (cpi) {
    constexpr int kReports = 97, kDx = 5455, kDy = -3150;
    log_event("button 1 down");
    report(1, 0, 0, 0);
    pause_ms(20);
    int done_x = 0, done_y = 0;
    for (int i = 1; i <= kReports && !g_stop; ++i) {
      const int x = kDx * i / kReports, y = kDy * i / kReports;
      report(1, static_cast<int16_t>(x - done_x), static_cast<int16_t>(y - done_y), 0);
      done_x = x, done_y = y;
      pause_ms(2);
    }
    log_event("move %d %d", done_x, done_y);
    pause_ms(20);
    log_event("button 1 up");
    report(0, 0, 0, 0);
  } else {
    constexpr struct {
      uint8_t buttons;
      int then_ms;
    } kClicks[] = {{1, 3},  {0, 5},  {1, 100}, {0, 300},   // a bouncing left switch
                   {2, 60}, {0, 60}, {2, 60},  {0, 300}};  // a clean right double click
    for (const auto &c : kClicks) {
      log_event("buttons %d", c.buttons);
      report(c.buttons, 0, 0, 0);
      pause_ms(c.then_ms);
    }
    for (const int step : {1, 1, 1, -1, 1, 1, 1}) {
      log_event("wheel %d 1", step);
      report(0, 0, 0, static_cast<int8_t>(step));
      pause_ms(20);
    }
  }
  log_event("done");
  while (!g_stop) pause_ms(50);
  return 0;
}

// The mouse of the lost-events benchmark. Once started it waits for SIGUSR1, then sends RATE
// reports a second for SECONDS, every one moving (+1, -1), every 16th changing the left button
// (pressed, then released) and every 10th turning the wheel a step (up, then down, in turn);
// the last report lets go of the button. It does not catch up when late. Logs what it sent:
//   T mixed REPORTS DX DY PRESSES RELEASES UP DOWN   and   T sent N SECONDS RATE
int run_mixed_mouse(double rate, double seconds) {
  if (rate <= 0 || seconds <= 0) return 2;
  UhidDevice dev(kMouseDescriptor, "Quorvane test mixed mouse", 0x1209, 0x0009);
  dev.accept_set_report();
  wait_started(dev);
  while (!g_stop && !g_go) pause_answering(dev, 20, 5);
  const int64_t period = static_cast<int64_t>(1e9 / rate);
  const int64_t begin = now_ns();
  const int64_t end = begin + static_cast<int64_t>(seconds * 1e9);
  int64_t next = begin, next_pump = begin;
  uint64_t sent = 0, presses = 0, releases = 0, up = 0, down = 0;
  bool held = false;
  const auto send = [&](int8_t wheel) {
    send_mouse_report(dev, held ? 1 : 0, 1, -1, wheel, 0);
    ++sent;
  };
  while (!g_stop && now_ns() < end) {
    sleep_until_ns(next);
    int8_t wheel = 0;
    if (sent % 16 == 15) {
      held = !held;
      ++(held ? presses : releases);
    }
    if (sent % 10 == 9) {
      wheel = (sent / 10) % 2 == 0 ? 1 : -1;
      ++(wheel > 0 ? up : down);
    }
    send(wheel);
    next += period;
    if (const int64_t behind = now_ns() - next; behind > period) next += behind / period * period;
    if (const int64_t t = now_ns(); t >= next_pump) {
      dev.pump(0, [](const Bytes &) {});
      next_pump = t + 5'000'000;
    }
  }
  if (held) {
    held = false;
    ++releases;
    send(0);
  }
  const double took = (now_ns() - begin) / 1e9;
  log_event("mixed %llu %lld %lld %llu %llu %llu %llu", static_cast<unsigned long long>(sent),
            static_cast<long long>(sent), -static_cast<long long>(sent),
            static_cast<unsigned long long>(presses), static_cast<unsigned long long>(releases),
            static_cast<unsigned long long>(up), static_cast<unsigned long long>(down));
  log_event("sent %llu %.3f %.2f", static_cast<unsigned long long>(sent), took, sent / took);
  while (!g_stop) pause_answering(dev, 50, 5);
  return 0;
}

// The mouse of the sensor rows: the synthetic sensors of the unit tables
// (tests/diagnostics/sensor_streams.h), reporting only when moved, at 125 Hz: an evdev
// reader's queue holds about 20 frames of a mouse, which a guest under TCG, late by tens of
// milliseconds, overruns at 1000 Hz and drops. Once started it waits for SIGUSR1, plays its
// reports at their times, stays still to the end of its stream and logs "done". A mouse held
// up keeps its rests whole: a report after a gap of 50 ms or more waits that gap from the one
// before it, however late that one was.
//   honest: an honest sensor through the snapping and acceleration procedures, then 12 s still;
//   faulty: the same hand on a sensor that snaps a diagonal into axis-only runs, counts 8 %
//           more on fast strokes and jitters by a count and back every 500 ms at rest;
//   series: an honest sensor through strokes of rising speed over one distance;
//   capped: the same on a sensor whose reports carry at most 127 counts.
int run_sensor_mouse(const std::string &kind) {
  using namespace qvn::sensor_streams;
  const bool series = kind == "series" || kind == "capped";
  Mouse mouse;
  mouse.period_ns = 8'000'000;
  if (kind == "faulty") {
    mouse = jittery(accelerating(staircase(mouse)));
  } else if (kind == "capped") {
    mouse = capped(mouse);
  } else if (kind != "honest" && kind != "series") {
    return 2;
  }
  Hand hand(mouse, 0);
  if (series) {
    rising_series(hand);
  } else {
    snapping_strokes(hand);
    acceleration_pairs(hand);
    lie_still(hand);
  }
  UhidDevice dev(kMouseDescriptor, "Quorvane test mouse", 0x1209, 0x0009);
  dev.accept_set_report();
  wait_started(dev);
  while (!g_stop && !g_go) pause_answering(dev, 20, 1);
  // What it plays, as a reader that counts every report once must sum it: motion reports (a
  // report with no motion makes no event), net counts and counts per axis.
  long long moved = 0, dx = 0, dy = 0, x_counts = 0, y_counts = 0;
  for (const Report &r : hand.reports()) {
    const int16_t x = static_cast<int16_t>(r.dx), y = static_cast<int16_t>(r.dy);
    moved += (x != 0 || y != 0) ? 1 : 0;
    dx += x;
    dy += y;
    x_counts += x < 0 ? -x : x;
    y_counts += y < 0 ? -y : y;
  }
  log_event("play %zu %lld %lld %lld %lld %lld", hand.reports().size(), moved, dx, dy, x_counts,
            y_counts);
  int64_t begin = now_ns();
  int64_t next_pump = begin, last_at = begin, last_t = 0;
  for (const Report &r : hand.reports()) {
    if (g_stop) break;
    if (r.t_ns - last_t >= 50'000'000) begin = std::max(begin, last_at - last_t);
    sleep_until_ns(begin + r.t_ns);
    last_at = now_ns();
    last_t = r.t_ns;
    send_mouse_report(dev, 0, static_cast<int16_t>(r.dx), static_cast<int16_t>(r.dy), 0, 0);
    // Held up, it sends what fell due back to back: a pause between them lets a reader on the
    // same CPU take each in before the node's queue (about 20 reports) overflows.
    if (now_ns() > begin + r.t_ns + 2'000'000) sleep_until_ns(now_ns() + 200'000);
    if (const int64_t t = now_ns(); t >= next_pump) {
      dev.pump(0, [](const Bytes &) {});
      next_pump = t + 5'000'000;
    }
  }
  while (!g_stop && now_ns() < begin + hand.now_ns()) pause_answering(dev, 50, 5);
  log_event("done");
  while (!g_stop) pause_answering(dev, 50, 5);
  return 0;
}

// Vendor ports. Layouts as the devices send them (offsets from the report's first byte, which
// for TarnC is the report ID 0xF0):
//   Nordic  level: 06 | 2 unused | DPI u16 LE
//   TarnA   table: AA 0E | 10 unused | level | 6 x DPI u16 LE     (no report IDs)
//           level: AA FA | 6 unused | 10 | level | rate code
//   TarnC   table: F0 | 0E | 10 unused | level | 6 x DPI u16 LE
//           level: F0 | FA | 7 unused | level | rate code
const Bytes kNordicDescriptor = {0x06, 0x00, 0xff, 0x09, 0x02, 0xa1, 0x01, 0x09, 0x01,
                                 0x15, 0x00, 0x26, 0xff, 0x00, 0x75, 0x08, 0x95, 0x08,
                                 0x81, 0x02, 0x09, 0x02, 0x95, 0x08, 0x91, 0x02, 0xc0};
const Bytes kTarnADescriptor = {0x06, 0x01, 0xff, 0x09, 0x10, 0xa1, 0x01, 0x09, 0x01,
                                0x15, 0x00, 0x26, 0xff, 0x00, 0x75, 0x08, 0x95, 0x40,
                                0x81, 0x02, 0x09, 0x02, 0x95, 0x40, 0x91, 0x02, 0xc0};
const Bytes kTarnCDescriptor = {0x06, 0x01, 0xff, 0x09, 0x10, 0xa1, 0x01, 0x85, 0xf0, 0x09,
                                0x01, 0x15, 0x00, 0x26, 0xff, 0x00, 0x75, 0x08, 0x95, 0x3f,
                                0x81, 0x02, 0x09, 0x02, 0x95, 0x3f, 0x91, 0x02, 0xc0};
// A TarnC-like port whose output report 0xF0 has the largest report count the kernel takes
// (12288, HID_MAX_USAGES) of two-bit fields: 3073 bytes with the ID. Larger reports never reach
// a hidraw node through uhid (the kernel refuses reports above 4096 bytes for it).
const Bytes kHostileDescriptor = {0x06, 0x01, 0xff, 0x09, 0x10, 0xa1, 0x01, 0x85, 0xf0, 0x09, 0x01,
                                  0x15, 0x00, 0x26, 0xff, 0x00, 0x75, 0x08, 0x95, 0x3f, 0x81, 0x02,
                                  0x09, 0x02, 0x75, 0x02, 0x96, 0x00, 0x30, 0x91, 0x02, 0xc0};

// The table the Tarn ports report, and the Nordic port's DPI.
constexpr uint16_t kTable[6] = {400, 800, 1600, 3200, 6400, 12800};
constexpr uint16_t kNordicDpi = 1600;

Bytes tarn_table_report(bool tarn_c, uint8_t level) {
  Bytes r = tarn_c ? Bytes{0xf0, 0x0e} : Bytes{0xaa, 0x0e};
  r.resize(12);
  r.push_back(level);
  for (uint16_t v : kTable) {
    r.push_back(static_cast<uint8_t>(v & 0xff));
    r.push_back(static_cast<uint8_t>(v >> 8));
  }
  r.resize(64, 0);
  return r;
}

Bytes tarn_level_report(bool tarn_c, uint8_t level) {
  Bytes r = tarn_c ? Bytes{0xf0, 0xfa} : Bytes{0xaa, 0xfa};
  r.resize(tarn_c ? 9 : 8);
  if (!tarn_c) r.push_back(0x10);
  r.push_back(level);
  r.push_back(0x04);  // rate code
  r.resize(64, 0);
  return r;
}

int run_port(const std::string &kind, bool silent, uint8_t level, double seconds) {
  const bool nordic = kind == "nordic", tarn_a = kind == "tarna", tarn_c = kind == "tarnc";
  if (!nordic && !tarn_a && !tarn_c) return 2;
  const Bytes &descriptor = nordic   ? kNordicDescriptor
                            : tarn_a ? kTarnADescriptor
                                     : kTarnCDescriptor;
  UhidDevice dev(descriptor, "Quorvane test " + kind + " port", 0x1209,
                 nordic   ? 0x0002
                 : tarn_a ? 0x0003
                          : 0x0004);
  const int64_t end = now_ns() + static_cast<int64_t>(seconds * 1e9);
  // What the port sends next, and when.
  struct Pending {
    int64_t at;
    Bytes report;
  };
  std::vector<Pending> pending;
  bool opened_once = false;
  auto send = [&](const Bytes &r) {
    dev.input(r.data(), r.size());
    log_event("input %s", hex(r.data(), r.size()).c_str());
  };
  while (!g_stop && now_ns() < end) {
    dev.pump(20, [&](const Bytes &out) {
      if (silent || nordic) return;
      // Answer the DPI-table request (report ID, then the protocol's request bytes) with the
      // table, then a level change a moment later, as the devices do.
      const bool request =
          tarn_a ? out.size() >= 4 && out[0] == 0x00 && out[1] == 0x55 && out[2] == 0x0e
                 : out.size() >= 3 && out[0] == 0xf0 && out[1] == 0x0e && out[2] == 0x01;
      if (!request) return;
      const int64_t t = now_ns();
      pending.push_back({t + 50'000'000, tarn_table_report(tarn_c, 3)});
      pending.push_back({t + 400'000'000, tarn_level_report(tarn_c, level)});
    });
    // The Nordic port reports its DPI by itself: a second after the host opens it (later than
    // a Tarn port answers, so that both values can be seen), then every two seconds.
    if (nordic && dev.opens() > 0 && pending.empty()) {
      const uint8_t lo = kNordicDpi & 0xff, hi = kNordicDpi >> 8;
      pending.push_back({now_ns() + (opened_once ? 2'000'000'000 : 1'000'000'000),
                         Bytes{0x06, 0x00, 0x00, lo, hi, 0, 0, 0}});
      opened_once = true;
    }
    const int64_t t = now_ns();
    for (size_t i = 0; i < pending.size();) {
      if (pending[i].at <= t) {
        send(pending[i].report);
        pending.erase(pending.begin() + static_cast<long>(i));
      } else {
        ++i;
      }
    }
  }
  return 0;
}

int run_hostile(double seconds) {
  UhidDevice dev(kHostileDescriptor, "Quorvane test hostile port", 0x1209, 0x0005);
  const int64_t end = now_ns() + static_cast<int64_t>(seconds * 1e9);
  while (!g_stop && now_ns() < end) dev.pump(50, [](const Bytes &) {});
  return 0;
}

Bytes read_hex_file(const char *path) {
  std::ifstream in(path);
  if (!in) die(path);
  Bytes out;
  std::string word;
  while (in >> word) out.push_back(static_cast<uint8_t>(std::stoul(word, nullptr, 16)));
  return out;
}

// The byte length of every input report a descriptor declares, by report ID (0: none), the ID
// byte included. Enough of the item grammar for the recorded devices: short items, long items
// skipped, Push/Pop of the globals that matter here.
std::map<uint8_t, size_t> input_report_lengths(const Bytes &d) {
  struct Globals {
    uint32_t size = 0, count = 0;
    uint8_t id = 0;
  } g;
  std::vector<Globals> stack;
  std::map<uint8_t, size_t> bits;
  for (size_t i = 0; i < d.size();) {
    const uint8_t prefix = d[i];
    if (prefix == 0xfe) {  // long item: size in the next byte
      i += 3 + (i + 1 < d.size() ? d[i + 1] : 0);
      continue;
    }
    const size_t n = (prefix & 3) == 3 ? 4 : (prefix & 3);
    uint32_t value = 0;
    for (size_t k = 0; k < n && i + 1 + k < d.size(); ++k)
      value |= uint32_t{d[i + 1 + k]} << (8 * k);
    switch (prefix & 0xfc) {
      case 0x74: g.size = value; break;
      case 0x94: g.count = value; break;
      case 0x84: g.id = static_cast<uint8_t>(value); break;
      case 0xa4: stack.push_back(g); break;
      case 0xb4:
        if (!stack.empty()) {
          g = stack.back();
          stack.pop_back();
        }
        break;
      case 0x80: bits[g.id] += size_t{g.size} * g.count; break;
      default: break;
    }
    i += 1 + n;
  }
  std::map<uint8_t, size_t> out;
  for (auto [id, b] : bits) {
    if (b > 0) out[id] = (b + 7) / 8 + (id != 0 ? 1 : 0);
  }
  return out;
}

// Sends each of the device's input reports in turn (all zero but the ID), 250 per second, for
// SECONDS of wall time.
int run_descriptor(const char *path, double seconds) {
  const Bytes descriptor = read_hex_file(path);
  const auto lengths = input_report_lengths(descriptor);
  std::string name = path;
  name = name.substr(name.find_last_of('/') + 1);
  UhidDevice dev(descriptor, name, 0x1209, 0x0010);
  wait_started(dev);
  const int64_t period = 4'000'000;
  const int64_t begin = now_ns();
  const int64_t end = begin + static_cast<int64_t>(seconds * 1e9);
  int64_t next = begin;
  uint64_t sent = 0;
  auto it = lengths.begin();
  while (!g_stop && next < end && now_ns() < end && !lengths.empty()) {
    sleep_until_ns(next);
    Bytes r(std::min<size_t>(it->second, UHID_DATA_MAX), 0);
    r[0] = it->first;  // the report ID, or the first data byte (zero) of an unnumbered report
    dev.input(r.data(), r.size());
    ++sent;
    if (++it == lengths.end()) it = lengths.begin();
    next += period;
    dev.pump(0, [](const Bytes &) {});
  }
  log_event("sent %llu %.3f %zu", static_cast<unsigned long long>(sent), (now_ns() - begin) / 1e9,
            lengths.size());
  return 0;
}

int run_stamp() {
  std::string line;
  char buf[65536];
  while (std::fgets(buf, sizeof buf, stdin) != nullptr) {
    line += buf;
    if (line.empty() || line.back() != '\n') continue;
    std::printf("%.3f %s", now_ns() / 1e6, line.c_str());
    std::fflush(stdout);
    line.clear();
  }
  return 0;
}

}  // namespace

int main(int argc, char **argv) {
  struct sigaction action {};
  action.sa_handler = on_signal;
  sigaction(SIGTERM, &action, nullptr);
  sigaction(SIGINT, &action, nullptr);
  action.sa_handler = on_go;
  sigaction(SIGUSR1, &action, nullptr);
  const std::string_view cmd = argc > 1 ? argv[1] : "";
  if (cmd == "mouse" && argc >= 4) {
    std::string name = "Quorvane test mouse";
    const char *times = nullptr;
    bool bursts = false, on_go = false;
    for (int i = 4; i < argc; ++i) {
      if (std::string_view(argv[i]) == "--times" && i + 1 < argc)
        times = argv[++i];
      else if (std::string_view(argv[i]) == "--bursts")
        bursts = true;
      else if (std::string_view(argv[i]) == "--on-go")
        on_go = true;
      else
        name = argv[i];
    }
    return run_mouse(std::atof(argv[2]), std::atof(argv[3]), name, times, bursts, on_go);
  }
  if (cmd == "port" && argc >= 3) {
    bool silent = false;
    uint8_t level = 5;
    double seconds = 3600;
    for (int i = 3; i < argc; ++i) {
      const std::string_view a = argv[i];
      if (a == "--silent")
        silent = true;
      else if (a == "--level" && i + 1 < argc)
        level = static_cast<uint8_t>(std::atoi(argv[++i]));
      else if (a == "--seconds" && i + 1 < argc)
        seconds = std::atof(argv[++i]);
      else
        return 2;
    }
    return run_port(argv[2], silent, level, seconds);
  }
  if (cmd == "descriptor" && argc >= 3)
    return run_descriptor(argv[2], argc > 3 ? std::atof(argv[3]) : 3600);
  if (cmd == "hostile") return run_hostile(argc > 2 ? std::atof(argv[2]) : 3600);
  if (cmd == "xmouse" && argc >= 3) return run_x_mouse(argv[2]);
  if (cmd == "diagmouse" && argc >= 3) return run_diag_mouse(argv[2]);
  if (cmd == "mixmouse" && argc >= 4)
    return run_mixed_mouse(std::atof(argv[2]), std::atof(argv[3]));
  if (cmd == "sensormouse" && argc >= 3) return run_sensor_mouse(argv[2]);
  if (cmd == "stamp") return run_stamp();
  std::fprintf(
      stderr,
      "usage: qvn-uhid mouse RATE SECONDS [NAME] [--times FILE] | port nordic|tarna|tarnc [--silent] "
      "[--level N] [--seconds S] | descriptor FILE.hex [SECONDS] | hostile [SECONDS] | xmouse classic|hires|chatter | diagmouse clicks|cpi | mixmouse RATE SECONDS | sensormouse honest|faulty|series|capped | stamp\n");
  return 2;
}
