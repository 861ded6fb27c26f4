/*
 * Plays back scripted HID devices and a scripted event queue, and records the calls in a shared
 * transcript. Opening a path yields a device that looks its script up by that path on each call,
 * so the script entry and the FakeHid must outlive the device. Reads and waits consume their
 * scripts from the front. When these run out, the fakes set the stop flag in the shared DPI state,
 * which is how a monitor loop under test comes to an end.
 */
#include "hid_dpi/fakes.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "common/hex.h"
#include "hid_dpi/protocol.h"

namespace qvn::testing {

std::string describe(const DpiState &state) {
  const DpiReading r = state.read();
  return std::string("state: dpi=") + (r.dpi ? std::to_string(*r.dpi) : "none") +
         " connected=" + (r.connected ? "true" : "false");
}

namespace {

class FakeDevice : public HidDevice {
 public:
  FakeDevice(FakeHid &hid, std::string path) : hid_(hid), path_(std::move(path)) {}
  ~FakeDevice() override {
    hid_.t_.add("hid: close " + path_);
    auto &paths = hid_.open_paths_;
    // Erasing needs a found entry, which holds because open_path adds the path before it creates
    // the device. One entry goes per close, so a second handle on the same path stays listed.
    paths.erase(std::find(paths.begin(), paths.end(), path_));
  }

  Result<size_t> read_timeout(std::span<uint8_t> buffer, int timeout_ms) override {
    // These two checks pin the caller's polling contract: a 50 ms timeout and a 256-byte buffer on
    // every read.
    EXPECT_EQ(timeout_ms, 50);
    EXPECT_EQ(buffer.size(), 256u);
    auto &reads = script().reads;
    if (reads.empty()) {
      hid_.idle_read();
      return size_t{0};
    }
    // The step leaves the queue before its callback runs, so the callback may itself change this
    // device's reads.
    ReadStep step = std::move(reads.front());
    reads.pop_front();
    if (step.before) step.before();
    if (step.kind == ReadStep::error) return make_error(step.error_text);
    if (step.kind == ReadStep::timeout) return size_t{0};
    const size_t n = std::min(step.bytes.size(), buffer.size());
    std::copy_n(step.bytes.begin(), n, buffer.begin());
    return n;
  }

  Result<size_t> write(std::span<const uint8_t> data) override {
    // Recorded before the scripted error is returned, so failed writes show too. At most nine
    // bytes are printed: a 20-byte report shows its first nine and "(20 bytes)".
    hid_.t_.add("hid: write " + path_ + " " +
                format_hex(data.first(std::min<size_t>(data.size(), 9))) + " (" +
                std::to_string(data.size()) + " bytes)");
    if (script().write_error) return make_error(*script().write_error);
    return data.size();
  }

  Result<size_t> get_report_descriptor(std::span<uint8_t> buffer) override {
    // Failed attempts count as well, since the counter moves before the descriptor is looked at.
    ++script().descriptor_reads;
    if (!script().descriptor) return make_error("descriptor unavailable");
    const auto &d = *script().descriptor;
    const size_t n = std::min(d.size(), buffer.size());
    std::copy_n(d.begin(), n, buffer.begin());
    return n;
  }

 private:
  FakeDeviceScript &script() { return hid_.devices.at(path_); }
  FakeHid &hid_;
  std::string path_;
};

}  // namespace

Result<void> FakeHid::init() {
  t_.add("hid: init");
  if (init_error) return make_error(*init_error);
  return {};
}

Result<std::vector<HidDeviceInfo>> FakeHid::enumerate() {
  t_.add("hid: enumerate");
  if (enumerations.empty()) return std::vector<HidDeviceInfo>{};
  // Copied rather than moved, because the last answer stays in the deque and is given again.
  auto answer = enumerations.front();
  if (enumerations.size() > 1) enumerations.pop_front();
  return answer;
}

Result<std::unique_ptr<HidDevice>> FakeHid::open_path(const std::string &path) {
  t_.add("hid: open " + path);
  auto it = devices.find(path);
  if (it == devices.end()) return make_error("No such device");
  // One-time failures are used up before the lasting open_error is considered. With one entry here
  // and no open_error, the first open fails and the second succeeds.
  if (!it->second.failed_opens.empty()) {
    std::string error = std::move(it->second.failed_opens.front());
    it->second.failed_opens.pop_front();
    return make_error(error);
  }
  if (it->second.open_error) return make_error(*it->second.open_error);
  open_paths_.push_back(path);
  return std::unique_ptr<HidDevice>(std::make_unique<FakeDevice>(*this, path));
}

void FakeHid::idle_read() {
  // One device running dry is not enough: another open device may still have steps to deliver, and
  // stopping early would skip them.
  const bool all_idle =
      std::all_of(open_paths_.begin(), open_paths_.end(),
                  [&](const std::string &p) { return devices.at(p).reads.empty(); });
  if (all_idle) state_->stop = true;
}

std::optional<HotplugEvent> FakeQueue::try_take() {
  if (waiting.empty()) return std::nullopt;
  HotplugEvent e = std::move(waiting.front());
  waiting.pop_front();
  return e;
}

TakeResult FakeQueue::take_wait(std::chrono::milliseconds timeout) {
  // Runs before the answer is chosen, so the callback can still add to the waits that this call
  // takes from.
  if (on_wait) on_wait(waits_taken_);
  ++waits_taken_;
  // Indexed by the numeric value of TakeStatus, so the order must match that enum's.
  static const char *const kNames[] = {"event", "timeout", "closed"};
  // The usual wait is 200 ms; any other shows in the transcript.
  if (timeout.count() != 200) t_.add("queue: wait " + std::to_string(timeout.count()) + "ms");
  TakeResult answer;
  if (!waits.empty()) {
    answer = std::move(waits.front());
    // A closed queue stays closed.
    if (waits.size() > 1 || answer.status != TakeStatus::Closed) waits.pop_front();
  } else {
    state_->stop = true;
  }
  // A closed answer moves the clock by the full timeout too; only an event leaves it unchanged.
  if (clock != nullptr && answer.status != TakeStatus::Event) *clock += timeout;
  t_.add(std::string("queue: wait -> ") + kNames[static_cast<int>(answer.status)]);
  return answer;
}

bool FakeQueue::take_missed() {
  if (!missed) return false;
  missed = false;
  t_.add("queue: events were lost");
  return true;
}

bool FakeQueue::take_access_granted() {
  if (!granted) return false;
  granted = false;
  t_.add("queue: input monitoring granted");
  return true;
}

void FakeQueue::release() {
  released = true;
  t_.add("queue: release");
}

}  // namespace qvn::testing
