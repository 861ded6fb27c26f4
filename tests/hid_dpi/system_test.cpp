// The real monitor on this machine's libhidapi and libudev. The machine may have no HID device
// and no udev; the test asserts only what holds either way: the started line, one enumeration
// while nothing arrives, waits on the queue, and an end within about one pass of `stop`.
#include <gtest/gtest.h>

#include <dirent.h>

#include <fstream>
#include <future>
#include <thread>

#include "hid_dpi/fakes.h"
#include "hid_dpi/monitor.h"
#include "thread_names.h"

namespace qvn {
namespace {

using namespace std::chrono_literals;
using testing::LogCapture;
using testing::Transcript;

const std::string kStarted =
    "[HID DPI] monitor started; Nordic=0xff00/0x0002, TarnA/TarnC=0xff01/0x0010";
const std::string kStopped = "[HID DPI] monitor stopped";

// Waits for a real thread's progress, up to a generous deadline.
template <class Pred>
bool eventually(Pred pred, std::chrono::seconds deadline = 10s) {
  const auto end = std::chrono::steady_clock::now() + deadline;
  while (!pred()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(5ms);
  }
  return true;
}

bool contains(const std::vector<std::string> &lines, const std::string &line) {
  return std::find(lines.begin(), lines.end(), line) != lines.end();
}

// Counts what the loop asks of the real library and queue, passing every call through.
class CountingHid : public HidApi {
 public:
  explicit CountingHid(HidApi &real) : real_(real) {}
  Result<void> init() override { return real_.init(); }
  Result<std::vector<HidDeviceInfo>> enumerate() override {
    ++enumerations;
    return real_.enumerate();
  }
  Result<std::unique_ptr<HidDevice>> open_path(const std::string &path) override {
    return real_.open_path(path);
  }
  std::atomic<int> enumerations{0};

 private:
  HidApi &real_;
};

class CountingQueue : public HotplugQueue {
 public:
  explicit CountingQueue(HotplugQueue &real) : real_(real) {}
  std::optional<HotplugEvent> try_take() override {
    auto e = real_.try_take();
    if (e) ++events;
    return e;
  }
  TakeResult take_wait(std::chrono::milliseconds timeout) override {
    EXPECT_EQ(timeout, 200ms);
    TakeResult r = real_.take_wait(timeout);
    if (r.status == TakeStatus::Event) ++events;
    if (r.status == TakeStatus::Closed) closed = true;
    ++waits;
    return r;
  }
  void release() override { real_.release(); }
  std::atomic<int> waits{0}, events{0};
  std::atomic<bool> closed{false};

 private:
  HotplugQueue &real_;
};

bool has_hidraw_device() {
  DIR *dir = opendir("/dev");
  bool found = false;
  while (dir && !found) {
    dirent *e = readdir(dir);
    if (!e) break;
    found = std::string(e->d_name).starts_with("hidraw");
  }
  if (dir) closedir(dir);
  return found;
}

TEST(RealMonitor, StartsEnumeratesWaitsAndStopsWithinAPass) {
  if (has_hidraw_device()) {
    std::cout << "note: this machine has hidraw devices; asserting only what holds with them\n";
  }
  Transcript t;
  LogCapture capture(t);
  auto state = std::make_shared<DpiState>();
  auto source_done = std::make_shared<std::atomic<bool>>(false);
  std::unique_ptr<HotplugQueue> real_queue = start_system_hotplug(source_done);
  std::unique_ptr<HidApi> real_hid = make_system_hid_api();
  CountingHid hid(*real_hid);
  CountingQueue queue(*real_queue);

  auto finished = std::async(std::launch::async, [&] {
    monitor_loop(state, hid, queue,
                 [](std::chrono::milliseconds p) { std::this_thread::sleep_for(p); });
  });
  // Let it settle into its waits (an open queue times out every 200 ms, a closed one answers at
  // once and the loop sleeps 200 ms); with a supported device attached it reads ports instead.
  ASSERT_TRUE(eventually([&] { return queue.waits >= 2 || state->read().connected; }));
  const bool connected = state->read().connected;
  std::cout << "note: hotplug queue " << (queue.closed ? "closed (udev unavailable)" : "open")
            << "\n";
  state->stop = true;
  ASSERT_EQ(finished.wait_for(5s), std::future_status::ready) << "monitor did not end after stop";

  const auto lines = t.lines();
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines.front(), kStarted);
  EXPECT_EQ(lines.back(), kStopped);
  // One enumeration at start, and at most one more per event taken: none on a quiet machine.
  // Arrivals may come together (macOS's HID manager announces every device present at once when
  // it opens), and the events waiting then are answered by one enumeration.
  EXPECT_GE(hid.enumerations, 1);
  EXPECT_LE(hid.enumerations, 1 + queue.events);
  if (queue.events == 0) {
    EXPECT_EQ(hid.enumerations, 1);
  }
  if (!connected) {
    EXPECT_GE(queue.waits, 1);
  }
  EXPECT_EQ(state->read().connected, false);
  EXPECT_FALSE(state->read().dpi);

  // The receiving end is released at shutdown; the source's thread then ends by itself.
  real_queue.reset();
  EXPECT_TRUE(eventually([&] { return source_done->load(); })) << "hotplug source kept running";
}

TEST(RealMonitor, StartDpiMonitorRunsTheNamedThreadUntilStop) {
  Transcript t;
  LogCapture capture(t);
  auto state = std::make_shared<DpiState>();
  ASSERT_TRUE(start_dpi_monitor(state).ok());
  ASSERT_TRUE(eventually([&] { return contains(t.lines(), kStarted); }));

  EXPECT_TRUE(contains(testing::thread_names(), "hid-dpi-monitor"));

  state->stop = true;
  EXPECT_TRUE(eventually([&] { return contains(t.lines(), kStopped); }, 5s));
  // The detached thread holds its own share of the state until it has ended.
  EXPECT_TRUE(eventually([&] { return state.use_count() == 1; }, 5s));
  EXPECT_FALSE(state->read().connected);
}

}  // namespace
}  // namespace qvn
