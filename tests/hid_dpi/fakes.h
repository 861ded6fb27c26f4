// Scripted stand-ins for the platform edge of the DPI monitor (the HID library and the
// arrival/removal queue) and a capture of the log, all writing into one transcript so that a
// test compares the whole story in order.
#pragma once

#include <chrono>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "common/log.h"
#include "hex_bytes.h"
#include "hid_dpi/dpi_state.h"
#include "hid_dpi/hid_api.h"
#include "hid_dpi/hotplug.h"

namespace qvn::testing {

class Transcript {
 public:
  void add(std::string line) {
    std::lock_guard guard(lock_);
    lines_.push_back(std::move(line));
  }
  std::vector<std::string> lines() const {
    std::lock_guard guard(lock_);
    return lines_;
  }

 private:
  mutable std::mutex lock_;
  std::vector<std::string> lines_;
};

// Sends every log line to the transcript while alive.
class LogCapture {
 public:
  explicit LogCapture(Transcript &t) {
    previous_ = set_log_sink([&t](std::string_view line) { t.add(std::string(line)); });
  }
  ~LogCapture() { set_log_sink(std::move(previous_)); }

 private:
  LogSink previous_;
};

std::string describe(const DpiState &state);  // "state: dpi=800 connected=true"

struct ReadStep {
  enum Kind { data, timeout, error } kind = timeout;
  std::vector<uint8_t> bytes;
  std::string error_text;
  std::function<void()> before;  // runs when the read is made, before it answers

  static ReadStep of(const std::string &hex) { return ReadStep{data, bytes_of(hex), {}, {}}; }
  static ReadStep none() { return ReadStep{}; }
  static ReadStep fail(std::string text) { return ReadStep{error, {}, std::move(text), {}}; }
  ReadStep then(std::function<void()> f) && {
    before = std::move(f);
    return std::move(*this);
  }
};

struct FakeDeviceScript {
  std::optional<std::vector<uint8_t>> descriptor;  // none: the descriptor read fails
  std::deque<ReadStep> reads;                      // exhausted: every read times out
  std::optional<std::string> write_error;
  std::optional<std::string> open_error;
  std::deque<std::string> failed_opens;  // the first opens fail with these, before open_error
  int descriptor_reads = 0;
};

class FakeHid : public HidApi {
 public:
  FakeHid(Transcript &t, std::shared_ptr<DpiState> state) : t_(t), state_(std::move(state)) {}

  std::optional<std::string> init_error;
  // Each enumeration takes the next answer; the last one repeats.
  std::deque<Result<std::vector<HidDeviceInfo>>> enumerations;
  std::map<std::string, FakeDeviceScript> devices;
  int open_devices = 0;

  Result<void> init() override;
  Result<std::vector<HidDeviceInfo>> enumerate() override;
  Result<std::unique_ptr<HidDevice>> open_path(const std::string &path) override;

  // A read found its script exhausted: once every open device's script is, ask the loop to stop.
  void idle_read();

  Transcript &t_;
  std::shared_ptr<DpiState> state_;
  std::vector<std::string> open_paths_;
};

class FakeQueue : public HotplugQueue {
 public:
  FakeQueue(Transcript &t, std::shared_ptr<DpiState> state) : t_(t), state_(std::move(state)) {}

  std::deque<HotplugEvent> waiting;  // taken without waiting
  // Answers of take_wait in order; once exhausted the queue answers timeout and asks the loop
  // to stop (or keeps answering closed after a closed answer).
  std::deque<TakeResult> waits;
  bool released = false;
  bool missed = false;               // the source lost events; answered once
  bool granted = false;              // input monitoring was granted; answered once
  std::function<void(int)> on_wait;  // runs at the start of each take_wait, numbered from 0
  // The test's clock, when given: a wait that ends without an event moves it by the wait.
  std::chrono::steady_clock::time_point *clock = nullptr;

  std::optional<HotplugEvent> try_take() override;
  TakeResult take_wait(std::chrono::milliseconds timeout) override;
  void release() override;
  bool take_missed() override;
  bool take_access_granted() override;

 private:
  Transcript &t_;
  std::shared_ptr<DpiState> state_;
  int waits_taken_ = 0;
};

inline TakeResult wait_event(HotplugEvent e) { return TakeResult{TakeStatus::Event, std::move(e)}; }
inline TakeResult wait_timeout() { return TakeResult{TakeStatus::Timeout, std::nullopt}; }
inline TakeResult wait_closed() { return TakeResult{TakeStatus::Closed, std::nullopt}; }

}  // namespace qvn::testing
