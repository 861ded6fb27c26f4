// Device-level records on Linux: every readable mouse evdev node through the one mouse-node
// reader, each node's buttons, wheels and relative counts through its own evdev reader (so that
// every node keeps its own held buttons and high-resolution remainders, and records keep their
// device), the counts of each frame as one Motion record without a location.
#include <linux/input.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <map>
#include <mutex>
#include <system_error>

#include "platform/access_text.h"
#include "platform/device_feed.h"
#include "platform/linux/evdev_input.h"
#include "platform/linux/mouse_nodes.h"
#include "platform/shared/record_book.h"
#include "platform/shared/translate.h"

namespace qvn::diagnostics {

const char *const kNoDeviceRecordsHint =
    "no mouse's evdev node (/dev/input/eventN) was read, and the display server's view has "
    "already been debounced and accelerated by libinput, so it can tell nothing here, not even "
    "that all is well";

namespace {

using namespace qvn::bridge::linux_hid;

class NodeRecords final : public NodeUser, public BookedRecords {
 public:
  void on_opened(const std::string &node, SourceKind kind, int fd) override {
    if (kind != SourceKind::Evdev) return;
    auto n = std::make_unique<Node>();
    n->owner = this;
    {
      std::lock_guard guard(lock_);
      n->id = book_.add_device(node);
    }
    n->input = std::make_unique<EvdevInput>(&Node::deliver, n.get());
    n->input->report_wheel_parts();
    n->input->on_opened(node, kind, fd);
    nodes_[node] = std::move(n);
  }

  void on_closed(const std::string &node) override {
    auto it = nodes_.find(node);
    if (it == nodes_.end()) return;
    std::lock_guard guard(lock_);
    book_.device_lost(it->second->id);
    nodes_.erase(it);
  }

  void on_read(const NodeRead &read) override {
    if (read.kind != SourceKind::Evdev) return;
    auto it = nodes_.find(read.node);
    if (it == nodes_.end()) return;
    Node &n = *it->second;
    // Frame by frame, so that a stroke's motion lies between its press and its release.
    constexpr size_t kEventSize = sizeof(struct input_event);
    size_t from = 0;
    for (size_t at = 0; at + kEventSize <= read.bytes.size(); at += kEventSize) {
      struct input_event e;
      std::memcpy(&e, read.bytes.data() + at, kEventSize);
      if (e.type != EV_SYN || e.code != SYN_REPORT) continue;
      n.frame.clear();
      n.input->on_read(NodeRead{read.node, read.kind,
                                read.bytes.subspan(from, at + kEventSize - from), read.read_ns,
                                read.fd, read.primary});
      from = at + kEventSize;
      std::lock_guard guard(lock_);
      book_.add_report(n.id, n.frame);
    }
    // A frame that ends in a later read: its events wait in the evdev reader as usual.
    if (from < read.bytes.size()) {
      n.input->on_read(NodeRead{read.node, read.kind, read.bytes.subspan(from), read.read_ns,
                                read.fd, read.primary});
    }
  }

  bool finished() const override { return finished_.load(); }
  void finish() { finished_.store(true); }

 private:
  struct Node {
    NodeRecords *owner = nullptr;
    uint32_t id = 0;
    std::unique_ptr<EvdevInput> input;
    std::vector<NativeMouseEvent> frame;  // what the evdev reader made of the current frame
    static void deliver(void *context, const NativeMouseEvent *event) {
      static_cast<Node *>(context)->frame.push_back(*event);
    }
  };
  std::map<std::string, std::unique_ptr<Node>> nodes_;  // the reading thread's own
  std::atomic<bool> finished_{false};
};

}  // namespace

Result<std::unique_ptr<DeviceRecords>> open_device_records(
    const std::optional<std::string> &device) {
  auto records = std::make_shared<NodeRecords>();
  // Evdev preferred: every mouse's evdev node stands for it; a hidraw node opened for a mouse
  // without one carries no buttons and is passed over.
  auto reader = std::make_unique<MouseNodeReader>(DeviceRoots{}, SourceKind::Evdev);
  reader->add_user(*records);
  if (device && !reader->add_node(*device, SourceKind::Evdev)) {
    return make_error(bridge::why_node_did_not_open(*device, errno));
  }
  const bool fixed = device.has_value();
  if (!fixed) reader->rescan();  // the mice there now are known before the caller looks
  try {
    read_nodes_on_thread(std::move(reader), "device-records", !fixed,
                         [records] { records->finish(); });
  } catch (const std::system_error &e) {
    return make_error("failed to start the device reading thread: " + e.code().message());
  }
  return std::unique_ptr<DeviceRecords>(std::make_unique<SharedRecords>(std::move(records)));
}

}  // namespace qvn::diagnostics
