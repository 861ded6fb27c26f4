// HID arrival/removal events and the queue through which each platform's source hands them to
// the DPI monitor thread: the arrival contract. Each platform implements start_system_hotplug
// beside its other sources (linux/hotplug.cpp on libudev, macos/hotplug.cpp on the IOKit HID
// manager).
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

namespace qvn {

enum class HotplugKind { Arrived, Removed };

struct HotplugEvent {
  HotplugKind kind = HotplugKind::Arrived;
  std::string path;  // the platform's device path text
  std::optional<uint16_t> vendor_id;
  std::optional<uint16_t> product_id;
  std::optional<uint16_t> usage_page;
  std::optional<uint16_t> usage;
};

enum class TakeStatus { Event, Timeout, Closed };

struct TakeResult {
  TakeStatus status = TakeStatus::Timeout;
  std::optional<HotplugEvent> event;  // set when status is Event
};

// The receiving end, owned and used by the monitor thread alone.
class HotplugQueue {
 public:
  virtual ~HotplugQueue() = default;
  // The oldest waiting event; none when nothing waits (queue empty or closed).
  virtual std::optional<HotplugEvent> try_take() = 0;
  // Waits at most `timeout` for an event; a closed, drained queue answers closed at once.
  virtual TakeResult take_wait(std::chrono::milliseconds timeout) = 0;
  // Gives up the receiving end; the source notices and stops feeding it.
  virtual void release() = 0;
  // Whether the source has lost events since the last call (its own buffer overran): the
  // device set may have changed unseen. Sources that cannot lose events never say so.
  virtual bool take_missed() { return false; }
  // Whether the input-monitoring permission, which macOS requires to open HID devices, has
  // been granted since the last call: ports that failed to open may open now. Said once, and
  // only by sources that started without it.
  virtual bool take_access_granted() { return false; }
};

// The queue between a source's thread and the monitor, held by both ends (shared ownership), so
// either end may go first. The sending side pushes and closes; the receiving side is the
// HotplugQueue interface.
class HotplugChannel : public HotplugQueue {
 public:
  // Sending side. push answers false once the receiver has released the queue.
  bool push(HotplugEvent event);
  void close();
  bool released() const;
  // Events were lost; wakes a waiting receiver, whose wait then answers timeout.
  void mark_missed();
  // The input-monitoring permission arrived; wakes a waiting receiver like mark_missed.
  void mark_access_granted();

  std::optional<HotplugEvent> try_take() override;
  TakeResult take_wait(std::chrono::milliseconds timeout) override;
  void release() override;
  bool take_missed() override;
  bool take_access_granted() override;

 private:
  // Sets one of the flags below (unless released) and wakes the receiver; takes it back.
  void raise(bool &flag);
  bool take(bool &flag);

  mutable std::mutex lock_;
  std::condition_variable ready_;
  std::deque<HotplugEvent> events_;  // guarded by lock_
  bool closed_ = false;              // guarded by lock_
  bool released_ = false;            // guarded by lock_
  bool missed_ = false;              // guarded by lock_
  bool access_granted_ = false;      // guarded by lock_
};

// Receiving end of the queue wrapped for the monitor: releasing it drops the monitor's share.
class HotplugReceiver : public HotplugQueue {
 public:
  explicit HotplugReceiver(std::shared_ptr<HotplugChannel> channel)
      : channel_(std::move(channel)) {}
  ~HotplugReceiver() override { release(); }
  std::optional<HotplugEvent> try_take() override {
    return channel_ ? channel_->try_take() : std::nullopt;
  }
  TakeResult take_wait(std::chrono::milliseconds timeout) override {
    return channel_ ? channel_->take_wait(timeout) : TakeResult{TakeStatus::Closed, std::nullopt};
  }
  void release() override {
    if (channel_) channel_->release();
    channel_.reset();
  }
  bool take_missed() override { return channel_ && channel_->take_missed(); }
  bool take_access_granted() override { return channel_ && channel_->take_access_granted(); }

 private:
  std::shared_ptr<HotplugChannel> channel_;
};

// Starts the platform's arrival/removal source (libudev hidraw events on Linux, the IOKit HID
// manager on macOS) on its own thread. Where it cannot start, the queue comes back closed.
// `source_done`, when given, is set once the source's thread has ended (tests watch it).
std::unique_ptr<HotplugQueue> start_system_hotplug(
    std::shared_ptr<std::atomic<bool>> source_done = nullptr);

}  // namespace qvn
