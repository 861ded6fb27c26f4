// The Linux source of report timestamps: a mouse-node reader preferring evdev nodes, on a
// thread of its own.
#include <cerrno>
#include <memory>
#include <system_error>

#include "platform/access_text.h"
#include "platform/linux/mouse_nodes.h"
#include "platform/linux/report_timestamps.h"
#include "platform/timing_feed.h"

namespace qvn::report_timing {

using bridge::linux_hid::MouseNodeReader;
using bridge::linux_hid::ReportTimestamps;
using bridge::linux_hid::SourceKind;

// A named device that doesn't open, or a thread that doesn't start, comes back as an error;
// success says only that the reading thread was started.
Result<void> start_timing_feed(std::shared_ptr<TimestampQueue> queue, const FeedOptions &options) {
  auto reader =
      std::make_unique<MouseNodeReader>(bridge::linux_hid::DeviceRoots{}, SourceKind::Evdev);
  auto timestamps = std::make_shared<ReportTimestamps>(*queue);
  reader->add_user(*timestamps);
  if (options.device) {
    // The reason is built from errno, so nothing that could change it may come between a failed
    // add_node and that use.
    if (!reader->add_node(*options.device, bridge::linux_hid::kind_of_node(*options.device))) {
      return make_error(bridge::why_node_did_not_open(*options.device, errno));
    }
  }
  try {
    // ReportTimestamps holds the queue by plain reference and was itself handed to the reader by
    // reference, so the callback owns both; moving the shared pointers leaves the objects at their
    // addresses.
    bridge::linux_hid::read_nodes_on_thread(
        std::move(reader), "report-timing", !options.device.has_value(),
        [timestamps = std::move(timestamps), queue = std::move(queue)] { queue->finish(); });
  } catch (const std::system_error &e) {
    return make_error("failed to start the report timing thread: " + e.code().message());
  }
  return {};
}

}  // namespace qvn::report_timing
