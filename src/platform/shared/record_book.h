// What every platform's device feed keeps for its caller, filled by its reading thread: the
// devices' names, the records read and the devices lost since the caller last took them. Not
// locked: the feed holds its own lock around every call.
#pragma once

#include <stdint.h>

#include <mutex>
#include <span>
#include <string>
#include <vector>

#include "platform/device_feed.h"
#include "platform/native_event.h"

namespace qvn::diagnostics {

class RecordBook {
 public:
  // A device seen for the first time, or again after it left: its number, from 1.
  uint32_t add_device(std::string name) {
    names_.push_back(std::move(name));
    return static_cast<uint32_t>(names_.size());
  }
  void device_lost(uint32_t device) { lost_.push_back(device); }

  // One report's records, as the platform's reader made them, given out as every platform gives
  // them: presses, then its motion (the DeviceMotion record), then releases and wheel steps, so
  // that a stroke's last counts lie before the release that ends it. Pointer motion, which
  // carries a location and no device counts, is no device record and is passed over.
  void add_report(uint32_t device, std::span<const NativeMouseEvent> events);

  void take(std::vector<DeviceRecord> &records, std::vector<uint32_t> &lost);
  std::string name(uint32_t device) const {
    return device >= 1 && device <= names_.size() ? names_[device - 1] : std::string();
  }
  uint32_t opened() const { return static_cast<uint32_t>(names_.size()); }

 private:
  // One record as a device record; other kinds are passed over.
  void add(uint32_t device, const NativeMouseEvent &record);

  std::vector<std::string> names_;  // device n is names_[n - 1]
  std::vector<DeviceRecord> records_;
  std::vector<uint32_t> lost_;
};

// A feed whose reading thread fills a RecordBook under one lock: the caller's side of every
// platform's feed. `lock_` may guard the feed's own state too.
class BookedRecords : public DeviceRecords {
 public:
  void take(std::vector<DeviceRecord> &records, std::vector<uint32_t> &lost) override {
    std::lock_guard guard(lock_);
    book_.take(records, lost);
  }
  std::string name(uint32_t device) const override {
    std::lock_guard guard(lock_);
    return book_.name(device);
  }
  uint32_t opened() const override {
    std::lock_guard guard(lock_);
    return book_.opened();
  }

 protected:
  mutable std::mutex lock_;
  RecordBook book_;  // guarded by lock_
};

// Hands a feed's records on to the caller while its reading thread keeps them too.
class SharedRecords final : public DeviceRecords {
 public:
  explicit SharedRecords(std::shared_ptr<DeviceRecords> records) : records_(std::move(records)) {}
  void take(std::vector<DeviceRecord> &r, std::vector<uint32_t> &l) override {
    records_->take(r, l);
  }
  std::string name(uint32_t device) const override { return records_->name(device); }
  uint32_t opened() const override { return records_->opened(); }
  bool finished() const override { return records_->finished(); }

 private:
  std::shared_ptr<DeviceRecords> records_;
};

}  // namespace qvn::diagnostics
